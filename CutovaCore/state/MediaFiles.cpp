/*
 * Decides which media URLs and references are acceptable; the path check comes first in both other
 * tests, so a refused URL is never looked up on disk.
 */
#include "state/MediaFiles.h"

#include "foundation/FileUrl.h"
#include "foundation/Files.h"

#include <QFileInfo>

#include <cmath>

namespace cutova {

std::optional<QString> acceptableMediaPath(const QUrl& url) {
    if (url.scheme() != QLatin1String("file") || !url.host().isEmpty()) return std::nullopt;
    auto path = filePath(url);
    if (!path || path->contains(QChar(0))) return std::nullopt;
    return path;
}

bool isReadableMediaFile(const QUrl& url) {
    const auto path = acceptableMediaPath(url);
    if (!path) return false;
    const QFileInfo info(*path);
    return info.isFile() && isReadableFile(*path);
}

bool isUsableMediaReference(const MediaReference& reference) {
    // A duration of 0 passes; -1, NaN and infinity do not.
    return acceptableMediaPath(reference.url) && std::isfinite(reference.duration) && reference.duration >= 0;
}

} // namespace cutova
