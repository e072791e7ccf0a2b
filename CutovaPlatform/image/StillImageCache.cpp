#include "image/StillImageCache.h"

#include "image/ImageFile.h"

#include <QFileInfo>

namespace cutova {

StillImageCache& StillImageCache::shared() {
    static StillImageCache cache;
    return cache;
}

Image StillImageCache::image(const QString& path) {
    const QFileInfo info(path);
    const bool present = info.exists() && info.isFile();
    const int64_t size = present ? info.size() : 0;
    const QDateTime modified = present ? info.lastModified() : QDateTime();
    {
        const std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->path != path) continue;
            if (present && it->size == size && it->modified == modified) {
                ++hits_;
                entries_.splice(entries_.begin(), entries_, it);
                return it->image;
            }
            // The file changed or went away: the picture we hold is no longer the file's.
            bytes_ -= it->bytes;
            entries_.erase(it);
            break;
        }
        ++misses_;
    }
    if (!present) return {};
    const QImage picture = readImageFile(path);
    if (picture.isNull()) return {};
    Entry entry{path, size, modified, Image::fromFrame(picture), int64_t(picture.sizeInBytes())};
    const Image result = entry.image;
    const std::lock_guard lock(mutex_);
    if (entry.bytes > byteLimit_) return result; // drawn, but never kept
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->path != path) continue;
        // Another thread decoded the same file meanwhile; keep one copy.
        bytes_ -= it->bytes;
        entries_.erase(it);
        break;
    }
    bytes_ += entry.bytes;
    entries_.push_front(std::move(entry));
    while (bytes_ > byteLimit_ && !entries_.empty()) {
        bytes_ -= entries_.back().bytes;
        entries_.pop_back();
    }
    return result;
}

int64_t StillImageCache::hits() const {
    const std::lock_guard lock(mutex_);
    return hits_;
}

int64_t StillImageCache::misses() const {
    const std::lock_guard lock(mutex_);
    return misses_;
}

int64_t StillImageCache::bytes() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
}

void StillImageCache::clear() {
    const std::lock_guard lock(mutex_);
    entries_.clear();
    bytes_ = 0;
}

} // namespace cutova
