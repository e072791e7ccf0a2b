/*
 * Keeps decoded pictures in memory by path and bound, and uses the file's size and modification
 * time to notice that an entry is stale. lookup searches the list under the mutex but decodes
 * outside it, so a slow file does not hold up other threads; image and picture hand out what it
 * found. The list runs from most to least recently used and is trimmed from the back.
 */
#include "image/StillImageCache.h"

#include "image/ImageFile.h"

#include <QFileInfo>

namespace cutova {

namespace {

// What an entry costs besides its pixels; also what a remembered failure costs, so that failures
// leave the cache like pictures do.
constexpr int64_t kEntryOverhead = 1024;

} // namespace

StillImageCache& StillImageCache::shared() {
    static StillImageCache cache;
    return cache;
}

const StillImageCache::Entry* StillImageCache::lookup(const QString& path, QSize bound, Entry& found) {
    // All unusable bounds become one key, so they share an entry.
    if (!bound.isValid() || bound.isEmpty()) bound = QSize();
    const QFileInfo info(path);
    const bool present = info.exists() && info.isFile();
    const int64_t size = present ? info.size() : 0;
    const QDateTime modified = present ? info.lastModified() : QDateTime();
    {
        const std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->path != path) {
                ++it;
                continue;
            }
            if (present && it->size == size && it->modified == modified) {
                if (it->bound == bound) {
                    ++hits_;
                    entries_.splice(entries_.begin(), entries_, it);
                    // Copied while locked, since another thread may evict the entry as soon as the
                    // mutex is free.
                    found = *it;
                    return &found;
                }
                ++it;
                continue;
            }
            // The file changed or went away: the pictures we hold are no longer the file's.
            bytes_ -= it->bytes;
            it = entries_.erase(it);
        }
        ++misses_;
    }
    if (!present) return nullptr;
    // The size and time were read before decoding, so if the file is rewritten meanwhile, the
    // entry carries the old stamp and a later lookup drops it.
    Entry entry{path, bound, size, modified, readImageFile(path, bound), {}, kEntryOverhead};
    if (!entry.picture.isNull()) {
        entry.image = Image::fromFrame(entry.picture);
        entry.bytes += int64_t(entry.picture.sizeInBytes());
    }
    found = entry;
    const std::lock_guard lock(mutex_);
    // Adding it would push out every other entry and then itself.
    if (entry.bytes > byteLimit_) return &found; // drawn, but never kept
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->path != path || it->bound != bound) continue;
        // Another thread decoded the same file meanwhile; keep one copy.
        bytes_ -= it->bytes;
        entries_.erase(it);
        break;
    }
    bytes_ += entry.bytes;
    entries_.push_front(std::move(entry));
    // The new entry fits the limit by itself, so the loop stops before reaching it at the front.
    while (bytes_ > byteLimit_ && !entries_.empty()) {
        bytes_ -= entries_.back().bytes;
        entries_.pop_back();
    }
    return &found;
}

Image StillImageCache::image(const QString& path, QSize bound) {
    Entry found;
    const Entry* entry = lookup(path, bound, found);
    return entry ? entry->image : Image();
}

QImage StillImageCache::picture(const QString& path, QSize bound) {
    Entry found;
    const Entry* entry = lookup(path, bound, found);
    return entry ? entry->picture : QImage();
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
