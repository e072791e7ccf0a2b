// The steps the video and audio track builders share for one clip: its media as a builder needs
// it (the file's duration and first video and audio tracks, read from the build's probes) and the
// entries of a placed clip. Internal to the track builders; main thread.
#pragma once

#include "composition/BuildMedia.h"
#include "composition/TrackBuilders.h"
#include "model/Clip.h"

#include <QTransform>

#include <optional>

namespace cutova {

struct ClipMedia {
    double assetDuration = 0; // seconds
    std::optional<AssetTrack> video;
    std::optional<AssetTrack> audio;
};

// The file's duration, then (when `withVideo`) its video tracks, then (when `withAudio`) its audio
// tracks; none when any of these reads fails, which leaves the clip out. `sourceOK` is asked with
// the duration before any track list is read, so a clip with nothing to play fails early.
template <class SourceCheck>
std::optional<ClipMedia> loadClipMedia(const Clip& clip, const BuildMedia& media, bool withVideo,
                                       bool withAudio, SourceCheck&& sourceOK) {
    const QUrl& url = clip.mediaReference.url;
    auto duration = media.duration(url);
    if (!duration) return std::nullopt;
    ClipMedia out;
    out.assetDuration = duration.value().seconds();
    if (!sourceOK(out.assetDuration)) return std::nullopt;
    if (withVideo) {
        auto tracks = media.tracks(url, TrackMediaType::video);
        if (!tracks) return std::nullopt;
        if (!tracks.value().empty()) out.video = tracks.value().front();
    }
    if (withAudio) {
        auto tracks = media.tracks(url, TrackMediaType::audio);
        if (!tracks) return std::nullopt;
        if (!tracks.value().empty()) out.audio = tracks.value().front();
    }
    return out;
}

// A speed the builders can divide by: a non-positive or NaN one (only code can store it) counts
// as the nearest allowed speed.
inline double divisibleSpeed(double speed) {
    return speed > 0 ? speed : clampedSpeed(speed);
}

// Lays a still image over `range`: an empty range that the renderer fills from the file, with the
// clip's segment (no transform), image and effect entries.
void placeStill(const Clip& clip, const TimeRange& range, CompositionTrack& track, BlendMode blendMode,
                int64_t trackOrder, VideoTrackBuildResult& result);

// Records a clip placed on `track` over `range`: its segment (with the transform and, for codecs
// without alpha, the picture size of its video source) and, with enabled effects, its effect
// entry.
void recordPlaced(const Clip& clip, const TimeRange& range, const CompositionTrack& track,
                  BlendMode blendMode, int64_t trackOrder, const std::optional<AssetTrack>& video,
                  VideoTrackBuildResult& result);

} // namespace cutova
