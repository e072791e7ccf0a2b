// Splitting and trimming through the engine: the worked figures at speed 1, speed 2 and on speed
// ramps, the undo step each leaves, the caches each asks for, and what a refusal leaves behind.
#include "TimelineTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// Start is in timeline seconds, mediaStart and mediaDuration in seconds of the source file, so a
// clip takes mediaDuration / speed on the timeline: 20 media seconds at speed 2 fill 10. The file
// defaults to 100 s, long enough that its end limits a trim only in the cases that pass a shorter
// one.
Clip clipWith(double start, double mediaStart, double mediaDuration, double speed,
              MediaType type = MediaType::video, double fileDuration = 100) {
    Clip clip(media(type, fileDuration), start);
    clip.mediaStart = mediaStart;
    clip.mediaDuration = mediaDuration;
    clip.speed = speed;
    return clip;
}

// Keyframe times count media seconds from the clip's own start. Speed holds at 1 for the first two
// seconds, then rises evenly to 2 at the end, so mediaDuration must be above 2 for the keyframes
// to stay in order.
Clip ramped(double start, double mediaDuration) {
    Clip clip = clipWith(start, 0, mediaDuration, 1);
    clip.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear), SpeedKeyframe(2, 1, EasingMode::linear),
                           SpeedKeyframe(mediaDuration, 2, EasingMode::linear)};
    return clip;
}

class EngineSplitTrim : public EngineTest {};

} // namespace

// The cut is given in timeline seconds and must be turned into media seconds. At speed 2, a clip
// starting at 2 and cut at 5 has run 3 s, which is 6 media seconds: the first part keeps media 10
// to 16, the second takes the remaining 14 from 16. Both parts together always cover the original
// media.
TEST_F(EngineSplitTrim, SplitClip) {
    struct Case {
        const char* name;
        Clip clip;
        TrackType kind;
        double at;
        double firstMedia;          // media duration of the first part
        std::size_t thumbnailLoads; // filmstrips requested
        std::size_t waveformLoads;  // waveforms requested
    };
    // Held in a variable because the cut position is computed from the same clip.
    // timelineOffset(6) gives the timeline distance to media second 6, so the split has to invert
    // the ramp and land on 6 again.
    const Clip rampClip = ramped(1, 10);
    const Case cases[] = {
        {"speed 2", clipWith(2, 10, 20, 2), TrackType::video, 5, 6, 2, 2},
        {"speed 0.5 audio", clipWith(0, 0, 4, 0.5, MediaType::audio), TrackType::audio, 2, 1, 0, 2},
        {"still image", clipWith(0, 0, 5, 1, MediaType::image), TrackType::video, 3, 3, 0, 0},
        {"speed ramp, cut in the ramp", rampClip, TrackType::video, 1 + rampClip.timelineOffset(6), 6, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Track track = trackOf(QStringLiteral("Lane"), c.kind, {c.clip});
        const Project before =
            open(c.kind == TrackType::video
                     ? projectWith({track})
                     : projectWith({trackOf(QStringLiteral("Video 1"), TrackType::video, {})}, {track}));
        // Emptied after opening, so that the counts below cover the split alone.
        caches.thumbnailClips.clear();
        caches.waveformClips.clear();

        engine().splitClip(c.clip.id, c.at);
        // A reference into the project, read only before expectUndoRestores undoes the split.
        const auto& clips = trackList(timeline(), c.kind == TrackType::audio)[0].clips;
        ASSERT_EQ(clips.size(), 2u);
        EXPECT_EQ(clips[0].id, c.clip.id);
        EXPECT_NEAR(clips[0].mediaDuration, c.firstMedia, 1e-9);
        EXPECT_NEAR(clips[1].mediaStart, c.clip.mediaStart + c.firstMedia, 1e-9);
        EXPECT_NEAR(clips[1].mediaDuration, c.clip.mediaDuration - c.firstMedia, 1e-9);
        EXPECT_DOUBLE_EQ(clips[1].timelineStart, c.at);
        EXPECT_EQ(caches.thumbnailClips.size(), c.thumbnailLoads);
        EXPECT_EQ(caches.waveformClips.size(), c.waveformLoads);
        EXPECT_TRUE(app().selectedClipIDs.get().empty());
        expectUndoRestores(QStringLiteral("Split Clip"), before);
    }
}

// A refused split records nothing (no undo step that restores the same project, no change mark).
TEST_F(EngineSplitTrim, RefusedSplitsLeaveNoTrace) {
    const Clip clip = clipWith(2, 0, 10, 1);
    const Clip locked = clipWith(0, 0, 10, 1);
    // The speed keyframes reach 8 s although the clip holds only 4 s of media. The cut at 6 below
    // lies within the keyframes but past the media, so it would leave the second part a negative
    // duration.
    Clip overlong = clipWith(0, 0, 4, 1);
    overlong.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear),
                               SpeedKeyframe(8, 1, EasingMode::linear)};
    const Project before =
        open(projectWith({trackOf(QStringLiteral("V1"), TrackType::video, {clip, overlong}),
                          trackOf(QStringLiteral("V2"), TrackType::video, {locked}, true)}));
    // Cleared so that a change mark found later can only come from the refused splits.
    app().hasUnsavedChanges = false;
    // These two cuts would leave a part of 0.01 s, at the head and then at the tail of [2, 12).
    // The others are refused for a locked track, too little media, an unknown id and a time that
    // is not a number.
    engine().splitClip(clip.id, 2.01);
    engine().splitClip(clip.id, 11.99);
    engine().splitClip(locked.id, 5);
    engine().splitClip(overlong.id, 6);
    engine().splitClip(makeUuid(), 5);
    engine().splitClip(clip.id, std::nan(""));
    expectNoStep(before);
}

// Travel is in points, and 100 points at zoom 1 are one second. Zoom counts as at least 0.1: -50
// points at 0.05 move the edge by 50 / (100 * 0.1) = 5 s, not 10. Travel is timeline time, so at
// speed 2 one second of it takes or adds two media seconds.
TEST_F(EngineSplitTrim, TrimClip) {
    enum Edge { leading, trailing };
    struct Case {
        const char* name;
        Clip clip;
        Edge edge;
        double travel, zoom;
        // Expected values after the trim.
        double start, mediaStart, mediaDuration;
    };
    const Case cases[] = {
        {"leading, 100 points at zoom 1", clipWith(4, 2, 6, 1), leading, 100, 1, 5, 3, 5},
        {"leading, limited by the file start", clipWith(4, 2, 6, 1), leading, -300, 1, 2, 0, 8},
        {"leading, zoom below 0.1", clipWith(10, 8, 6, 1), leading, -50, 0.05, 5, 3, 11},
        {"leading, speed 2 keeps the end", clipWith(4, 10, 10, 2), leading, 100, 1, 5, 12, 8},
        {"trailing, limited by the file end", clipWith(0, 2, 5, 1, MediaType::video, 10), trailing, 1000, 1,
         0, 2, 8},
        {"trailing, speed 2 grows by the travel", clipWith(0, 0, 4, 2, MediaType::video, 10), trailing, 100,
         1, 0, 0, 6},
        {"trailing, image limited to a day", clipWith(0, 0, 5, 1, MediaType::image, 0), trailing, 1e7, 1, 0,
         0, 86405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Project before = open(projectWith({trackOf(QStringLiteral("V1"), TrackType::video, {c.clip})}));
        if (c.edge == leading) {
            engine().trimClipLeading(c.clip.id, c.travel, c.zoom);
        } else {
            engine().trimClipTrailing(c.clip.id, c.travel, c.zoom);
        }
        const Clip& after = timeline().videoTracks[0].clips[0];
        EXPECT_NEAR(after.timelineStart, c.start, 1e-9);
        EXPECT_NEAR(after.mediaStart, c.mediaStart, 1e-9);
        EXPECT_NEAR(after.mediaDuration, c.mediaDuration, 1e-9);
        // A leading trim moves the start only, so the end must stay put, also where the file start
        // cuts the travel short.
        if (c.edge == leading) {
            EXPECT_NEAR(after.timelineEnd(), c.clip.timelineEnd(), 1e-9);
        }
        expectUndoRestores(QStringLiteral("Trim Clip"), before);
    }
}

TEST_F(EngineSplitTrim, RampedTrimKeepsItsEndAndUndoes) {
    const Clip clip = ramped(3, 10);
    const Project before = open(projectWith({trackOf(QStringLiteral("V1"), TrackType::video, {clip})}));
    // One second falls within the flat part of the ramp, so it removes exactly one media second.
    // The end stays only if the speed keyframes shift with the new media start; left at their old
    // times, the ramp would begin a second late and lengthen the clip.
    engine().trimClipLeading(clip.id, 100, 1);
    const Clip& after = timeline().videoTracks[0].clips[0];
    EXPECT_NEAR(after.timelineStart, 4, 1e-9);
    EXPECT_NEAR(after.mediaStart, 1, 1e-9);
    EXPECT_NEAR(after.timelineEnd(), clip.timelineEnd(), 1e-9);
    expectUndoRestores(QStringLiteral("Trim Clip"), before);
}

// With the magnet on, trimming a main-track clip packs the main track; other tracks keep their gaps.
TEST_F(EngineSplitTrim, MagnetPacksTheMainTrackAfterATrim) {
    const Clip a = clipWith(0, 0, 5, 1), b = clipWith(5, 0, 5, 1);
    const Clip c = clipWith(0, 0, 5, 1), d = clipWith(5, 0, 5, 1);
    open(projectWith({trackOf(QStringLiteral("V1"), TrackType::video, {a, b}),
                      trackOf(QStringLiteral("V2"), TrackType::video, {c, d})}));
    app().isMagnetEnabled = true;
    // Two seconds off the end of the first clip: the second closes up from 5 to 3 and keeps its
    // length.
    engine().trimClipTrailing(a.id, -200, 1);
    expectSpans(timeline().videoTracks[0].clips, {{0, 3}, {3, 8}});
    engine().trimClipTrailing(c.id, -200, 1);
    expectSpans(timeline().videoTracks[1].clips, {{0, 3}, {5, 10}});
}

TEST_F(EngineSplitTrim, TrimsReloadTheClipsCaches) {
    const Clip clip = clipWith(0, 0, 5, 1);
    const Clip locked = clipWith(0, 0, 5, 1);
    const Project before =
        open(projectWith({trackOf(QStringLiteral("V1"), TrackType::video, {clip}),
                          trackOf(QStringLiteral("V2"), TrackType::video, {locked}, true)}));
    app().hasUnsavedChanges = false;
    // A trim on a locked track is refused like a split there: no step, no change mark.
    engine().trimClipTrailing(locked.id, -100, 1);
    expectNoStep(before);

    caches.thumbnailClips.clear();
    caches.waveformClips.clear();
    engine().trimClipTrailing(clip.id, -100, 1);
    engine().trimClipTrailing(clip.id, -100, 1);
    EXPECT_EQ(caches.waveformClips.size(), 2u); // at once, per trim
    EXPECT_TRUE(caches.thumbnailClips.empty());
    // No virtual time passes between the two trims, so the reload falls due at exactly 300 ms; the
    // steps of 299 and 1 check both sides of that limit.
    env.scheduler.advance(299ms);
    EXPECT_TRUE(caches.thumbnailClips.empty());
    env.scheduler.advance(1ms);
    // One deferred reload for the burst: the first request was replaced.
    EXPECT_EQ(caches.thumbnailClips, std::vector<Uuid>{clip.id});
    // The deferred reload asks for the waveform once more, on top of the two immediate requests.
    EXPECT_EQ(caches.waveformClips.size(), 3u);
}

// A head cut made for a neighbour (overlap resolution after a move) keeps the cut clip's keyframes
// on the media they belong to.
TEST_F(EngineSplitTrim, OverlapHeadCutsRebaseKeyframes) {
    const Clip given = clipWith(0, 0, 5, 1);
    Clip neighbour = clipWith(6, 0, 6, 1);
    neighbour.volumeKeyframes = {VolumeKeyframe(0.5, 0, EasingMode::linear),
                                 VolumeKeyframe(2, 1, EasingMode::linear),
                                 VolumeKeyframe(5, 0.5, EasingMode::linear)};
    open(projectWith({trackOf(QStringLiteral("V1"), TrackType::video, {given, neighbour})}));
    engine().moveClips({given.id}, 2); // now [2, 7): the neighbour loses its first second
    const Clip& after = timeline().videoTracks[0].clips[1];
    EXPECT_NEAR(after.mediaStart, 1, 1e-9);
    // The keyframe at 0.5 lay in the second that was cut and is dropped; those at 2 and 5 move
    // back by one to 1 and 4.
    EXPECT_EQ(after.volumeKeyframes.size(), 2u);
    EXPECT_NEAR(after.volumeKeyframes[0].time, 1, 1e-9);
    EXPECT_NEAR(after.volumeKeyframes[1].time, 4, 1e-9);
}
