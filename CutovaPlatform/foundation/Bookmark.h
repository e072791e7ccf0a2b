// Bookmarks: opaque bytes that find a media file again after a restart, stored per media
// reference in the project document.
//
// A bookmark is a small versioned record of the file's absolute path and identity (device, inode,
// size, modification time). Resolving trusts nothing in it beyond that: only an absolute path to a
// regular file is ever returned, never a folder, device, socket or fifo, because project files
// come from outside and the result is handed to the media decoders.
//
//   same path, same identity                 → that path, not stale
//   same path, a different regular file      → that path, stale (renew the bookmark)
//   path gone, same identity in the folder   → the renamed file, stale
//   anything else                            → an error
//
// There is no sandbox on this platform, so starting and stopping access only keep the books
// (`SecurityScope`), which callers and tests can observe. Functions are pure; any thread.
#pragma once

#include "Result.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QUrl>

namespace cutova {

struct ResolvedBookmark {
    QUrl url;
    bool isStale = false;
    bool operator==(const ResolvedBookmark&) const = default;
};

// A bookmark of a `file:` URL to an existing regular file (a symlink to one is followed).
Result<QByteArray> createBookmark(const QUrl& url);

// Finds the file again as described above. Bytes this build did not write, or of another version,
// are an error.
Result<ResolvedBookmark> resolveBookmark(const QByteArray& bookmark);

// Bookkeeping of started access: counts per URL, thread-safe.
class SecurityScope {
public:
    static SecurityScope& shared();

    // Always granted here; counted so every start can be matched by a stop.
    bool startAccessing(const QUrl& url);
    // Ends one start of `url`; extra stops are ignored.
    void stopAccessing(const QUrl& url);

    int accessCount(const QUrl& url) const;
    int totalAccessCount() const;

private:
    mutable QMutex mutex_;
    QHash<QUrl, int> counts_;
};

} // namespace cutova
