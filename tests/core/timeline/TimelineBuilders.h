// Small builders for timeline tests: media references, clips with their timing, tracks and
// timelines, and lookups by id. Values only; nothing here touches state.
#pragma once

#include "model/Timeline.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace cutova {

// Linear easing, the mode most keyframes in these tests use.
inline constexpr auto L = EasingMode::linear;

} // namespace cutova

namespace cutova::builders {

inline MediaReference sourceMedia(MediaType type = MediaType::video, double duration = 100) {
    const char* name = type == MediaType::video   ? "clip.mov"
                       : type == MediaType::audio ? "sound.m4a"
                                                  : "still.png";
    return MediaReference(QUrl::fromLocalFile(QStringLiteral("/media/") + name), name, duration, type);
}

// A clip at `start` playing media mediaStart ... mediaStart + mediaDuration at `speed`.
inline Clip clipAt(double start, double mediaDuration, double speed = 1, double mediaStart = 0,
                   const MediaReference& reference = sourceMedia()) {
    Clip clip(reference, start);
    clip.mediaStart = mediaStart;
    clip.mediaDuration = mediaDuration;
    clip.speed = speed;
    return clip;
}

inline Track track(std::initializer_list<Clip> clips, TrackType type = TrackType::video) {
    Track t(type == TrackType::video ? QStringLiteral("Video") : QStringLiteral("Audio"), type);
    t.clips = clips;
    return t;
}

inline Track lockedTrack(std::initializer_list<Clip> clips, TrackType type = TrackType::video) {
    Track t = track(clips, type);
    t.isLocked = true;
    return t;
}

inline Timeline timelineOf(std::initializer_list<Track> video, std::initializer_list<Track> audio = {}) {
    Timeline timeline;
    timeline.videoTracks = video;
    timeline.audioTracks = audio;
    return timeline;
}

inline const Clip& clipByID(const Timeline& timeline, const Uuid& id) {
    const Clip* clip = timeline.findClip(id);
    EXPECT_NE(clip, nullptr);
    static const Clip none;
    return clip ? *clip : none;
}

// The timeline span of each clip of a track, in stored order.
inline std::vector<std::pair<double, double>> spans(const Track& track) {
    std::vector<std::pair<double, double>> out;
    for (const Clip& c : track.clips)
        out.emplace_back(c.timelineStart, c.timelineStart + c.timelineDuration());
    return out;
}

template <class Keyframe> std::vector<double> times(const std::vector<Keyframe>& keys) {
    std::vector<double> out;
    for (const auto& k : keys)
        out.push_back(k.time);
    return out;
}

} // namespace cutova::builders
