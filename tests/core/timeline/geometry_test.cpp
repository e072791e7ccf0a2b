// The lane geometry, the time mapping and the geometric queries of drags, drops and the marquee.
#include "TimelineTestSupport.h"

#include "timeline/ClipAdding.h"
#include "timeline/ClipDragLanes.h"
#include "timeline/HitTesting.h"

#include <cmath>
#include <limits>

using namespace cutova;
using namespace cutova::testing;

namespace {

// The tracks come from the timeline's own add methods, so a test can't choose their ids and reads
// them back from the returned value by index.
Timeline lanes(std::size_t textTracks, std::size_t videoTracks, std::size_t audioTracks) {
    Timeline timeline;
    for (std::size_t i = 0; i < textTracks; ++i)
        timeline.addTextTrack();
    for (std::size_t i = 0; i < videoTracks; ++i)
        timeline.addVideoTrack();
    for (std::size_t i = 0; i < audioTracks; ++i)
        timeline.addAudioTrack();
    return timeline;
}

// A second takes 100 points at zoom 1, and a zoom below 0.1 counts as 0.1, so 0.05, 0 and -3 all
// give 10 points per second. The floor keeps the scale positive, which the way back from x to time
// needs because it divides by the scale.
TEST(TimelineGeometry, HorizontalMappingFloorsTheZoomAndExtendsTenSecondsPastTheEnd) {
    struct Case {
        double zoom, pointsPerSecond;
    } cases[] = {{0, 10}, {-3, 10}, {0.05, 10}, {0.1, 10}, {1, 100}, {2, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        EXPECT_DOUBLE_EQ(geometry::pixelsPerSecond(c.zoom), c.pointsPerSecond);
    }
    EXPECT_DOUBLE_EQ(geometry::xPosition(2.5, 2), 500);
    EXPECT_DOUBLE_EQ(geometry::time(500, 2), 2.5);
    EXPECT_DOUBLE_EQ(geometry::time(-100, 1), -1); // callers clamp
    // The ten spare seconds are added before scaling: (0 + 10) * 100 = 1000, and (5 + 10) * 10 =
    // 150 with the zoom raised to its floor.
    EXPECT_DOUBLE_EQ(geometry::contentWidth(0, 1), 1000);
    EXPECT_DOUBLE_EQ(geometry::contentWidth(5, 0), 150);
}

// Heights are held to 30 through 200, both ends included. Infinity clamps to 200 like other large
// values, but no comparison with NaN is true, so clamping alone can't turn it into the default of
// 60.
TEST(TimelineGeometry, LaneHeightsAreClampedAndDefaultTo60) {
    struct Case {
        double requested, stored;
        // clang-format off
    } cases[] = {{10, 30}, {500, 200}, {30, 30}, {200, 200}, {75.5, 75.5},
                 {std::numeric_limits<double>::infinity(), 200}, {std::nan(""), 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(geometry::clampedLaneHeight(c.requested), c.stored);
    }
    TrackHeights heights{{makeUuid(), 90}};
    // The key was made inline, so it is read back from the map. A track without an entry gets 60,
    // which is why other tests can pass an empty map.
    EXPECT_EQ(geometry::laneHeight(heights, heights.begin()->first), 90);
    EXPECT_EQ(geometry::laneHeight(heights, makeUuid()), 60);
}

// A QRectF made straight from the two drag points would have a negative width or height when
// dragged left or up. Here the smaller coordinates become the top left corner: x 100 to 300 and y
// 50 to 200 give a size of 200 by 150 for either direction.
TEST(TimelineGeometry, MarqueeRectIsPositiveWhicheverWayItIsDragged) {
    const QRectF rect = geometry::rectSpanning(QPointF(300, 200), QPointF(100, 50));
    EXPECT_EQ(rect, QRectF(100, 50, 200, 150));
    EXPECT_EQ(geometry::rectSpanning(QPointF(100, 50), QPointF(300, 200)), rect);
}

// Without text lanes the video lanes are [20, 80) and [84, 184), with a 4-point gap after each.
// The 1-point divider at 188 puts the audio lane at [189, 249), so the middles are 50, 134 and
// 219.
TEST(ClipDragLanes, MiddlesAndEndsFollowTheLaneHeightsGapsAndDivider) {
    for (const std::size_t textTracks : {0u, 2u}) {
        SCOPED_TRACE(textTracks);
        const Timeline timeline = lanes(textTracks, 2, 1);
        const TrackHeights heights{{timeline.videoTracks[0].id, 60}, {timeline.videoTracks[1].id, 100}};
        // Each text lane is 60 points high with no gap and sits above the video lanes, so it
        // pushes every later position down by the same amount.
        const double shift = 60.0 * double(textTracks);
        EXPECT_EQ(laneCenterY(timeline, heights, timeline.videoTracks[0].id), 50 + shift);
        EXPECT_EQ(laneCenterY(timeline, heights, timeline.videoTracks[1].id), 134 + shift);
        EXPECT_EQ(laneCenterY(timeline, heights, timeline.audioTracks[0].id), 219 + shift);
        EXPECT_EQ(laneCenterY(timeline, heights, makeUuid()), 253 + shift); // below the last audio lane
        // The end of an area includes the gap after its last lane: 184 + 4 = 188 for video and 249
        // + 4 = 253 for audio.
        EXPECT_EQ(laneAreaEndY(timeline, heights, TrackType::video), 188 + shift);
        EXPECT_EQ(laneAreaEndY(timeline, heights, TrackType::audio), 253 + shift);
        // The end belongs to the new-track zone, so a drag still in the gap at 187.9 makes no
        // track while one at exactly 188 does.
        EXPECT_FALSE(dragWillCreateTrack(timeline, heights, 187.9 + shift, TrackType::video));
        EXPECT_TRUE(dragWillCreateTrack(timeline, heights, 188 + shift, TrackType::video));
    }
    const Timeline noAudio = lanes(0, 1, 0);
    // With no audio lanes the audio area is empty and ends right after the divider, one point
    // below the end of the video area.
    EXPECT_EQ(laneAreaEndY(noAudio, {}, TrackType::audio), laneAreaEndY(noAudio, {}, TrackType::video) + 1);
}

TEST(HitTesting, TextLanesDropBandAndCentres) {
    const Timeline none = lanes(0, 1, 1);
    EXPECT_EQ(geometry::textLanesBottom(none), 20);
    for (const double y : {0.0, 19.9, 20.0, 49.9, 100.0}) EXPECT_FALSE(textTrackID(none, y)) << y;
    // The band that creates a text track is the 30 points below the last text lane, with the top
    // edge included and the bottom excluded: [20, 50) here. It overlaps the first video lane,
    // which starts at 20 too.
    EXPECT_FALSE(textDropWillCreateTrack(none, 19.9));
    EXPECT_TRUE(textDropWillCreateTrack(none, 20));
    EXPECT_TRUE(textDropWillCreateTrack(none, 49.9));
    EXPECT_FALSE(textDropWillCreateTrack(none, 50));

    const Timeline two = lanes(2, 1, 1);
    struct Case {
        double y;
        int track; // -1: none
    } cases[] = {{19.9, -1}, {20, 0}, {79.9, 0}, {80, 1}, {139.9, 1}, {140, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        const auto id = textTrackID(two, c.y);
        if (c.track < 0)
            EXPECT_FALSE(id);
        else
            EXPECT_EQ(id, two.textTracks[std::size_t(c.track)].id);
    }
    EXPECT_EQ(geometry::textLanesBottom(two), 140);
    // The result is the middle of the lane, 80 + 30 = 110. An unknown id falls back to the bottom
    // of the text lanes.
    EXPECT_EQ(textLaneY(two, two.textTracks[1].id), 110);
    EXPECT_EQ(textLaneY(two, makeUuid()), 140);
    EXPECT_TRUE(textDropWillCreateTrack(two, 140));
    EXPECT_TRUE(textDropWillCreateTrack(two, 169.9));
    EXPECT_FALSE(textDropWillCreateTrack(two, 170));
}

// A y matches a lane from its top edge up to, but not including, its bottom edge. Gaps, the
// divider and lanes of the other kind give no target, so 220 finds nothing for video although an
// audio lane lies there.
TEST(HitTesting, DragTargetTrackConsidersOnlyLanesOfTheDraggedKind) {
    Timeline timeline = lanes(1, 2, 1);
    // video lanes [80, 140) and [144, 204); audio lane [209, 269)
    const Uuid v1 = timeline.videoTracks[0].id, v2 = timeline.videoTracks[1].id, a1 = timeline.audioTracks[0].id;
    struct Case {
        double y;
        TrackType kind;
        std::optional<Uuid> expected;
    } cases[] = {
        {79.9, TrackType::video, std::nullopt}, {80, TrackType::video, v1},   {139.9, TrackType::video, v1},
        {142, TrackType::video, std::nullopt},  {144, TrackType::video, v2},  {204, TrackType::video, std::nullopt},
        {220, TrackType::video, std::nullopt},  {100, TrackType::audio, std::nullopt},
        {208.9, TrackType::audio, std::nullopt}, {209, TrackType::audio, a1}, {268.9, TrackType::audio, a1},
        {269, TrackType::audio, std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(dragTargetTrack(timeline, {}, c.y, c.kind), c.expected);
    }
    // A stored height of 100: the lane is [80, 180) and the next begins at 184.
    const TrackHeights heights{{v1, 100}};
    EXPECT_EQ(dragTargetTrack(timeline, heights, 179, TrackType::video), v1);
    EXPECT_EQ(dragTargetTrack(timeline, heights, 182, TrackType::video), std::nullopt);
    EXPECT_EQ(dragTargetTrack(timeline, heights, 184, TrackType::video), v2);
    // Without a lane of the dragged kind there is nothing to match, even at a y that was inside
    // the audio lane before.
    timeline.audioTracks.clear();
    EXPECT_EQ(dragTargetTrack(timeline, {}, 220, TrackType::audio), std::nullopt);
}

// A clip is hit when its span and its lane both overlap the rectangle by more than a shared edge.
// At zoom 1 the clip from 2 to 5 s covers x 200 to 500, so a marquee starting at 500 misses it and
// one starting at 499 hits it.
TEST(HitTesting, MarqueeHitsUseStrictComparisonsAndSeparateClipsFromOverlays) {
    Timeline timeline;
    timeline.textTracks.push_back(
        textTrack(QStringLiteral("Text 1"), {TextOverlay(QStringLiteral("Title"), 1, 2)}));
    timeline.videoTracks.push_back(trackOf(QStringLiteral("Video 1"), TrackType::video, clipsAt({{2, 5}})));
    // The last argument locks the track; its clip is still expected among the hits, so the marquee
    // doesn't filter by lock.
    timeline.videoTracks.push_back(
        trackOf(QStringLiteral("Video 2"), TrackType::video, clipsAt({{0, 1}}), true));
    timeline.audioTracks.push_back(
        trackOf(QStringLiteral("Audio 1"), TrackType::audio, clipsAt({{0, 10}}, MediaType::audio)));
    const Uuid overlay = timeline.textTracks[0].overlays[0].id;
    const Uuid clip = timeline.videoTracks[0].clips[0].id;
    const Uuid locked = timeline.videoTracks[1].clips[0].id;
    const Uuid sound = timeline.audioTracks[0].clips[0].id;
    // text lane [20, 80), video lanes [80, 140) and [144, 204), audio lane [209, 269)
    struct Case {
        const char* name;
        QRectF rect;
        double zoom;
        UuidSet clips;
        UuidSet overlays;
        // clang-format off
    } cases[] = {
        {"touching the clip's end", QRectF(QPointF(500, 90), QPointF(600, 100)), 1, {}, {}},
        {"one point into the clip", QRectF(QPointF(499, 90), QPointF(600, 100)), 1, {clip}, {}},
        {"touching the video lane's top", QRectF(QPointF(250, 60), QPointF(300, 80)), 1, {}, {overlay}},
        {"text and first video lane", QRectF(QPointF(150, 30), QPointF(250, 100)), 1, {clip}, {overlay}},
        {"locked lane in the gap", QRectF(QPointF(0, 140), QPointF(50, 144)), 1, {}, {}},
        {"locked lane", QRectF(QPointF(0, 143), QPointF(50, 145)), 1, {locked}, {}},
        {"audio lane", QRectF(QPointF(900, 230), QPointF(950, 240)), 1, {sound}, {}},
        {"divider only", QRectF(QPointF(0, 208), QPointF(50, 209)), 1, {}, {}},
        {"zoomed out", QRectF(QPointF(50, 90), QPointF(60, 100)), 0, {}, {}},
        {"zoomed out inside", QRectF(QPointF(49, 90), QPointF(60, 100)), 0, {clip}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zoom 0 is raised to the floor of 10 points per second, which moves the 2 to 5 s clip to
        // x 20 to 50. That is why the two zoomed-out cases start at 50 and 49.
        const MarqueeHits hits = marqueeHits(timeline, {}, c.rect, c.zoom);
        EXPECT_EQ(hits.clipIDs, c.clips);
        EXPECT_EQ(hits.textOverlayIDs, c.overlays);
    }
}

// Here y starts at the top of the lane stack and there are no gaps, unlike in the hit tests above,
// where lanes begin at 20. A y inside a lane picks it; otherwise the nearest lane middle counts,
// up to 60 points away. The second video lane's middle is 90, so 150 is accepted and 150.5 is not.
TEST(ClipAdding, DropTrackIndexFindsTheLaneOrTheNearestWithin60Points) {
    Timeline timeline = lanes(0, 2, 1);
    struct Case {
        double y;
        TrackType kind;
        std::optional<std::size_t> expected;
        // clang-format off
    } cases[] = {
        {0, TrackType::video, 0},   {59.9, TrackType::video, 0},          {60, TrackType::video, 1},
        {150, TrackType::video, 1}, {150.5, TrackType::video, std::nullopt}, {-20, TrackType::video, 0},
        {-30.5, TrackType::video, std::nullopt},
        // for audio, two 60-point video lanes and the divider put the audio lane at [121, 181)
        {121, TrackType::audio, 0}, {120.9, TrackType::audio, 0}, {240.5, TrackType::audio, std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        EXPECT_EQ(dropTrackIndex(c.y, c.kind, timeline, {}), c.expected);
    }
    // The text lane takes the first 60 points, which moves the video lanes to [60, 120) and [120,
    // 180).
    timeline.addTextTrack();
    EXPECT_EQ(dropTrackIndex(60, TrackType::video, timeline, {}), 0u);
    EXPECT_EQ(dropTrackIndex(120, TrackType::video, timeline, {}), 1u);
    // One video lane and the divider put the audio lane at 61.
    const Timeline oneVideo = lanes(0, 1, 1);
    EXPECT_EQ(dropTrackIndex(61, TrackType::audio, oneVideo, {}), 0u);
    EXPECT_EQ(dropTrackIndex(30, TrackType::audio, lanes(0, 1, 0), {}), std::nullopt);
}

// The engine's forms read the open project and the lane heights it keeps.
TEST_F(EngineTest, LaneQueriesWithoutAProjectAnswerNothing) {
    TimelineViewModel& e = engine();
    const Uuid id = makeUuid();
    EXPECT_EQ(e.laneCenterY(id), 0);
    EXPECT_EQ(e.laneAreaEndY(TrackType::audio), 0);
    EXPECT_FALSE(e.dragWillCreateTrackAt(1000, TrackType::video));
    EXPECT_EQ(e.marqueeHits(QRectF(0, 0, 1000, 1000), 1), MarqueeHits{});
    EXPECT_FALSE(e.dragTargetTrack(30, TrackType::video));
    EXPECT_FALSE(e.textTrackID(30));
    EXPECT_FALSE(e.textDropWillCreateTrack(30));
    EXPECT_EQ(e.textLaneY(id), 0);
    EXPECT_EQ(e.textLanesBottom(), 0);
    EXPECT_FALSE(e.findClip(id));
    EXPECT_FALSE(e.isTextOverlayLocked(id));
    EXPECT_FALSE(e.isOnMainTrack(id));
    EXPECT_EQ(e.trimLimits(id), TrimLimits{});
    EXPECT_EQ(e.groupMemberIDs(id), UuidSet{id});
}

TEST_F(EngineTest, LaneHeightsAreEngineStateNotProjectEdits) {
    const Project& before = open(projectWith({trackOf("Video 1", TrackType::video, {})}));
    // A copy is taken so that the final comparison has the opening state, whatever happens later
    // to the project behind the reference.
    const Project snapshot = before;
    TimelineViewModel& e = engine();
    const Uuid track = timeline().videoTracks[0].id;
    int notices = 0;
    QObject observer;
    e.trackHeights.subscribe(&observer, [&](const TrackHeights&) { ++notices; });
    EXPECT_EQ(e.trackHeight(track), 60);
    e.setTrackHeight(10, track);
    EXPECT_EQ(e.trackHeight(track), 30);
    e.setTrackHeight(130, track);
    EXPECT_EQ(e.trackHeight(track), 130);
    // One notice per height set: neither subscribing nor reading a height adds to the count.
    EXPECT_EQ(notices, 2);
    // The lane starts at 20, and half of its stored height of 130 is 65.
    EXPECT_EQ(e.laneCenterY(track), 20 + 65);
    expectNoStep(snapshot);
}

TEST_F(EngineTest, TextOverlayLocksComeFromTheOverlayOrItsTrack) {
    Project project = projectWith({trackOf("Video 1", TrackType::video, {})});
    TextOverlay free(QStringLiteral("free"), 0, 1), lockedItself(QStringLiteral("locked"), 1, 1),
        onLockedTrack(QStringLiteral("on locked"), 0, 1);
    // Both locks are set before the project is opened, since the engine answers from the open
    // project and not from these local objects.
    lockedItself.isLocked = true;
    project.timeline.textTracks.push_back(textTrack("Text 1", {free, lockedItself}));
    project.timeline.textTracks.push_back(textTrack("Text 2", {onLockedTrack}));
    project.timeline.textTracks[1].isLocked = true;
    open(project);
    EXPECT_FALSE(engine().isTextOverlayLocked(free.id));
    EXPECT_TRUE(engine().isTextOverlayLocked(lockedItself.id));
    EXPECT_TRUE(engine().isTextOverlayLocked(onLockedTrack.id));
    EXPECT_FALSE(engine().isTextOverlayLocked(makeUuid()));
    // The location is the track index followed by the overlay's index in that track: second text
    // track, first overlay.
    EXPECT_EQ(TimelineViewModel::locateTextOverlay(onLockedTrack.id, timeline()),
              (TextOverlayLocation{1, 0}));
}

} // namespace
