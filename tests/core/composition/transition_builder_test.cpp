#include "composition/SpeedSegments.h"
#include "composition/TrackBuilders.h"

#include "CompositionTestSupport.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

using test::at600;
using test::clipOf;
using test::movie;
using test::range600;

using Built = test::BuiltTrack;

Built buildTransitions(const std::vector<Clip>& clips, bool includeAudio = true) {
    Built built;
    built.result = buildVideoTrackWithTransitions(clips, built.composition, includeAudio, BlendMode::normal,
                                                  0, test::probed(clips));
    return built;
}

Clip withTransition(Clip clip, double duration = 1) {
    clip.inTransition = Transition(TransitionType::crossDissolve, duration);
    return clip;
}

const ClipSegmentEntry* segmentOn(const Built& built, int32_t trackID, size_t n = 0) {
    for (const ClipSegmentEntry& s : built.result.clipSegments)
        if (s.trackID == trackID && n-- == 0) return &s;
    return nullptr;
}

TEST(TransitionBuilder, ClipsOverlapAroundTheCutOnAlternatingTracks) {
    struct Case {
        const char* name;
        double bMediaStart, bSpeed, aMediaStart;
        TimeRange aPlaced, bPlaced;
        TimeRange bSource;
    };
    const std::vector<Case> cases = {
        // A's tail is extended by 0.5 s, B starts 0.5 s early at 4.5 s.
        {"media to spare", 2, 1, 0, range600(0, 3300), range600(2700, 2700), range600(900, 2700)},
        // Only 0.3 s of media before B: inserted at 4.7 s from media 0.
        {"short lead-in", 0.3, 1, 0, range600(0, 3300), range600(2820, 2580), range600(0, 2580)},
        // At 2× half a second of timeline is a second of media; B still starts at 4.5 s.
        {"fast incoming clip", 2, 2, 0, range600(0, 3300), range600(2700, 1500), range600(600, 3000)},
        // A ends 0.2 s before its file's end: that much tail.
        {"short tail", 2, 1, 2.8, range600(0, 3120), range600(2700, 2700), range600(900, 2700)},
        // A ends at its file's end: no tail.
        {"no tail", 2, 1, 3, range600(0, 3000), range600(2700, 2700), range600(900, 2700)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Clip a = clipOf(movie(), 0, 5, 1, c.aMediaStart);
        const Clip b = withTransition(clipOf(movie(), 5, 4, c.bSpeed, c.bMediaStart));
        const Built built = buildTransitions({a, b});
        EXPECT_EQ(built.result.allVideoTrackIDs, (std::vector<int32_t>{1, 2}));
        ASSERT_EQ(built.result.transitionEntries.size(), 1u);
        const TransitionTimeRangeEntry& t = built.result.transitionEntries[0];
        EXPECT_EQ(t.timeRange, range600(2700, 600));
        EXPECT_EQ(t.trackAID, 1);
        EXPECT_EQ(t.trackBID, 2);
        EXPECT_EQ(t.clipBTimelineStart, 5);
        EXPECT_EQ(t.clipBSpeed, c.bSpeed);
        EXPECT_EQ(t.clipAMediaDuration, 5);
        EXPECT_EQ(t.clipBAssetURL, b.mediaReference.url);
        ASSERT_EQ(built.result.crossfadeEntries.size(), 1u);
        EXPECT_EQ(built.result.crossfadeEntries[0], (AudioCrossfadeEntry{3, 4, range600(2700, 600), false}));
        ASSERT_TRUE(segmentOn(built, 1) && segmentOn(built, 2));
        EXPECT_EQ(segmentOn(built, 1)->timeRange, c.aPlaced);
        EXPECT_EQ(segmentOn(built, 2)->timeRange, c.bPlaced);
        EXPECT_EQ(built.composition.track(2)->segments().back().sourceRange, c.bSource);
    }
}

TEST(TransitionBuilder, LeadInNeverStartsBeforeZero) {
    // A 1 s transition into a clip at 0.2 s would start at −0.3 s, before its first clip: it is
    // cut to what that clip holds, 0.4 s from 0.
    const Built built =
        buildTransitions({clipOf(movie(), 0, 0.2, 1, 0), withTransition(clipOf(movie(), 0.2, 2, 1, 3))});
    ASSERT_NE(segmentOn(built, 2), nullptr);
    EXPECT_EQ(segmentOn(built, 2)->timeRange, range600(0, 1320)); // 0.2 s of lead-in
    EXPECT_EQ(built.result.transitionEntries[0].timeRange, range600(0, 240));
}

TEST(TransitionBuilder, StillsTakeFullHalvesAndThreeClipsShareTracksByParity) {
    const Built built =
        buildTransitions({clipOf(test::still(), 0, 4), withTransition(clipOf(movie(), 4, 2, 1, 1)),
                          withTransition(clipOf(test::still(), 6, 3), 2)});
    const auto& r = built.result;
    ASSERT_EQ(r.transitionEntries.size(), 2u);
    EXPECT_EQ(r.transitionEntries[1].timeRange, range600(3000, 1200));
    EXPECT_EQ(r.transitionEntries[1].trackAID, 2);
    EXPECT_EQ(r.transitionEntries[1].trackBID, 1);
    EXPECT_EQ(segmentOn(built, 1, 0)->timeRange, range600(0, 2700));    // tail 0.5 s
    EXPECT_EQ(segmentOn(built, 1, 1)->timeRange, range600(3000, 2400)); // lead-in 1 s
    ASSERT_EQ(r.imageClipEntries.size(), 2u);
    EXPECT_EQ(r.imageClipEntries[1].trackID, 1);
    ASSERT_EQ(r.volumeEntries.size(), 2u);
    EXPECT_EQ(r.volumeEntries[0].compositionTrack, 3);
    ASSERT_EQ(r.volumeEntries[0].clips.size(), 2u);
    EXPECT_EQ(r.volumeEntries[0].clips[1].timelineStart, 6);
    EXPECT_EQ(r.volumeEntries[1].compositionTrack, 4);
    EXPECT_EQ(r.volumeEntries[1].clips.size(), 1u);
}

TEST(TransitionBuilder, UnreadableClipKeepsItsTransitionAndItsPlace) {
    Clip broken = withTransition(clipOf(movie(), 3, 3, 1, 1));
    broken.mediaReference.url = QUrl::fromLocalFile(QStringLiteral("/nonexistent/clip.mov"));
    const Built built =
        buildTransitions({clipOf(movie(), 0, 3), broken, withTransition(clipOf(movie(), 6, 1, 1, 2))});
    const auto& r = built.result;
    ASSERT_EQ(r.transitionEntries.size(), 2u);
    EXPECT_EQ(r.transitionEntries[1].clipAAssetURL, broken.mediaReference.url);
    EXPECT_EQ(r.transitionEntries[1].trackAID, 2);
    EXPECT_EQ(r.transitionEntries[1].trackBID, 1);
    EXPECT_EQ(r.crossfadeEntries.size(), 2u);
    EXPECT_EQ(r.clipSegments.size(), 2u);
    EXPECT_EQ(segmentOn(built, 2), nullptr);
    EXPECT_EQ(r.volumeEntries[1].clips.size(), 1u); // the broken clip keeps its volume entry
}

TEST(TransitionBuilder, RampedClipsUseTheirRampedEndsAndLinearPieces) {
    Clip a = clipOf(movie(), 0, 4, 1, 0);
    a.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::easeInOut), SpeedKeyframe(4, 2, EasingMode::linear)};
    const double aEnd = a.speedRampedDuration();
    const Clip b = withTransition(clipOf(movie(), aEnd, 1, 1, 6));
    const Built built = buildTransitions({a, b});
    ASSERT_EQ(built.result.transitionEntries.size(), 1u);
    EXPECT_EQ(built.result.transitionEntries[0].timeRange.start, MediaTime::fromSeconds(aEnd - 0.5));
    EXPECT_EQ(built.result.transitionEntries[0].clipASpeedKeyframes, a.speedKeyframes);

    // A's pieces are cut from a linear copy with 2× media for the tail's 0.5 s at its end speed.
    Clip linear = a;
    linear.mediaDuration = 5;
    linear.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear),
                             SpeedKeyframe(4, 2, EasingMode::linear)};
    EXPECT_EQ(segmentOn(built, 1)->timeRange,
              TimeRange(MediaTime::zero(), MediaTime::fromSeconds(linear.timelineDuration())));
}

// Every clip's picture on its composition track, checked at each frame of its placed span: the
// source time the track plays there is the clip's own media at that moment of the timeline.
void expectEveryClipWhereTheTimelineSays(const Built& built, const std::vector<Clip>& clips) {
    ASSERT_EQ(built.result.clipSegments.size(), clips.size());
    for (size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "clip " << i);
        const ClipSegmentEntry& placed = built.result.clipSegments[i];
        const CompositionTrack* track = built.composition.track(placed.trackID);
        ASSERT_NE(track, nullptr);
        for (MediaTime t = placed.timeRange.start; t < placed.timeRange.end(); t = t + at600(20)) {
            const auto mapping = track->mappingAt(t);
            ASSERT_TRUE(mapping && !mapping->isEmpty()) << "at " << t.seconds();
            const double expected = clips[i].mediaStart + (t.seconds() - clips[i].timelineStart);
            EXPECT_NEAR(mapping->sourceTime.seconds(), expected, 1.0 / 600) << "at " << t.seconds();
        }
    }
    // The tracks end with the last clip: nothing was pushed past it.
    EXPECT_EQ(built.composition.duration(), MediaTime::fromSeconds(clips.back().timelineEnd()));
}

TEST(TransitionBuilder, AShortClipBetweenTwoTransitionsLimitsThemSoNeighboursNeverCollide) {
    // Clip 1 ends at 2 s, a 0.4 s clip 2, then clip 3 (and clip 4): clip 1's tail and clip 3's
    // lead-in share track A and must not overlap, whatever the transitions ask for.
    const std::vector<double> lengths = {0.1, 0.4, 0.8, 1.0, 2.0, 3.0};
    for (bool four : {false, true})
        for (double first : lengths)
            for (double second : lengths) {
                SCOPED_TRACE(::testing::Message() << (four ? "four" : "three") << " clips, transitions "
                                                  << first << " s and " << second << " s");
                std::vector<Clip> clips{clipOf(movie(), 0, 2, 1, 1),
                                        withTransition(clipOf(movie(), 2, 0.4, 1, 3.5), first),
                                        withTransition(clipOf(movie(), 2.4, 1.6, 1, 5), second)};
                if (four) clips.push_back(withTransition(clipOf(movie(), 4, 0.6, 1, 7), 1));
                const Built built = buildTransitions(clips);
                expectEveryClipWhereTheTimelineSays(built, clips);
                // Transitions as placed: centred on their cuts, within their clips, never overlapping.
                const auto& transitions = built.result.transitionEntries;
                ASSERT_EQ(transitions.size(), clips.size() - 1);
                for (size_t i = 0; i < transitions.size(); ++i) {
                    const TimeRange& range = transitions[i].timeRange;
                    EXPECT_NEAR(range.start.seconds() + range.duration.seconds() / 2,
                                clips[i + 1].timelineStart, 1.0 / 600);
                    EXPECT_LE(transitions[i].duration, clips[i + 1].inTransition->duration);
                    if (i > 0) { EXPECT_GE(range.start, transitions[i - 1].timeRange.end()); }
                }
                EXPECT_LE(transitions[0].duration / 2 + transitions[1].duration / 2, 0.4 + 1e-9);
                if (first / 2 + second / 2 <= 0.4) { // transitions that fit keep their length
                    EXPECT_EQ(transitions[0].duration, first);
                    EXPECT_EQ(transitions[1].duration, second);
                }
            }
}

TEST(TransitionBuilder, WithoutAudioOnlyTwoVideoTracks) {
    Clip detached = withTransition(clipOf(movie(), 3, 2, 1, 3));
    detached.audioDetached = true;
    const Built silent = buildTransitions({clipOf(movie(), 0, 3), detached}, false);
    EXPECT_EQ(silent.composition.allTracks().size(), 2u);
    EXPECT_TRUE(silent.result.volumeEntries.empty());
    EXPECT_TRUE(silent.result.crossfadeEntries.empty());
    EXPECT_EQ(silent.result.transitionEntries.size(), 1u);

    const Built loud = buildTransitions({clipOf(movie(), 0, 3), detached});
    EXPECT_TRUE(loud.composition.track(4)->segments().empty()); // the detached clip's sound stays out
    EXPECT_EQ(loud.result.volumeEntries[1].clips.size(), 1u);
}

} // namespace
} // namespace cutova
