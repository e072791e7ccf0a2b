// StillImageCache: decoded still pictures of image clips, kept between frames so a still on
// screen is not decoded again for every frame. A picture is decoded scaled down to the size it is
// drawn at (never larger than the bound the caller asks for), so a 12-megapixel photo in a 1080p
// render costs a 1080p picture, and a photo too large to decode whole still draws. An entry is
// keyed by the file's path, size and modification time and the bound, and every lookup checks the
// file again (one stat), so a file that is replaced is decoded afresh and a file that is deleted
// stops being drawn at once. A file that cannot be decoded is remembered as such until it
// changes, so it is not tried again on every frame. Bounded by the bytes of the decoded pictures;
// the least recently used entries leave first. Thread-safe: the compositor's render threads, the
// export and thumbnails share one cache.
#pragma once

#include "image/Image.h"

#include <QDateTime>
#include <QSize>
#include <QString>

#include <cstdint>
#include <list>
#include <mutex>

namespace cutova {

class StillImageCache {
  public:
    // Room for about twenty 1080p stills (4 bytes per pixel, decoded at the render size):
    // enough for every still that can be on screen at once and those around the playhead, small
    // beside the frame pools of a render.
    static constexpr int64_t kDefaultByteLimit = int64_t(128) << 20;

    explicit StillImageCache(int64_t byteLimit = kDefaultByteLimit) : byteLimit_(byteLimit) {}

    // The process-wide cache of the compositor, the export and thumbnails.
    static StillImageCache& shared();

    // The picture in the local file at `path` (its top row at the top, extent from (0, 0)), scaled
    // down uniformly to fit inside `bound` (an invalid bound: its own size, within the decoder's
    // byte budget); the empty image when the file is missing or is not a readable picture.
    Image image(const QString& path, QSize bound = QSize());

    // The same picture as a QImage (RGBA8888_Premultiplied); null when it cannot be read.
    QImage picture(const QString& path, QSize bound = QSize());

    // Counters for tests and measurements.
    int64_t hits() const;
    int64_t misses() const;
    int64_t bytes() const;
    void clear();

  private:
    struct Entry {
        QString path;
        QSize bound;
        int64_t size = 0;
        QDateTime modified;
        QImage picture; // null: the file could not be decoded
        Image image;
        int64_t bytes = 0;
    };
    const Entry* lookup(const QString& path, QSize bound, Entry& found);

    mutable std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first
    int64_t byteLimit_;
    int64_t bytes_ = 0;
    int64_t hits_ = 0;
    int64_t misses_ = 0;
};

} // namespace cutova
