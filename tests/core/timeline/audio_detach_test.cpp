/*
 * Checks splitting a video clip's sound off into an audio clip of its own and joining the two
 * again. detachAudio changes the timeline in place: it marks the video clip, puts a matching clip
 * on an audio track and returns that clip, or returns nothing and leaves the timeline as it was.
 * relinkAudio is given just the video clip's id and finds the sound by media and position, so it
 * relies on the timing that detaching copied.
 */
#include "timeline/AudioDetach.h"

#include "TimelineBuilders.h"

#include <gtest/gtest.h>

using namespace cutova;
using namespace cutova::builders;

namespace {

Track audioTrack(std::initializer_list<Clip> clips, bool muted = false, bool locked = false,
                 bool audioMuted = false) {
    Track t = track(clips, TrackType::audio);
    t.isMuted = muted;
    t.isLocked = locked;
    t.isAudioMuted = audioMuted;
    return t;
}

} // namespace

// The audio clip keeps the picture's timing: same media range, speed, speed curve, volume and
// volume curve, so it spans exactly what the video clip spans.
TEST(AudioDetach, DetachedAudioPlaysInStepWithThePicture) {
    // Starts at 5 and plays 10 s of media from 3 at speed 2, so it spans [5, 10) on the timeline.
    Clip video = clipAt(5, 10, 2, 3);
    video.volume = 0.4;
    video.volumeKeyframes = {VolumeKeyframe(0, 0, EasingMode::linear),
                             VolumeKeyframe(4, 1, EasingMode::easeIn)};
    // Effects, label and group are filled in so that finding them empty on the audio clip proves
    // they were not copied.
    video.effects = {Effect(EffectType::brightness)};
    video.label = QStringLiteral("Take 2");
    video.groupID = makeUuid();
    Timeline timeline = timelineOf({track({video})}, {audioTrack({})});

    const auto audio = detachAudio(timeline, video.id);
    ASSERT_TRUE(audio);
    EXPECT_TRUE(clipByID(timeline, video.id).audioDetached);
    EXPECT_NE(audio->id, video.id);
    EXPECT_EQ(audio->mediaReference, video.mediaReference);
    EXPECT_EQ(audio->timelineStart, 5);
    EXPECT_EQ(audio->mediaStart, 3);
    EXPECT_EQ(audio->mediaDuration, 10);
    EXPECT_EQ(audio->speed, 2);
    EXPECT_EQ(audio->volume, 0.4);
    EXPECT_EQ(audio->volumeKeyframes, video.volumeKeyframes);
    EXPECT_DOUBLE_EQ(audio->timelineEnd(), 10);
    EXPECT_TRUE(audio->effects.empty());
    EXPECT_FALSE(audio->label);
    EXPECT_FALSE(audio->groupID);
    EXPECT_FALSE(audio->audioDetached);
    EXPECT_EQ(timeline.audioTracks[0].clips, std::vector<Clip>{*audio});

    Clip ramped = clipAt(0, 10);
    ramped.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear),
                             SpeedKeyframe(10, 2, EasingMode::linear)};
    Timeline second = timelineOf({track({ramped})}, {audioTrack({})});
    const auto rampedAudio = detachAudio(second, ramped.id);
    ASSERT_TRUE(rampedAudio);
    EXPECT_EQ(rampedAudio->speedKeyframes, ramped.speedKeyframes);
    // Under a speed curve the length depends on the whole curve, so the two clips are compared
    // with each other and not with a fixed number.
    EXPECT_DOUBLE_EQ(rampedAudio->timelineDuration(), ramped.timelineDuration());
}

// The first audio track that is free over the clip's span, heard and editable, takes the audio;
// otherwise a new track is added.
TEST(AudioDetach, TargetTrack) {
    struct Case {
        const char* name;
        std::vector<Track> audio;
        size_t target; // index of the receiving track afterwards
        size_t trackCount;
    };
    const Clip video = clipAt(5, 5); // spans [5, 10)
    // The span that must be free is [5, 10). A clip on [7, 8) blocks it, while [0, 5) and [10, 12)
    // only touch it. In the busy case [9, 12) and [0, 6) each overlap it by one second, so a third
    // track is added.
    const Case cases[] = {
        {"first free track", {audioTrack({clipAt(7, 1)}), audioTrack({})}, 1, 2},
        {"touching clips leave it free", {audioTrack({clipAt(0, 5), clipAt(10, 2)})}, 0, 1},
        {"muted track passed over", {audioTrack({}, true), audioTrack({})}, 1, 2},
        {"audio-muted track passed over", {audioTrack({}, false, false, true), audioTrack({})}, 1, 2},
        {"locked track passed over", {audioTrack({}, false, true)}, 1, 2},
        {"every track busy", {audioTrack({clipAt(9, 3)}), audioTrack({clipAt(0, 6)})}, 2, 3},
        {"no audio track", {}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline = timelineOf({track({video})});
        timeline.audioTracks = c.audio;
        const auto audio = detachAudio(timeline, video.id);
        ASSERT_TRUE(audio);
        ASSERT_EQ(timeline.audioTracks.size(), c.trackCount);
        EXPECT_EQ(timeline.audioTracks[c.target].clips.back().id, audio->id);
        // An added track is named by the count that includes it: two busy tracks lead to Audio 3,
        // no track at all to Audio 1.
        if (c.trackCount > c.audio.size()) {
            EXPECT_EQ(timeline.audioTracks.back().name, QStringLiteral("Audio %1").arg(c.trackCount));
        }
    }
}

TEST(AudioDetach, OnlyVideoClipsWithAttachedAudioDetach) {
    const Clip image = clipAt(0, 5, 1, 0, sourceMedia(MediaType::image));
    Clip detached = clipAt(6, 5);
    detached.audioDetached = true;
    const Clip sound = clipAt(0, 5, 1, 0, sourceMedia(MediaType::audio));
    Timeline timeline = timelineOf({track({image, detached})}, {track({sound}, TrackType::audio)});
    const Timeline before = timeline;
    // Comparing the timeline after each id shows that a refusal leaves no partial change, such as
    // a flag set without an audio clip.
    for (const Uuid& id : {image.id, detached.id, sound.id, makeUuid()}) {
        EXPECT_FALSE(detachAudio(timeline, id));
        EXPECT_EQ(timeline, before);
    }
}

TEST(AudioDetach, RelinkFindsTheAudioByMediaAndPosition) {
    const Clip video = clipAt(5, 10, 2, 3);
    Timeline timeline = timelineOf({track({video})}, {audioTrack({})});
    const Timeline original = timeline;
    const auto audio = detachAudio(timeline, video.id);
    ASSERT_TRUE(audio);

    // Each attempt starts from its own copy of the detached state. Half a second off is too far to
    // match, while 0.005 s is still accepted.
    Timeline moved = timeline;
    moved.audioTracks[0].clips[0].timelineStart += 0.5;
    EXPECT_FALSE(relinkAudio(moved, video.id));

    Timeline nudged = timeline;
    nudged.audioTracks[0].clips[0].timelineStart += 0.005;
    EXPECT_TRUE(relinkAudio(nudged, video.id));

    ASSERT_TRUE(relinkAudio(timeline, video.id));
    // Joining takes the audio clip away and clears the flag, so the timeline equals its state
    // before detaching, with the empty audio track still there.
    EXPECT_EQ(timeline, original);
    EXPECT_FALSE(relinkAudio(timeline, video.id)); // no longer detached
}
