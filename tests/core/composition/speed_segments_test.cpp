#include "composition/SpeedSegments.h"

#include "CompositionTestSupport.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

using test::at600;
using test::range600;

Clip ramp(double mediaDuration, std::vector<std::tuple<double, double, EasingMode>> keys) {
    Clip clip = builders::clipAt(0, mediaDuration);
    for (auto [time, speed, easing] : keys)
        clip.speedKeyframes.emplace_back(time, speed, easing);
    return clip;
}

struct SegmentCase {
    const char* name;
    Clip clip;
    std::vector<SpeedSegment> expected; // mediaStart, mediaDuration, speed, timelineDuration
};

TEST(SpeedSegments, CutsSpansIntoQuarterSecondPiecesSampledAtTheirMiddles) {
    constexpr auto linear = EasingMode::linear;
    const std::vector<SegmentCase> cases = {
        {"one keyframe at 0",
         ramp(1, {{0, 2, linear}}),
         {{0, .25, 2, .125}, {.25, .25, 2, .125}, {.5, .25, 2, .125}, {.75, .25, 2, .125}}},
        {"linear 1x to 2x",
         ramp(1, {{0, 1, linear}, {1, 2, linear}}),
         {{0, .25, 1.125, .25 / 1.125},
          {.25, .25, 1.375, .25 / 1.375},
          {.5, .25, 1.625, .25 / 1.625},
          {.75, .25, 1.875, .25 / 1.875}}},
        {"span of 0.3 makes two pieces", ramp(0.3, {{0, 1, linear}}), {{0, .15, 1, .15}, {.15, .15, 1, .15}}},
        {"span of exactly 0.25 makes one", ramp(0.25, {{0, 1, linear}}), {{0, .25, 1, .25}}},
        {"span of 0.1 makes one", ramp(0.1, {{0, 1, linear}}), {{0, .1, 1, .1}}},
        {"leading span at the first keyframe's speed",
         ramp(0.5, {{0.5, 2, linear}}),
         {{0, .25, 2, .125}, {.25, .25, 2, .125}}},
        {"two keyframes at one time yield nothing between them",
         ramp(0.25, {{0, 2, linear}, {0, 3, linear}}),
         {{0, .25, 3, .25 / 3}}},
        {"stored out of order",
         ramp(0.5, {{0.25, 2, linear}, {0, 1, linear}}),
         {{0, .25, 1.5, .25 / 1.5}, {.25, .25, 2, .125}}},
        {"no keyframes", builders::clipAt(0, 4), {}},
    };
    for (const SegmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SpeedSegment> got = speedSegments(c.clip);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].mediaStart, c.expected[i].mediaStart, 1e-12);
            EXPECT_NEAR(got[i].mediaDuration, c.expected[i].mediaDuration, 1e-12);
            EXPECT_NEAR(got[i].speed, c.expected[i].speed, 1e-12);
            EXPECT_NEAR(got[i].timelineDuration, c.expected[i].timelineDuration, 1e-12);
        }
    }
}

TEST(SpeedSegments, KeyframesOutsideTheClipShapeItsSpeedButLayNoMediaPastItsEdges) {
    // Keyframes at −1 s (1×) and 3 s (3×) around 1 s of media: the ramp inside the clip only.
    const Clip clip = ramp(1, {{-1, 1, EasingMode::linear}, {3, 3, EasingMode::linear}});
    const auto got = speedSegments(clip);
    ASSERT_EQ(got.size(), 4u);
    double media = 0;
    for (const SpeedSegment& s : got)
        media += s.mediaDuration;
    EXPECT_NEAR(media, 1.0, 1e-12);
    EXPECT_NEAR(got.front().speed, 1.5 + 0.125 * 0.5, 1e-12); // speed at media 0.125
    EXPECT_NEAR(got.back().speed, 1.5 + 0.875 * 0.5, 1e-12);
}

TEST(SpeedSegments, SourceRangesStayInsideTheFile) {
    struct Case {
        double start, length, file;
        TimeRange expected;
    };
    const std::vector<Case> cases = {
        {1, 3, 10, range600(600, 1800)},
        {-1, 3, 10, range600(0, 1800)},         // a negative start reads from 0
        {8, 5, 10, range600(4800, 1200)},       // cut at the file's end
        {9.9995, 1, 10, TimeRange::zero()},     // starts within the last tick
        {2, 1.0 / 1200, 10, TimeRange::zero()}, // half a tick long
        {0, 3, 1.0 / 600, TimeRange::zero()},   // a file of one tick
        {2, -1, 10, TimeRange::zero()},         // negative length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " + " << c.length << " of " << c.file);
        const TimeRange got = clampedSourceRange(c.start, c.length, c.file);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(SpeedSegments, InsertionScalesPiecesAwayFromOneAndMovesTheCursorByEveryPiece) {
    const QString path = test::indexedToneMovie();
    ASSERT_FALSE(path.isEmpty());
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(TrackMediaType::video);
    ASSERT_TRUE(tracks.ok());
    Composition composition;
    CompositionTrack* track = composition.addTrack(TrackMediaType::video);
    const std::vector<ReceivingPair> pairs{{tracks.value().front(), track}};

    // 1.0005 is within the tolerance and goes in unscaled; 2 is scaled; the second piece lies
    // past the file's end and is skipped without moving the cursor.
    const std::vector<SpeedSegment> segments{
        {0, 0.6, 1.0005, 0.6 / 1.0005}, {20, 1, 2, 0.5}, {0.6, 0.6, 2, 0.3}};
    auto end = insertSpeedSegments(segments, 0, 8, MediaTime::zero(), pairs);
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(end.value(), MediaTime::fromSeconds(0.6 / 1.0005) + MediaTime::fromSeconds(0.3));
    ASSERT_EQ(track->segments().size(), 2u);
    EXPECT_EQ(track->segments()[0].target, range600(0, 360)); // unscaled: its own 0.6 s
    EXPECT_EQ(track->segments()[1].target.duration, at600(180));
    EXPECT_EQ(track->segments()[1].sourceRange, range600(360, 360));
}

} // namespace
} // namespace cutova
