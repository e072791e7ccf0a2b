#include "timeline/ClipTrimming.h"

#include "TimelineBuilders.h"

#include <gtest/gtest.h>

using namespace cutova;
using namespace cutova::builders;

namespace {

struct Fields {
    double timelineStart, mediaStart, mediaDuration;
};

void expectFields(const Clip& clip, const Fields& f) {
    EXPECT_NEAR(clip.timelineStart, f.timelineStart, 1e-9);
    EXPECT_NEAR(clip.mediaStart, f.mediaStart, 1e-9);
    EXPECT_NEAR(clip.mediaDuration, f.mediaDuration, 1e-9);
}

} // namespace

TEST(ClipTrimming, HandleTravelBecomesSeconds) {
    struct Case {
        double travel, zoom, seconds;
    };
    for (const Case& c :
         {Case{100, 1, 1}, Case{50, 0.05, 5}, Case{50, 0, 5}, Case{50, -2, 5}, Case{-30, 2, -0.15}}) {
        SCOPED_TRACE(::testing::Message() << c.travel << " points at zoom " << c.zoom);
        EXPECT_DOUBLE_EQ(trimDeltaSeconds(c.travel, c.zoom), c.seconds);
    }
}

// Deltas are timeline seconds and become media seconds through the clip's speed at the moved edge,
// so a leading trim never moves the clip's end and a trailing trim moves the end by the delta.
TEST(ClipTrimming, EdgesWithinTheirBounds) {
    enum Edge { leading, trailing };
    struct Case {
        const char* name;
        Edge edge;
        Clip clip;
        double delta;
        Fields after;
    };
    const MediaReference tenSeconds = sourceMedia(MediaType::video, 10);
    const MediaReference still = sourceMedia(MediaType::image, 0);
    const Case cases[] = {
        {"leading, limited by the file start", leading, clipAt(4, 5, 1, 2), -3, {2, 0, 7}},
        {"leading, limited by timeline 0", leading, clipAt(1, 5, 1, 5), -3, {0, 4, 6}},
        {"leading, leaves the shortest clip", leading, clipAt(0, 5, 1, 0), 10, {4.9, 4.9, 0.1}},
        {"leading, speed 2 keeps the end", leading, clipAt(4, 10, 2, 10), 1, {5, 12, 8}},
        {"leading, speed 2 outwards", leading, clipAt(4, 10, 2, 2), -3, {3, 0, 12}},
        {"leading, speed 0.5", leading, clipAt(4, 2, 0.5, 5), -2, {2, 4, 3}},
        {"leading, image may extend a day",
         leading,
         clipAt(100000, 5, 1, 0, still),
         -90000,
         {13600, -86400, 86405}},
        {"trailing, limited by the file end", trailing, clipAt(0, 5, 1, 2, tenSeconds), 10, {0, 2, 8}},
        {"trailing, leaves the shortest clip", trailing, clipAt(0, 5, 1, 2, tenSeconds), -10, {0, 2, 0.1}},
        {"trailing, speed 2", trailing, clipAt(0, 4, 2, 0, tenSeconds), 1, {0, 0, 6}},
        {"trailing, speed 2 limited", trailing, clipAt(0, 4, 2, 0, tenSeconds), 10, {0, 0, 10}},
        {"trailing, speed 0.5", trailing, clipAt(0, 4, 0.5, 0, tenSeconds), -2, {0, 0, 3}},
        {"trailing, image limited to a day", trailing, clipAt(0, 5, 1, 0, still), 100000, {0, 0, 86405}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Track> tracks{track({c.clip})};
        const bool done = c.edge == leading ? trimLeadingEdge(tracks, c.clip.id, c.delta)
                                            : trimTrailingEdge(tracks, c.clip.id, c.delta);
        ASSERT_TRUE(done);
        const Clip& after = tracks.front().clips.front();
        expectFields(after, c.after);
        if (c.edge == leading) {
            EXPECT_NEAR(after.timelineEnd(), c.clip.timelineEnd(), 1e-9);
        }
    }
}

TEST(ClipTrimming, LockedOrMissingClipsAreNotTrimmed) {
    Clip clip = clipAt(0, 5);
    std::vector<Track> tracks{lockedTrack({clip})};
    EXPECT_FALSE(trimLeadingEdge(tracks, clip.id, 1));
    EXPECT_FALSE(trimTrailingEdge(tracks, clip.id, 1));
    EXPECT_FALSE(trimLeadingEdge(tracks, makeUuid(), 1));
    EXPECT_EQ(tracks.front().clips.front(), clip);
}

// Keyframe times count from the media start: a head trim moves them back by the media the trim
// took and drops the ones it cut off.
TEST(ClipTrimming, LeadingTrimRebasesKeyframes) {
    Clip clip = clipAt(0, 6);
    clip.speedKeyframes = {SpeedKeyframe(0, 1, L), SpeedKeyframe(1, 1, L), SpeedKeyframe(5, 1, L)};
    Effect effect(EffectType::brightness);
    effect.keyframes[QStringLiteral("a")] = {PropertyKeyframe(0, 1, L), PropertyKeyframe(1, 2, L),
                                             PropertyKeyframe(5, 3, EasingMode::easeIn)};
    effect.keyframes[QStringLiteral("b")] = {PropertyKeyframe(0.5, 1, L)};
    clip.effects = {effect};
    clip.volumeKeyframes = {VolumeKeyframe(4, 1, EasingMode::easeOut), VolumeKeyframe(2.5, 0.5, L)};
    std::vector<Track> tracks{track({clip})};
    ASSERT_TRUE(trimLeadingEdge(tracks, clip.id, 2));
    const Clip& after = tracks.front().clips.front();
    EXPECT_NEAR(after.mediaDuration, 4, 1e-9);
    // 0 and 1 fall before the new in point; the curve gains a keyframe at it, 5 becomes 3.
    EXPECT_EQ(times(after.speedKeyframes), (std::vector<double>{0, 3}));
    EXPECT_EQ(after.speedKeyframes[1].id, clip.speedKeyframes[2].id);
    // Two volume keyframes survive, sorted, with their ids and easing.
    ASSERT_EQ(after.volumeKeyframes.size(), 2u);
    EXPECT_EQ(after.volumeKeyframes[0].id, clip.volumeKeyframes[1].id);
    EXPECT_NEAR(after.volumeKeyframes[0].time, 0.5, 1e-9);
    EXPECT_EQ(after.volumeKeyframes[1].easing, EasingMode::easeOut);
    // A single surviving property keyframe stays, rebuilt; a parameter left with none goes.
    const auto& keys = after.effects[0].keyframes;
    ASSERT_EQ(keys.count(QStringLiteral("a")), 1u);
    ASSERT_EQ(keys.at(QStringLiteral("a")).size(), 1u);
    EXPECT_NEAR(keys.at(QStringLiteral("a"))[0].time, 3, 1e-9);
    EXPECT_EQ(keys.at(QStringLiteral("a"))[0].easing, L);
    EXPECT_NE(keys.at(QStringLiteral("a"))[0].id, effect.keyframes[QStringLiteral("a")][2].id);
    EXPECT_EQ(keys.count(QStringLiteral("b")), 0u);
}

TEST(ClipTrimming, TrailingTrimCropsKeyframes) {
    Clip clip = clipAt(0, 5, 1, 0, sourceMedia(MediaType::video, 5));
    clip.volumeKeyframes = {VolumeKeyframe(1, 1, L), VolumeKeyframe(3, 0, L), VolumeKeyframe(4, 1, L)};
    Effect effect(EffectType::brightness);
    effect.keyframes[QStringLiteral("late")] = {PropertyKeyframe(4.5, 1, L)};
    clip.effects = {effect};
    std::vector<Track> tracks{track({clip})};
    ASSERT_TRUE(trimTrailingEdge(tracks, clip.id, -2));
    const Clip& after = tracks.front().clips.front();
    EXPECT_DOUBLE_EQ(after.mediaDuration, 3);
    EXPECT_EQ(after.volumeKeyframes,
              (std::vector<VolumeKeyframe>{clip.volumeKeyframes[0], clip.volumeKeyframes[1]}));
    EXPECT_TRUE(after.effects[0].keyframes.empty());

    // A speed curve is cut at the new out point, not emptied.
    Clip ramp = clipAt(0, 5, 1, 0, sourceMedia(MediaType::video, 5));
    ramp.speedKeyframes = {SpeedKeyframe(1, 1, L), SpeedKeyframe(4.5, 2, L)};
    std::vector<Track> rampTracks{track({ramp})};
    ASSERT_TRUE(trimTrailingEdge(rampTracks, ramp.id, -ramp.timelineDuration() + ramp.timelineOffset(3)));
    const Clip& cut = rampTracks.front().clips.front();
    EXPECT_NEAR(cut.mediaDuration, 3, 1e-9);
    EXPECT_EQ(times(cut.speedKeyframes), (std::vector<double>{1, 3}));
    EXPECT_EQ(cut.speedKeyframes[0].id, ramp.speedKeyframes[0].id);
    EXPECT_NEAR(cut.speedKeyframes[1].speed, ramp.speedAtMediaOffset(3), 1e-12);
}

// With a speed ramp the trim follows the curve: a head trim of 1 s in a stretch at 1x takes 1 media
// second, and the rest of the ramp, rebased, keeps playing as before, so the end stays put.
TEST(ClipTrimming, RampedClipsKeepTheirEndOnALeadingTrim) {
    Clip clip = clipAt(3, 10);
    clip.speedKeyframes = {SpeedKeyframe(0, 1, L), SpeedKeyframe(2, 1, L), SpeedKeyframe(10, 2, L)};
    std::vector<Track> tracks{track({clip})};
    ASSERT_TRUE(trimLeadingEdge(tracks, clip.id, 1));
    const Clip& after = tracks.front().clips.front();
    EXPECT_NEAR(after.mediaStart, 1, 1e-9);
    EXPECT_NEAR(after.timelineStart, 4, 1e-9);
    EXPECT_EQ(times(after.speedKeyframes), (std::vector<double>{0, 1, 9}));
    EXPECT_NEAR(after.timelineEnd(), clip.timelineEnd(), 1e-9);

    // Extending the tail of a ramp adds media at the speed of the clip's end (2x here).
    std::vector<Track> tail{track({clip})};
    ASSERT_TRUE(trimTrailingEdge(tail, clip.id, 1));
    EXPECT_NEAR(tail.front().clips.front().mediaDuration, 12, 1e-9);
}

// Cutting a clip's head for a neighbour (overlap resolution, transition handles) keeps its keyframes
// with the media they belong to.
TEST(ClipTrimming, HeadCutRebasesKeyframes) {
    Clip clip = clipAt(0, 10);
    clip.volumeKeyframes = {VolumeKeyframe(1, 0, L), VolumeKeyframe(4, 1, L), VolumeKeyframe(8, 0.5, L)};
    trimClipHead(clip, 2);
    EXPECT_DOUBLE_EQ(clip.mediaStart, 2);
    EXPECT_DOUBLE_EQ(clip.mediaDuration, 8);
    EXPECT_EQ(times(clip.volumeKeyframes), (std::vector<double>{2, 6}));
}
