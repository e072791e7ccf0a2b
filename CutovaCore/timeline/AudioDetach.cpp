/*
 * Splits a video clip's sound into an audio clip and undoes that by finding the audio clip again.
 * The audioDetached flag decides which way a clip can go: detaching needs it clear, locating and
 * relinking need it set. Both directions find the video clip through one first-match lookup, so
 * they agree on the clip even when an id occurs twice. Detaching writes nothing until its check
 * has passed.
 */
#include "timeline/AudioDetach.h"

#include <cmath>
#include <utility>

namespace cutova {

namespace {

// Const or not, as the timeline given.
template <class TimelineT>
auto firstVideoClip(TimelineT& timeline, const Uuid& clipID) -> decltype(&timeline.videoTracks[0].clips[0]) {
    // Looked for without writing; only the clip found, taken through its list, counts as changed.
    for (auto& track : timeline.videoTracks) {
        if (const auto i = std::as_const(track.clips).firstPositionOf(clipID)) return &track.clips[*i];
    }
    return nullptr;
}

// Strict comparisons let clips touch: a clip over 2 to 5 s leaves the span 5 to 8 s free, since 5
// < 5 is false.
bool overlaps(const Track& track, double start, double end) {
    for (const Clip& clip : track.clips) {
        if (clip.timelineStart < end && start < clip.timelineStart + clip.timelineDuration()) return true;
    }
    return false;
}

// Detached sound is meant to be heard and edited: a muted or locked track would swallow it.
bool canReceiveAudio(const Track& track) {
    return !track.isMuted && !track.isAudioMuted && !track.isLocked;
}

} // namespace

const Clip* detachableVideoClip(const Timeline& timeline, const Uuid& clipID) {
    const Clip* clip = firstVideoClip(timeline, clipID);
    if (!clip || clip->mediaReference.mediaType != MediaType::video || clip->audioDetached) return nullptr;
    return clip;
}

std::optional<Clip> detachAudio(Timeline& timeline, const Uuid& clipID) {
    if (!detachableVideoClip(timeline, clipID)) return std::nullopt;
    // Cannot be null here, because the check above found the clip through the same lookup.
    Clip& video = *firstVideoClip(timeline, clipID);
    video.audioDetached = true;

    Clip audio;
    audio.id = makeUuid();
    audio.mediaReference = video.mediaReference;
    audio.timelineStart = video.timelineStart;
    audio.mediaStart = video.mediaStart;
    audio.mediaDuration = video.mediaDuration;
    audio.speed = video.speed;
    audio.volume = video.volume;
    audio.speedKeyframes = video.speedKeyframes;
    audio.volumeKeyframes = video.volumeKeyframes;

    // The span uses the timeline duration, not mediaDuration, because speed changes how long the
    // clip lasts on the timeline.
    const double start = video.timelineStart;
    const double end = video.timelineStart + video.timelineDuration();
    Track* target = nullptr;
    for (Track& track : timeline.audioTracks) {
        if (canReceiveAudio(track) && !overlaps(track, start, end)) {
            target = &track;
            break;
        }
    }
    if (!target) target = &timeline.addAudioTrack();
    target->clips.push_back(audio);
    return audio;
}

std::optional<std::pair<size_t, size_t>> detachedAudioLocation(const Timeline& timeline, const Uuid& clipID) {
    const Clip* video = firstVideoClip(timeline, clipID);
    if (!video || video->mediaReference.mediaType != MediaType::video || !video->audioDetached)
        return std::nullopt;
    const auto near = [](double a, double b) { return std::fabs(a - b) < relinkTolerance; };
    for (size_t t = 0; t < timeline.audioTracks.size(); ++t) {
        const auto& clips = timeline.audioTracks[t].clips;
        for (size_t c = 0; c < clips.size(); ++c) {
            const Clip& audio = clips[c];
            // Volume and speed are not compared, so audio whose volume was edited still counts as
            // the pair, while a start moved from 10 to 10.02 s does not.
            if (audio.mediaReference.id == video->mediaReference.id &&
                near(audio.timelineStart, video->timelineStart) &&
                near(audio.mediaStart, video->mediaStart) &&
                near(audio.mediaDuration, video->mediaDuration)) {
                return std::pair{t, c};
            }
        }
    }
    return std::nullopt;
}

bool relinkAudio(Timeline& timeline, const Uuid& clipID) {
    // The search must come before the flag is cleared, since it finds nothing for a clip that is
    // not marked detached.
    const auto location = detachedAudioLocation(timeline, clipID);
    if (!location) return false;
    auto& clips = timeline.audioTracks[location->first].clips;
    clips.erase(clips.cbegin() + std::ptrdiff_t(location->second));
    firstVideoClip(timeline, clipID)->audioDetached = false;
    return true;
}

} // namespace cutova
