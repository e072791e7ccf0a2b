// What the app state asks of the thumbnail service: a still of a media file, used for the
// project's thumbnail. The service (frame grabbing, its cache) belongs to playback and media
// services; the app state depends on this interface only, and writes the project thumbnail file
// through the project store.
#pragma once

#include "model/MediaReference.h"

#include <QImage>

#include <functional>
#include <utility>
#include <optional>

namespace cutova {

class ThumbnailService {
  public:
    virtual ~ThumbnailService() = default;

    // A thumbnail of the reference's file, or nothing (also while one of the same file is being
    // made). `completion` runs later on the main thread, exactly once.
    virtual void thumbnail(const MediaReference& reference,
                           std::function<void(std::optional<QImage>)> completion) = 0;
    // The same for a caller that may stop needing it (a view scrolled on): a request no longer
    // `wanted` when its turn comes is dropped, and its completion never runs.
    virtual void thumbnailWhileWanted(const MediaReference& reference,
                                      std::function<void(std::optional<QImage>)> completion,
                                      std::function<bool()> wanted) {
        (void)wanted;
        thumbnail(reference, std::move(completion));
    }
};

} // namespace cutova
