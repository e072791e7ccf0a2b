/*
 * Answers each request for a thumbnail from memory when the file's size, modification time and
 * requested cover size still match, and otherwise decodes it again. The list holds the pictures in
 * order of use, and the map finds a path's place in that list. Both must change together with the
 * byte count, which decides when old entries go.
 */
#include "start/ProjectThumbnailCache.h"

#include <QFileInfo>
#include <QImageReader>

#include <cmath>

namespace cutova {

ProjectThumbnailCache::ProjectThumbnailCache(std::int64_t capacityBytes) : capacity_(capacityBytes) {}

ProjectThumbnailCache& ProjectThumbnailCache::shared() {
    static ProjectThumbnailCache cache;
    return cache;
}

QImage ProjectThumbnailCache::image(const QString& path, QSize cover) {
    const QFileInfo file(path);
    if (!file.isFile()) return {};
    const qint64 size = file.size();
    const QDateTime modified = file.lastModified();
    if (const auto found = byPath_.find(path); found != byPath_.end()) {
        const auto entry = found->second;
        // A card asking for another cover size also misses, so a path holds one entry at a time,
        // the latest.
        if (entry->size == size && entry->modified == modified && entry->cover == cover) {
            // Splicing moves the node without copying it, so the iterator kept in the map stays
            // valid.
            entries_.splice(entries_.begin(), entries_, entry);
            return entry->image;
        }
        bytes_ -= entry->image.sizeInBytes();
        entries_.erase(entry);
        byPath_.erase(found);
    }

    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Decoded straight at the size shown: a JPEG decoder scales while decoding, so a large
    // thumbnail costs neither the time nor the memory of its full size.
    const QSize stored = reader.size();
    // The reader reports the size before rotation, while the cover is meant for the turned
    // picture, so quarter-turned files skip the scaled decode.
    if (stored.isValid() && cover.isValid() && !reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) {
        // The larger ratio wins so both sides cover: 4000 by 3000 for 240 by 135 gives max(0.06,
        // 0.045), hence 240 by 180.
        const double scale = std::max(double(cover.width()) / stored.width(), double(cover.height()) / stored.height());
        if (scale < 1.0)
            reader.setScaledSize(QSize(std::max(1, int(std::ceil(stored.width() * scale))),
                                       std::max(1, int(std::ceil(stored.height() * scale)))));
    }
    QImage picture = reader.read();
    ++decodes_;
    // A failed read counts as a decode but is not stored, so the next request tries the file
    // again.
    if (picture.isNull()) return {};
    entries_.push_front(Entry{path, size, modified, cover, picture});
    byPath_[path] = entries_.begin();
    bytes_ += picture.sizeInBytes();
    evict();
    return picture;
}

void ProjectThumbnailCache::evict() {
    // The newest entry stays even when it alone is larger than the budget.
    while (bytes_ > capacity_ && entries_.size() > 1) {
        // The size and path are read from the last entry, so the entry itself must go last.
        bytes_ -= entries_.back().image.sizeInBytes();
        byPath_.erase(entries_.back().path);
        entries_.pop_back();
    }
}

void ProjectThumbnailCache::clear() {
    entries_.clear();
    byPath_.clear();
    bytes_ = 0;
    decodes_ = 0;
}

} // namespace cutova
