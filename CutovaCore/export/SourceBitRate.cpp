/*
 * Averages how many encoded bits the footage spends per pixel, weighted by the seconds each clip
 * plays inside the range. The walk covers the unmuted video tracks, measures each distinct URL
 * once and keeps two running sums whose quotient is the answer.
 */
#include "export/SourceBitRate.h"

#include "media/MediaProbe.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace cutova {

namespace {

// Bits per pixel of the file's first video stream, when known.
std::optional<double> bitsPerPixel(const QUrl& url) {
    const auto probe = probeMedia(url);
    if (!probe) return std::nullopt;
    const auto videos = probe.value()->streamsOfType(TrackMediaType::video);
    if (videos.empty()) return std::nullopt;
    const MediaStreamInfo& video = *videos.front();
    const double pixelsPerSecond =
        double(video.naturalSize.width()) * double(video.naturalSize.height()) * double(video.nominalFrameRate);
    // The negated comparison rejects a NaN product as well as zero, so the division below has a
    // positive, finite divisor.
    if (video.bitRate <= 0 || !(pixelsPerSecond > 0) || !std::isfinite(pixelsPerSecond)) return std::nullopt;
    return double(video.bitRate) / pixelsPerSecond;
}

} // namespace

std::optional<double> sourceVideoBitsPerPixel(const Timeline& timeline, double start, double end) {
    std::map<QString, std::optional<double>> byFile; // a file is probed once per call
    double weighted = 0, seconds = 0;
    for (const Track& track : timeline.videoTracks) {
        if (track.isMuted) continue;
        for (const Clip& clip : track.clips) {
            if (clip.mediaReference.mediaType != MediaType::video) continue;
            // Overlap with the range: a clip over 2–8 s against a range of 5–20 s gives min(20, 8)
            // − max(5, 2) = 3 seconds.
            const double shown = std::min(end, clip.timelineEnd()) - std::max(start, clip.timelineStart);
            if (!(shown > 0)) continue;
            const QString key = clip.mediaReference.url.toString();
            auto it = byFile.find(key);
            // An empty result is stored too, so a file that could not be measured is not probed
            // again for its next clip.
            if (it == byFile.end()) it = byFile.emplace(key, bitsPerPixel(clip.mediaReference.url)).first;
            // Skipped before either sum changes; counting only the seconds would pull the average
            // towards zero.
            if (!it->second) continue;
            // With 0.2 bits for 3 s and 0.1 for 1 s, the sums reach 0.7 and 4, giving 0.175.
            weighted += *it->second * shown;
            seconds += shown;
        }
    }
    if (!(seconds > 0)) return std::nullopt;
    return weighted / seconds;
}

} // namespace cutova
