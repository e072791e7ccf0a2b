/*
 * Checks where beats fall on the timeline and which times attract a dragged clip, a trimmed edge,
 * a text overlay or the playhead. A `SnapContext` joins the timeline, playhead, mode and zoom; a
 * snap function takes it with a proposed time and returns nothing, or the time to use and the x of
 * the guide line. The cases expect a reach of 0.1 s at zoom 1 that grows as the zoom shrinks, and
 * a guide at time x zoom x 100. Functions that move an item also take its id, so that its own
 * edges do not attract it.
 */
#include "timeline/BeatTimes.h"
#include "timeline/Snapping.h"

#include "TimelineBuilders.h"

#include <gtest/gtest.h>

using namespace cutova;
using namespace cutova::builders;

namespace {

TextOverlay overlayAt(double start, double duration) {
    TextOverlay overlay;
    overlay.id = makeUuid();
    overlay.timelineStart = start;
    overlay.duration = duration;
    return overlay;
}

// The times are positions in the media, not on the timeline, so a beat's place also depends on the
// clip's start, media start and speed.
Clip withBeats(Clip clip, std::initializer_list<double> mediaTimes) {
    for (double t : mediaTimes)
        clip.beatMarkers.push_back(BeatMarker(t, BeatStrength::strong));
    return clip;
}

void expectSnap(const std::optional<SnapResult>& result, std::optional<std::pair<double, double>> expected) {
    // Also guards the reads below: a failed assertion leaves this function before an empty result
    // is dereferenced.
    ASSERT_EQ(result.has_value(), expected.has_value());
    if (!expected) return;
    EXPECT_NEAR(result->time, expected->first, 1e-9);
    EXPECT_NEAR(result->guideX, expected->second, 1e-9);
}

} // namespace

TEST(BeatTimes, BeatsInsideTheMediaRangeAtTheirTimelineTimes) {
    // Starts at 10 and plays media 4 to 8 at speed 2. The beat at 5 lies 1 s into the media, which
    // is 0.5 s on the timeline, hence 10.5. The beat at 8 sits on the end of the range, which is
    // excluded.
    const Clip fast = withBeats(clipAt(10, 4, 2, 4), {5, 9, 3, 8});
    Clip ramp = withBeats(clipAt(0, 10), {4});
    ramp.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear), SpeedKeyframe(10, 2, EasingMode::linear)};
    const Clip sound = withBeats(clipAt(1, 10, 1, 0, sourceMedia(MediaType::audio)), {2});
    const Timeline timeline = timelineOf({track({fast, ramp})}, {track({sound}, TrackType::audio)});
    const auto times = beatTimes(timeline.videoTracks, timeline.audioTracks);
    ASSERT_EQ(times.size(), 3u); // media 9 and 8 lie outside 4 ... 8, 3 before it
    // The times come clip by clip, video tracks before audio, and are not sorted: 10.5 stands
    // before 3.
    EXPECT_DOUBLE_EQ(times[0], 10.5);
    EXPECT_DOUBLE_EQ(times[1], ramp.timelineOffset(4));
    EXPECT_DOUBLE_EQ(times[2], 3);
    // Passing a clip's id leaves out its beats, here the one at 10.5.
    EXPECT_EQ(beatTimes(timeline.videoTracks, timeline.audioTracks, fast.id).size(), 2u);
}

TEST(Snapping, ClipStartAndEnd) {
    const Clip moved = clipAt(2, 3);
    // Puts the moved clip on the track first and the others beside it, so each case also has the
    // clip's own edges present.
    const auto with = [&](std::vector<Clip> others, std::vector<double> markers) {
        Timeline t = timelineOf({track({moved})});
        for (const Clip& c : others)
            t.videoTracks[0].clips.push_back(c);
        for (double m : markers)
            t.markers.push_back(Marker(QStringLiteral("M"), m, MarkerColor::red));
        return t;
    };
    struct Case {
        const char* name;
        Timeline timeline;
        SnapMode mode;
        double playhead, zoom, start;
        // The first number is the new start even when it was the end that snapped; the guide then
        // stands at the end. With the end at 5 and a marker at 5.04, the start becomes 2.04 and
        // the guide 504.
        std::optional<std::pair<double, double>> expected; // (new start, guide x)
    };
    // In the tie, the start at 2 is 0.25 s from the marker and the end at 5 is 0.25 s from the
    // playhead; the playhead wins and moves the start to 2.25. At zoom 0.05 the guide at 59 shows
    // the raised zoom: 5.9 x 0.1 x 100, not 29.5. In the beats case the playhead is only 0.01 s
    // away but does not count, so the beat at 5.5 attracts. A playhead at 50 is out of reach of
    // the clip.
    const Case cases[] = {
        {"start onto another clip's start", with({clipAt(5, 5)}, {}), SnapMode::all, 50, 1, 4.95,
         std::pair{5.0, 500.0}},
        {"end onto a marker, guide at the end", with({}, {5.04}), SnapMode::all, 50, 1, 2.0,
         std::pair{2.04, 504.0}},
        {"the playhead comes first in a tie", with({}, {1.75}), SnapMode::all, 5.25, 0.1, 2.0,
         std::pair{2.25, 52.5}},
        {"zoom 0.05 counts as 0.1", with({}, {}), SnapMode::playheadOnly, 5.9, 0.05, 2.0,
         std::pair{2.9, 59.0}},
        {"exactly the threshold does not snap", with({}, {}), SnapMode::playheadOnly, 2.1, 1, 2.0,
         std::nullopt},
        {"0 is always a candidate", with({}, {}), SnapMode::edgesOnly, 0.04, 1, 0.05, std::pair{0.0, 0.0}},
        {"edges mode ignores the playhead", with({}, {}), SnapMode::edgesOnly, 20.03, 1, 20, std::nullopt},
        {"beats mode: beats of other clips only", with({withBeats(clipAt(5, 5), {0.5})}, {}),
         SnapMode::beatsOnly, 5.44, 1, 5.45, std::pair{5.5, 550.0}},
        {"markers mode ignores edges", with({clipAt(5, 5)}, {}), SnapMode::markersOnly, 50, 1, 4.95,
         std::nullopt},
        {"its own edges and beats never attract", timelineOf({track({withBeats(moved, {1})})}), SnapMode::all,
         50, 1, 2.97, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SnapContext context{c.timeline, c.playhead, c.mode, c.zoom};
        expectSnap(snapClipStartTime(context, moved.id, c.start, 3), c.expected);
    }
}

TEST(Snapping, TrimEdges) {
    const Clip trimmed = clipAt(2, 3);
    Timeline timeline = timelineOf({track({trimmed, clipAt(8.25, 2)})});
    timeline.markers = {Marker(QStringLiteral("M"), 6.5, MarkerColor::red)};
    const SnapContext context{timeline, 7.75, SnapMode::all, 1};
    // For an edge the result is the time of the edge itself, so time and guide name the same
    // place.
    expectSnap(snapClipEdgeTime(context, trimmed.id, 6.45), std::pair{6.5, 650.0});
    expectSnap(snapClipEdgeTime(context, trimmed.id, 5.02), std::nullopt); // its own end
    // The playhead is listed before the other clip's start; both lie 0.25 s away (threshold 0.4 s).
    expectSnap(snapClipEdgeTime(SnapContext{timeline, 7.75, SnapMode::all, 0.25}, trimmed.id, 8),
               std::pair{7.75, 193.75});
    // 0 attracts a clip's edge as it does a moved clip.
    expectSnap(snapClipEdgeTime(context, trimmed.id, 0.09), std::pair{0.0, 0.0});
}

TEST(Snapping, TextOverlays) {
    const TextOverlay moved = overlayAt(2, 2);
    const TextOverlay hidden = overlayAt(10, 2);
    Timeline timeline = timelineOf({track({withBeats(clipAt(20, 5), {1})})});
    timeline.textTracks = {TextTrack(QStringLiteral("Text 1"), {moved}),
                           TextTrack(QStringLiteral("Text 2"), {hidden})};
    // Hiding a text track does not stop its overlays from attracting other overlays; only the
    // playhead passes them by.
    timeline.textTracks[1].isHidden = true;
    struct Case {
        const char* name;
        SnapMode mode;
        double start;
        std::optional<std::pair<double, double>> expected;
    };
    // In the first case the end lies at 8.05 + 2 = 10.05 and snaps to the hidden overlay's start
    // at 10, which puts the start at 8 and the guide at 1000. The times 0.05 and 20.95 lie within
    // reach of 0 and of the beat at 21, yet neither attracts an overlay.
    const Case cases[] = {
        {"end onto a hidden track's overlay", SnapMode::all, 8.05, std::pair{8.0, 1000.0}},
        {"start onto a clip edge", SnapMode::edgesOnly, 19.95, std::pair{20.0, 2000.0}},
        {"no 0 for overlays", SnapMode::all, 0.05, std::nullopt},
        {"no beats for overlays", SnapMode::beatsOnly, 20.95, std::nullopt},
        {"own edges never attract", SnapMode::edgesOnly, 2.02, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SnapContext context{timeline, 50, c.mode, 1};
        expectSnap(snapTextStartTime(context, moved.id, c.start, 2), c.expected);
    }
    expectSnap(snapTextEdgeTime(SnapContext{timeline, 50, SnapMode::edgesOnly, 1}, moved.id, 11.97),
               std::pair{12.0, 1200.0});
}

// The playhead snaps to everything whatever the mode, except the overlays of hidden text tracks;
// neither 0 nor the playhead itself attracts it.
TEST(Snapping, Playhead) {
    Timeline timeline = timelineOf({track({withBeats(clipAt(4, 4), {1})})});
    timeline.markers = {Marker(QStringLiteral("M"), 12, MarkerColor::red)};
    timeline.textTracks = {TextTrack(QStringLiteral("Text 1"), {overlayAt(14, 1)}),
                           TextTrack(QStringLiteral("Text 2"), {overlayAt(16, 1)})};
    timeline.textTracks[1].isHidden = true;
    // Beats mode is chosen because it would shut out edges and markers for a clip; the playhead
    // must still snap to them.
    const SnapContext beatsOnly{timeline, 3, SnapMode::beatsOnly, 1};
    struct Case {
        double time;
        std::optional<std::pair<double, double>> expected;
    };
    // In order: a clip's start, its end, its beat, a marker and the end of a visible overlay. The
    // last three are the start of a hidden overlay, 0 and the playhead's own place, each within
    // reach and each without effect.
    for (const Case& c : {Case{4.05, std::pair{4.0, 400.0}}, Case{7.97, std::pair{8.0, 800.0}},
                          Case{5.02, std::pair{5.0, 500.0}}, Case{11.92, std::pair{12.0, 1200.0}},
                          Case{14.96, std::pair{15.0, 1500.0}}, Case{16.01, std::nullopt},
                          Case{0.02, std::nullopt}, Case{3.01, std::nullopt}}) {
        SCOPED_TRACE(c.time);
        expectSnap(snapPlayheadTime(beatsOnly, c.time), c.expected);
    }
    const Timeline empty;
    // 0.01 is within reach of both 0 and the playhead, so an empty timeline shows that neither
    // counts.
    EXPECT_FALSE(snapPlayheadTime(SnapContext{empty, 0, SnapMode::all, 1}, 0.01));
}
