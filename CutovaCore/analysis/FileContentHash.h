// FileContentHash: the SHA-256 of a local file's bytes, which keys the per-file analysis results.
// A hash is remembered for the file's state on disk (path, device, inode, size, modification and
// status-change times), so each version of a file is read through once: at import, or at the first
// analysis that asks. A file rewritten in place, even with its size and modification time put
// back, has a new status-change time, so it is hashed (and analysed) afresh.
//
// Thread-safe: hashing runs on the caller's thread (a worker; it reads the whole file), one file
// at a time; known() never reads the file and suits the main thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <tuple>

namespace cutova {

struct FileState {
    QString path; // absolute
    qint64 device = 0;
    qint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileState&) const = default;
    bool operator<(const FileState& o) const {
        return std::tie(path, device, inode, size, modifiedNs, changedNs) <
               std::tie(o.path, o.device, o.inode, o.size, o.modifiedNs, o.changedNs);
    }
    // The state of a local regular file now; none for anything else.
    static std::optional<FileState> of(const QUrl& url);
};

namespace FileContentHash {

// The remembered hash of the file in this state, without reading it.
std::optional<QByteArray> known(const FileState& state);
// The hash of the file in this state, reading it when it is not remembered; none when it cannot be
// read or changed while it was read.
std::optional<QByteArray> of(const FileState& state);
// The same for a URL as it is now.
std::optional<QByteArray> of(const QUrl& url);

} // namespace FileContentHash

} // namespace cutova
