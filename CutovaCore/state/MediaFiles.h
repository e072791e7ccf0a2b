// Where a media reference may point. Project documents come from outside (imports, other
// machines, hand edits), so a media URL is only ever a `file:` URL with an absolute local path
// and no host; anything else never reaches a decoder or the file system. Pure; any thread.
#pragma once

#include "model/MediaReference.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace cutova {

// The local path of an acceptable media URL: scheme "file", no host, an absolute path without
// NUL characters. Nothing for http:, relative, or host-qualified URLs.
std::optional<QString> acceptableMediaPath(const QUrl& url);

// True when the URL is acceptable and names a regular file this process may read. Folders,
// devices, sockets and fifos count as unreadable media.
bool isReadableMediaFile(const QUrl& url);

// A reference fit to enter the library: an acceptable URL and a finite, non-negative duration.
// Anything else would either open something other than a local file or make the project
// impossible to save.
bool isUsableMediaReference(const MediaReference& reference);

} // namespace cutova
