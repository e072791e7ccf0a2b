#include "timeline/AutoDucking.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

Clip clipOn(double timelineStart, double mediaDuration, double speed = 1, double mediaStart = 0) {
    Clip clip;
    clip.id = makeUuid();
    clip.timelineStart = timelineStart;
    clip.mediaStart = mediaStart;
    clip.mediaDuration = mediaDuration;
    clip.speed = speed;
    return clip;
}

TEST(AutoDucking, ThePartsExampleEnvelopeAndToast) {
    const Clip speech = clipOn(0, 10);
    const auto ranges = duckingRanges(speech, {{2, 4}, {4.15, 6}}, 0.1);
    ASSERT_EQ(ranges.size(), 1u); // 0.15 s apart, a pause between words
    EXPECT_DOUBLE_EQ(ranges[0].first, 2);
    EXPECT_DOUBLE_EQ(ranges[0].second, 6);
    const Clip target = clipOn(0, 10);
    const auto envelope = duckEnvelope(target, ranges, 0.3, 0.1);
    const std::vector<std::pair<double, double>> expected = {{0, 1.0}, {1.9, 1.0}, {2, 0.3},
                                                             {6, 0.3}, {6.1, 1.0}, {10, 1.0}};
    ASSERT_EQ(envelope.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(envelope[i].time, expected[i].first, 1e-9) << i;
        EXPECT_DOUBLE_EQ(envelope[i].volume, expected[i].second) << i;
        EXPECT_EQ(envelope[i].easing, EasingMode::linear);
    }
    EXPECT_EQ(duckingToast(1, 1), "Ducked 1 clip across 1 segment");
    EXPECT_EQ(duckingToast(2, 3), "Ducked 2 clips across 3 segments");
}

// Pauses under half a second hold the bed down; longer ones let it come back up.
TEST(AutoDucking, WordGapsUnderHalfASecondStayDucked) {
    struct Case {
        double gap, ramp, speed;
        size_t ranges;
    };
    const Case cases[] = {
        {0.15, 0.1, 1, 1}, {0.45, 0.1, 1, 1}, {0.55, 0.1, 1, 2}, {1.0, 0.1, 1, 2},
        {0.9, 0.5, 1, 1},  // a long ramp joins what it would overlap
        {0.8, 0.1, 2, 1},  // 0.8 s of media at twice the speed is a 0.4 s pause
    };
    for (const Case& c : cases) {
        const auto ranges = duckingRanges(clipOn(0, 20, c.speed), {{2, 4}, {4 + c.gap, 6}}, c.ramp);
        EXPECT_EQ(ranges.size(), c.ranges) << c.gap << " s at speed " << c.speed;
    }
}

TEST(AutoDucking, MergingKeepsTheLaterEndAndMapsThroughSpeed) {
    const Clip speech = clipOn(0, 20);
    // A short segment inside a long one must not cut the merged range short.
    const auto ranges = duckingRanges(speech, {{2, 8}, {3, 4}, {9, 10}}, 0.1);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_DOUBLE_EQ(ranges[0].second, 8);
    // Speech at twice the speed: media 4 s plays at timeline 2 s.
    const Clip fast = clipOn(10, 20, 2.0, 0);
    const auto mapped = duckingRanges(fast, {{4, 6}}, 0.1);
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_NEAR(mapped[0].first, 12, 1e-9);
    EXPECT_NEAR(mapped[0].second, 13, 1e-9);
    // A target at 5 s with media from 3 s at speed 2 plays media offset 2 s at 6 s.
    EXPECT_NEAR(mediaOffsetAt(6, clipOn(5, 8, 2.0, 3)), 2, 1e-9);
    // Speech outside the clip's media.
    EXPECT_TRUE(duckingRanges(clipOn(0, 5, 1, 10), {{1, 2}, {20, 21}}, 0.1).empty());
}

TEST(AutoDucking, LevelsClampAndTargetsSkipMutedAndLocked) {
    const Clip target = clipOn(0, 10);
    for (auto [level, ducked] : {std::pair{3.0, 2.0}, std::pair{-1.0, 0.0}})
        EXPECT_DOUBLE_EQ(duckEnvelope(target, {{2, 6}}, level, 0.1).at(2).volume, ducked);
    // Speech from before the target's start: it starts ducked.
    const auto early = duckEnvelope(clipOn(3, 10), {{2, 6}}, 0.3, 0.1);
    EXPECT_NEAR(early.front().time, 0, 1e-9);
    EXPECT_DOUBLE_EQ(early.front().volume, 0.3);

    const Clip speech = clipOn(0, 10);
    Track plain, locked, muted, soundMuted;
    Clip a = clipOn(1, 3), b = clipOn(1, 3), c = clipOn(1, 3), d = clipOn(1, 3), far = clipOn(20, 3),
         quiet = clipOn(1, 3);
    quiet.isAudioMuted = true;
    plain.clips = {speech, a, far, quiet};
    locked.clips = {b};
    locked.isLocked = true;
    muted.clips = {c};
    muted.isMuted = true;
    soundMuted.clips = {d};
    soundMuted.isAudioMuted = true;
    Track audio;
    Clip e = clipOn(9.5, 3);
    audio.clips = {e};
    EXPECT_EQ(overlappingClipIDs(0, 10, speech.id, {plain, locked, muted, soundMuted}, {audio}),
              (std::vector<Uuid>{a.id, e.id}));
}

} // namespace
} // namespace cutova
