// Edits of speed-ramped clips: overlap resolution, trims and splits go through the speed curve, so
// a clip loses exactly the media an edit asks for and the rest plays as before. Ends with a
// property test over random ramps and edits.
#include "timeline/ClipMediaMapping.h"
#include "timeline/ClipSplitting.h"
#include "timeline/ClipTrimming.h"
#include "timeline/OverlapResolution.h"

#include "TimelineBuilders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace cutova;
using namespace cutova::builders;

namespace {

constexpr double kFrame = 1.0 / 60;
// Eased segments are integrated to convergence, so a piece of one integrated on its own adds up
// with the rest to the whole segment's length within rounding.
constexpr double kSimpson = 1e-6;

Clip ramp(double start, double mediaDuration, std::vector<SpeedKeyframe> keys) {
    Clip clip = clipAt(start, mediaDuration, 1, 0, sourceMedia(MediaType::video, 100));
    clip.speedKeyframes = std::move(keys);
    return clip;
}

// 1x at 0 rising to 2x at 4 s of a 10 s clip, with the given easing.
Clip oneToTwo(EasingMode easing, double start = 0) {
    return ramp(start, 10, {SpeedKeyframe(0, 1, easing), SpeedKeyframe(4, 2, L)});
}

const EasingMode kEasings[] = {EasingMode::linear, EasingMode::easeIn, EasingMode::easeOut,
                               EasingMode::easeInOut};

// The part plays media offsets from `mediaFrom` on of `whole` as the whole did, starting at
// `timelineFrom` timeline seconds into the whole: within a frame at every sampled point.
void expectPlaysAsWhole(const Clip& part, const Clip& whole, double mediaFrom) {
    const double timelineFrom = whole.timelineOffset(mediaFrom);
    for (int i = 0; i <= 40; ++i) {
        const double m = part.mediaDuration * i / 40;
        EXPECT_NEAR(part.timelineOffset(m), whole.timelineOffset(mediaFrom + m) - timelineFrom, kFrame)
            << "at media offset " << m;
    }
}

} // namespace

// The overlapping stretch of a ramped clip's tail plays media at the ramp's speed there; cutting
// overlap x the speed field left the span (and the overlap) in place, and every later pass cut
// more.
TEST(SpeedRampEdits, OverlapTrimsShrinkTheSpanByTheOverlapOnce) {
    for (const EasingMode easing : kEasings) {
        SCOPED_TRACE(int(easing));
        const Clip ramped = oneToTwo(easing);
        const double end = ramped.timelineEnd();
        const Clip given = clipAt(end - 1.5, 3);
        std::vector<Clip> clips{ramped, given};
        ASSERT_TRUE(resolveTrackOverlaps(clips, {given.id}));
        EXPECT_NEAR(clips[0].timelineEnd(), given.timelineStart, 1e-9);
        // It lost the media its last 1.5 s played (at 2x: 3 s) and nothing else.
        EXPECT_NEAR(clips[0].mediaDuration, 7, 1e-9);
        expectPlaysAsWhole(clips[0], ramped, 0);
        // Nothing is left to resolve: further passes change nothing, given clip or not.
        const std::vector<Clip> settled = clips;
        EXPECT_FALSE(resolveTrackOverlaps(clips, {given.id}));
        EXPECT_FALSE(resolveTrackOverlaps(clips, {}));
        EXPECT_EQ(clips, settled);

        // A head cut past the ramp's keyframe keeps the rest of the ramp playing as before.
        std::vector<Clip> heads{clipAt(0, 3), oneToTwo(easing, 1)};
        ASSERT_TRUE(resolveTrackOverlaps(heads, {heads[0].id}));
        EXPECT_NEAR(heads[1].timelineStart, 3, 1e-9);
        EXPECT_NEAR(heads[1].timelineEnd(), 1 + ramped.timelineDuration(), kSimpson);
        expectPlaysAsWhole(heads[1], ramped, heads[1].mediaStart);
    }
}

// Trimming past a keyframe used to empty the ramp: the far edge moved and the clip changed length
// by more than the trim.
TEST(SpeedRampEdits, TrimsPastKeyframesMoveOnlyTheTrimmedEdge) {
    for (const EasingMode easing : kEasings) {
        SCOPED_TRACE(int(easing));
        const Clip whole = ramp(2, 6, {SpeedKeyframe(0, 1, easing), SpeedKeyframe(4, 2, L)});

        std::vector<Track> tail{track({whole})};
        ASSERT_TRUE(trimTrailingEdge(tail, whole.id, -1));
        const Clip& shorter = tail.front().clips.front();
        EXPECT_NEAR(shorter.timelineStart, 2, 1e-12);
        EXPECT_NEAR(shorter.timelineEnd(), whole.timelineEnd() - 1, kSimpson);
        EXPECT_EQ(shorter.mediaStart, 0);
        expectPlaysAsWhole(shorter, whole, 0);

        std::vector<Track> head{track({whole})};
        ASSERT_TRUE(trimLeadingEdge(head, whole.id, 1));
        const Clip& later = head.front().clips.front();
        EXPECT_NEAR(later.timelineStart, 3, 1e-12);
        EXPECT_NEAR(later.timelineEnd(), whole.timelineEnd(), kSimpson);
        expectPlaysAsWhole(later, whole, later.mediaStart);

        // A head trim deep into the ramp, past its first keyframe and into the hold after the
        // last: the curve keeps the speed it had there.
        std::vector<Track> deep{track({whole})};
        const double deepTrim = whole.timelineOffset(4.5);
        ASSERT_TRUE(trimLeadingEdge(deep, whole.id, deepTrim));
        EXPECT_NEAR(deep.front().clips.front().timelineEnd(), whole.timelineEnd(), kSimpson);
        EXPECT_NEAR(deep.front().clips.front().speedAtMediaOffset(0), 2, 1e-12);
    }
}

// Each part of a split ramp plays as the whole did, and the parts' spans add up to the whole's;
// an eased segment whose halves no easing mode expresses gets linear keyframes that follow it.
TEST(SpeedRampEdits, SplitPartsPlayAsTheWholeDid) {
    for (const EasingMode easing : kEasings) {
        for (const double cut : {0.5, 1.7, 2.0, 3.3, 6.0}) {
            SCOPED_TRACE(::testing::Message() << int(easing) << " cut at media " << cut);
            const Clip whole = ramp(1, 10, {SpeedKeyframe(0, 1, easing), SpeedKeyframe(4, 2, easing)});
            std::vector<Track> tracks{track({whole})};
            const double at = whole.timelineStart + whole.timelineOffset(cut);
            const auto parts = splitClipCore(tracks, whole.id, at);
            ASSERT_TRUE(parts);
            EXPECT_NEAR(parts->first.mediaDuration, cut, 1e-9);
            EXPECT_NEAR(parts->first.timelineEnd(), at, kSimpson);
            EXPECT_NEAR(parts->second.timelineStart, at, 1e-12);
            EXPECT_NEAR(parts->second.timelineEnd(), whole.timelineEnd(), kSimpson);
            expectPlaysAsWhole(parts->first, whole, 0);
            expectPlaysAsWhole(parts->second, whole, cut);
        }
    }
}

// A ramp stored beyond the speeds a new keyframe gets (a project's own 10x and 0.1x) is split and
// trimmed like any other: the parts play as the whole did, none of its speeds brought into range.
// Volumes beyond a new keyframe's range are divided as they are, likewise.
TEST(SpeedRampEdits, ARampStoredBeyondANewKeyframesRangeIsCutAsItIs) {
    const auto stored = [](double time, double speed, EasingMode easing) {
        SpeedKeyframe k;
        k.id = makeUuid();
        k.time = time;
        k.speed = speed;
        k.easing = easing;
        return k;
    };
    for (const EasingMode easing : kEasings) {
        for (const double cut : {1.0, 4.0, 7.5}) {
            SCOPED_TRACE(::testing::Message() << int(easing) << " cut at media " << cut);
            Clip whole = ramp(1, 10, {stored(0, 10, easing), stored(5, 0.1, easing), stored(8, 6, L)});
            VolumeKeyframe loud;
            loud.id = makeUuid();
            loud.time = 0;
            loud.volume = 3;
            VolumeKeyframe louder = loud;
            louder.id = makeUuid();
            louder.time = 10;
            louder.volume = 50;
            whole.volumeKeyframes = {loud, louder};
            std::vector<Track> tracks{track({whole})};
            const double at = whole.timelineStart + whole.timelineOffset(cut);
            const auto parts = splitClipCore(tracks, whole.id, at);
            ASSERT_TRUE(parts);
            EXPECT_NEAR(parts->first.timelineEnd(), at, kSimpson);
            EXPECT_NEAR(parts->second.timelineEnd(), whole.timelineEnd(), kSimpson);
            expectPlaysAsWhole(parts->first, whole, 0);
            expectPlaysAsWhole(parts->second, whole, cut);
            EXPECT_NEAR(parts->first.speedAtMediaOffset(0), 10, 1e-12);
            EXPECT_NEAR(parts->second.speedAtMediaOffset(parts->second.mediaDuration), 6, 1e-12);
            EXPECT_EQ(parts->first.volumeKeyframes.front().volume, 3);
            EXPECT_EQ(parts->second.volumeKeyframes.back().volume, 50);
            EXPECT_NEAR(parts->second.volumeKeyframes.front().volume, 3 + 47 * cut / 10, 1e-9);

            std::vector<Track> tail{track({whole})};
            const double trim = whole.timelineDuration() - whole.timelineOffset(cut);
            ASSERT_TRUE(trimTrailingEdge(tail, whole.id, -trim));
            const Clip& shorter = tail.front().clips.front();
            EXPECT_NEAR(shorter.timelineEnd(), at, kFrame);
            expectPlaysAsWhole(shorter, whole, 0);
        }
    }
}

// A steep ease (3.4x easing in down to 0.26x over 8 s), cut where no easing mode expresses the
// rest of it: the second part is followed by linear keyframes, which can only match a whole that
// is integrated accurately. With 20 Simpson intervals the whole came out 55 ms long and the
// second part played 28 ms off it.
TEST(SpeedRampEdits, ASteepEaseCutInsideItPlaysAsTheWholeDid) {
    const Clip whole = ramp(
        1.7, 15.9,
        {SpeedKeyframe(0.87, 3.37, EasingMode::easeInOut), SpeedKeyframe(2.93, 2.02, EasingMode::easeInOut),
         SpeedKeyframe(7.58, 3.44, EasingMode::easeIn), SpeedKeyframe(15.61, 0.26, EasingMode::easeOut)});
    for (const double cut : {9.12, 12.0, 15.0}) {
        SCOPED_TRACE(cut);
        std::vector<Track> tracks{track({whole})};
        const double at = whole.timelineStart + whole.timelineOffset(cut);
        const auto parts = splitClipCore(tracks, whole.id, at);
        ASSERT_TRUE(parts);
        EXPECT_NEAR(parts->first.timelineEnd(), at, kSimpson);
        EXPECT_NEAR(parts->second.timelineEnd(), whole.timelineEnd(), kSimpson);
        expectPlaysAsWhole(parts->first, whole, 0);
        expectPlaysAsWhole(parts->second, whole, parts->first.mediaDuration);
    }
}

// Random ramps (linear and eased) under random trims, splits and overlapping moves: spans add up,
// media never shrinks unless an edit asked for it, and an edit that has nothing to do changes
// nothing. CUTOVA_RAMP_SEEDS runs more seeds than the usual 300.
TEST(SpeedRampEdits, RandomRampsAndEditsKeepTheirTiming) {
    const unsigned seeds =
        std::getenv("CUTOVA_RAMP_SEEDS") ? unsigned(std::atoi(std::getenv("CUTOVA_RAMP_SEEDS"))) : 300;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto uniform = [&](double low, double high) {
            return std::uniform_real_distribution<double>(low, high)(random);
        };
        const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        const double mediaDuration = uniform(6, 20);
        std::vector<SpeedKeyframe> keys;
        const int count = 1 + pick(5);
        for (int i = 0; i < count; ++i)
            keys.emplace_back(uniform(0, mediaDuration), uniform(0.25, 4), kEasings[pick(4)]);
        Clip whole = ramp(uniform(0, 5), mediaDuration, keys);
        whole.mediaStart = uniform(0, 20);

        // Split anywhere inside.
        {
            std::vector<Track> tracks{track({whole})};
            const double at = whole.timelineStart + uniform(0.05, 0.95) * whole.timelineDuration();
            const auto parts = splitClipCore(tracks, whole.id, at);
            ASSERT_TRUE(parts);
            EXPECT_NEAR(parts->first.mediaDuration + parts->second.mediaDuration, mediaDuration, 1e-9);
            EXPECT_NEAR(parts->first.timelineEnd(), at, kFrame);
            EXPECT_NEAR(parts->second.timelineEnd(), whole.timelineEnd(), kFrame);
            expectPlaysAsWhole(parts->first, whole, 0);
            expectPlaysAsWhole(parts->second, whole, parts->first.mediaDuration);
        }
        // Trim either edge inwards by less than the clip holds: only that edge moves, by the trim.
        {
            const double delta = uniform(0.01, 0.8) * (whole.timelineDuration() - 1);
            std::vector<Track> head{track({whole})};
            ASSERT_TRUE(trimLeadingEdge(head, whole.id, delta));
            const Clip& later = head.front().clips.front();
            EXPECT_NEAR(later.timelineStart, whole.timelineStart + delta, 1e-9);
            EXPECT_NEAR(later.timelineEnd(), whole.timelineEnd(), kFrame);
            EXPECT_NEAR(later.mediaStart + later.mediaDuration, whole.mediaStart + mediaDuration, 1e-9);
            expectPlaysAsWhole(later, whole, later.mediaStart - whole.mediaStart);

            std::vector<Track> tail{track({whole})};
            ASSERT_TRUE(trimTrailingEdge(tail, whole.id, -delta));
            const Clip& shorter = tail.front().clips.front();
            EXPECT_EQ(shorter.timelineStart, whole.timelineStart);
            EXPECT_NEAR(shorter.timelineEnd(), whole.timelineEnd() - delta, kFrame);
            expectPlaysAsWhole(shorter, whole, 0);

            // A trim by nothing changes nothing the timing reads.
            std::vector<Track> none{track({whole})};
            ASSERT_TRUE(trimTrailingEdge(none, whole.id, 0));
            EXPECT_NEAR(none.front().clips.front().timelineEnd(), whole.timelineEnd(), 1e-9);
            EXPECT_EQ(none.front().clips.front().mediaDuration, mediaDuration);
        }
        // Move a clip over the ramp's tail, then make unrelated moves elsewhere: the ramp gives up
        // the overlapped stretch once and nothing more.
        {
            const double overlap = uniform(0.05, 0.6) * whole.timelineDuration();
            Clip mover = clipAt(whole.timelineEnd() - overlap, uniform(0.5, 4));
            Clip far = clipAt(whole.timelineEnd() + 30, 2);
            Timeline timeline = timelineOf({track({whole, mover, far})});
            ASSERT_TRUE(resolveOverlaps(timeline, {mover.id}));
            const Clip& cut = clipByID(timeline, whole.id);
            EXPECT_NEAR(cut.timelineEnd(), mover.timelineStart, kFrame);
            expectPlaysAsWhole(cut, whole, 0);
            const double media = cut.mediaDuration;
            for (int move = 0; move < 4; ++move) {
                timeline.videoTracks[0].clips[2].timelineStart += uniform(1, 5);
                const Timeline before = timeline;
                EXPECT_FALSE(resolveOverlaps(timeline, {far.id}));
                EXPECT_EQ(timeline, before);
            }
            EXPECT_EQ(clipByID(timeline, whole.id).mediaDuration, media);
        }
    }
}
