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

// A composition track of the index-coded movie (8 s) for insertions.
struct MovieTrack {
    Composition composition;
    CompositionTrack* track = composition.addTrack(TrackMediaType::video);
    std::vector<ReceivingPair> pairs;

    MovieTrack() {
        auto tracks =
            Asset::open(QUrl::fromLocalFile(test::indexedToneMovie()))->tracks(TrackMediaType::video);
        EXPECT_TRUE(tracks.ok());
        if (tracks.ok()) pairs.push_back({tracks.value().front(), track});
    }
};

TEST(SpeedSegments, PiecesEndWhereTheCurvePutsThemSoRoundingNeverAddsUp) {
    // Pieces of 0.3125 s (0.8×) round to 188 ticks and of 0.2273 s (1.1×) to 136: added up they
    // drift from the curve by about a tick every two pieces.
    struct Case {
        const char* name;
        Clip clip;
    };
    const std::vector<Case> cases = {
        {"0.8x", ramp(7.5, {{0, 0.8, EasingMode::linear}})},
        {"1.1x", ramp(7.9, {{0, 1.1, EasingMode::linear}})},
        {"0.5x to 2x", ramp(7.5, {{0, 0.5, EasingMode::linear}, {7.5, 2, EasingMode::linear}})},
        {"eased", ramp(6, {{0, 2, EasingMode::easeInOut}, {6, 0.7, EasingMode::linear}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieTrack movie;
        ASSERT_FALSE(movie.pairs.empty());
        const MediaTime start = at600(300);
        const std::vector<SpeedSegment> pieces = speedSegments(c.clip);
        auto end = insertSpeedSegments(c.clip, pieces, 8, start, movie.pairs);
        ASSERT_TRUE(end.ok());
        EXPECT_EQ(end.value(), MediaTime::fromSeconds(0.5 + c.clip.timelineDuration()));
        // Gap-free from the start, each piece ending where the curve plays its media's end.
        const auto& segments = movie.track->segments();
        ASSERT_EQ(segments.size(), pieces.size() + 1); // the empty edit before the start
        MediaTime at = start;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const CompositionSegment& segment = segments[i + 1];
            EXPECT_EQ(segment.target.start, at);
            EXPECT_EQ(segment.target.end(),
                      MediaTime::fromSeconds(
                          0.5 + c.clip.timelineOffset(pieces[i].mediaStart + pieces[i].mediaDuration)));
            at = segment.target.end();
        }
    }
}

TEST(SpeedSegments, PiecesPastTheFilesEndAreNeitherCutNorPlaced) {
    // A damaged project stores 1e7 s for a clip of an 8 s file: the file's end bounds the pieces.
    Clip damaged = ramp(1e7, {{0, 2, EasingMode::linear}});
    damaged.mediaStart = 6;
    EXPECT_EQ(speedSegments(damaged, 8 - 6).size(), 8u);

    // Pieces cut past the end clamp to nothing and are skipped without moving the cursor.
    Clip past = ramp(4, {{0, 2, EasingMode::linear}});
    past.mediaStart = 6;
    MovieTrack movie;
    ASSERT_FALSE(movie.pairs.empty());
    auto end = insertSpeedSegments(past, speedSegments(past), 8, MediaTime::zero(), movie.pairs);
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(end.value(), at600(600)); // 2 s of media at 2×
    EXPECT_EQ(movie.track->segments().size(), 8u);
}

TEST(SpeedSegments, PiecesWithinTheToleranceOfOneGoInUnscaled) {
    const Clip clip = ramp(1.2, {{0, 1.0005, EasingMode::linear}});
    MovieTrack movie;
    ASSERT_FALSE(movie.pairs.empty());
    auto end = insertSpeedSegments(clip, speedSegments(clip), 8, MediaTime::zero(), movie.pairs);
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(end.value(), MediaTime::fromSeconds(1.2 / 1.0005));
    for (const CompositionSegment& segment : movie.track->segments())
        EXPECT_EQ(segment.target.duration, segment.sourceRange.duration);
}

} // namespace
} // namespace cutova
