// The project cards' pictures, decoded once and kept by file path together with the file's size and
// modification time: a card built again (scrolled back into view, or after a search) takes the
// picture from here, and a thumbnail rewritten since is read afresh. Pictures are decoded at the
// size a card shows them, not at the file's size, and the cache holds a bounded number of bytes,
// dropping the least recently used. Main thread only.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <list>
#include <unordered_map>

namespace cutova {

class ProjectThumbnailCache {
  public:
    explicit ProjectThumbnailCache(std::int64_t capacityBytes = 48ll << 20);

    // The one the start screen's cards share.
    static ProjectThumbnailCache& shared();

    // The picture in the file, scaled (keeping its shape) to cover `cover` at least, never
    // enlarged; a null image when the file is missing or not a readable picture.
    QImage image(const QString& path, QSize cover);

    std::int64_t bytesHeld() const { return bytes_; }
    // Files decoded since the cache was made or cleared.
    std::size_t decodeCount() const { return decodes_; }
    void clear();

  private:
    struct Entry {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        QSize cover;
        QImage image;
    };
    void evict();

    std::int64_t capacity_;
    std::int64_t bytes_ = 0;
    std::size_t decodes_ = 0;
    std::list<Entry> entries_; // most recently used first
    std::unordered_map<QString, std::list<Entry>::iterator> byPath_;
};

} // namespace cutova
