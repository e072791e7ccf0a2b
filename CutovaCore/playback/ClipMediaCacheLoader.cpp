/*
 * Turns a clip into requests to the thumbnail and waveform services: how many frames or peaks to
 * make, and from which stretch of the file. The thumbnail calls all end in filmstripWhileWanted,
 * and countForLength sets the counts that come from the clip's length.
 */
#include "playback/ClipMediaCacheLoader.h"

#include "timeline/ClipMediaMapping.h"

#include <cmath>

namespace cutova {

ClipMediaCacheLoader& ClipMediaCacheLoader::shared() {
    static ClipMediaCacheLoader loader(MediaThumbnailService::shared(), WaveformService::shared());
    return loader;
}

std::optional<std::int64_t> ClipMediaCacheLoader::countForLength(double timelineLength, double perSecond,
                                                                 std::int64_t minimum) {
    const double count = timelineLength * perSecond;
    // Checked while still a double, because converting NaN or a value too large for the integer
    // type is undefined.
    if (!std::isfinite(count) || count >= 2147483648.0) return std::nullopt;
    // At 0.5 per second, 7 seconds give 3.5 and so 3 frames, while 1 second gives 0 and is raised
    // to the minimum of 1.
    return std::max(std::int64_t(count), minimum);
}

void ClipMediaCacheLoader::thumbnails(const Clip& clip, std::function<void(std::vector<QImage>)> completion) {
    thumbnailsWhileWanted(clip, std::move(completion), {});
}

void ClipMediaCacheLoader::thumbnailsWhileWanted(const Clip& clip,
                                                 std::function<void(std::vector<QImage>)> completion,
                                                 std::function<bool()> wanted) {
    // A broken length asks for no frames, which the service answers with an empty strip.
    filmstripWhileWanted(clip, countForLength(clip.timelineDuration(), 0.5, 1).value_or(0), std::move(completion),
                         std::move(wanted));
}

void ClipMediaCacheLoader::filmstripWhileWanted(const Clip& clip, std::int64_t count,
                                                std::function<void(std::vector<QImage>)> completion,
                                                std::function<bool()> wanted) {
    MediaThumbnailService::RequestTerms terms;
    terms.sourceSize = MediaThumbnailService::sourceSizeOf(clip.mediaReference);
    terms.wanted = std::move(wanted);
    // A speed-ramped clip's frames are those playing at even steps of its timeline length, picked
    // through its speed curve, so that each tile of its strip shows a frame of its own.
    const double length = clip.timelineDuration();
    // For other clips times stays empty, and the request carries only the count and the stretch.
    if (clip.hasSpeedKeyframes() && count > 0 && std::isfinite(length) && length > 0) {
        terms.times.reserve(std::size_t(count));
        // A length of 8 seconds and a count of 4 give timeline offsets 0, 2, 4 and 6; the end
        // itself is not picked. Adding mediaStart makes them times in the file.
        for (std::int64_t i = 0; i < count; ++i)
            terms.times.push_back(clip.mediaStart + mediaOffsetForTimelineOffset(clip, length * double(i) / double(count)));
    }
    thumbnails_->filmstripThumbnails(clip.mediaReference.url, count, clip.mediaDuration, clip.mediaStart,
                                     std::move(completion), std::move(terms));
}

void ClipMediaCacheLoader::waveform(const Clip& clip, std::function<void(std::vector<float>)> completion) {
    // A length that gives no count asks for zero peaks, below the usual minimum of 100.
    const std::int64_t count = countForLength(clip.timelineDuration(), 100, 100).value_or(0);
    waveforms_->waveformData(clip.mediaReference.url, count, clip.mediaStart, clip.mediaDuration,
                             clip.mediaReference.duration, std::move(completion));
}

} // namespace cutova
