// What the app state asks of the thumbnail service: a still of a media file, used for the
// project's thumbnail. The service (frame grabbing, its cache) belongs to playback and media
// services; the app state depends on this interface only, and writes the project thumbnail file
// through the project store.
#pragma once

#include "model/MediaReference.h"

#include <QImage>

#include <functional>
#include <optional>

namespace cutova {

class ThumbnailService {
  public:
    virtual ~ThumbnailService() = default;

    // A thumbnail of the reference's file, or nothing (also while one of the same file is being
    // made). `completion` runs later on the main thread, exactly once.
    virtual void thumbnail(const MediaReference& reference,
                           std::function<void(std::optional<QImage>)> completion) = 0;
};

} // namespace cutova
