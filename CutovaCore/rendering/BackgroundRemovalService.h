// BackgroundRemovalService: a grey mask of the people in a frame, at the frame's size with a
// softened edge, for the background-removal effect. The people are found by a PersonSegmenter
// (an OpenCV one in the application, a scripted one in tests). When the segmenter finds no one,
// the last mask made for the same media file and frame size stands in, so a clip whose person
// is briefly missed does not flicker; masks are never shared between media files. Any render
// thread; the fallback store has its own lock, never held while segmenting or rendering.
#pragma once

#include "image/Image.h"
#include "vision/PersonSegmentation.h"

#include <QUrl>

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace cutova {

class BackgroundRemovalService {
  public:
    // `preview` segments at the balanced level, `exporting` at the accurate one.
    enum class Quality { preview, exporting };

    explicit BackgroundRemovalService(std::shared_ptr<PersonSegmenter> segmenter);

    // The mask over (0, 0, W, H) of the frame's extent, blurred by `edgeSoftness` pixels when
    // above 0, or none: an empty or unbounded frame, a segmenter error, or no one found and no
    // earlier mask of this media file at this extent (no media URL, no fallback).
    std::optional<Image> personMask(const Image& frame, Quality quality, double edgeSoftness,
                                    const std::optional<QUrl>& mediaURL = std::nullopt);

    // Masks kept for the fallback: one per (media file, extent), the most recent few.
    static constexpr size_t kFallbackEntries = 16;

  private:
    struct Fallback {
        QUrl url;
        ImageRect extent;
        Image mask;
    };
    std::shared_ptr<PersonSegmenter> segmenter_;
    std::mutex mutex_;
    std::list<Fallback> fallbacks_;
};

} // namespace cutova
