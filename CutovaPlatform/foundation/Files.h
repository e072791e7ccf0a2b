// File-system operations with readable errors: atomic writes, whole-file reads, copies, removal,
// folder listings and recursive enumeration. Every write goes to a temporary file beside the
// target and replaces it only when complete, so a failed write leaves the old file as it was.
// Synchronous, on the calling thread; any thread.
#pragma once

#include "Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace cutova {

// Writes `data` to a temporary file in the target's folder and renames it over `path`. On failure
// the previous file (if any) is untouched and no temporary file is left behind, and the error's
// `cause` says why in words ("the disk is full").
Result<void> writeFileAtomically(const QString& path, const QByteArray& data);
// The same, the file's modification time set to `modified`: the moment its contents were current,
// for writers that write them a while later, in an order of their own.
Result<void> writeFileAtomically(const QString& path, const QByteArray& data, const QDateTime& modified);

// A system error number in words a user reads after "Could not save: ".
QString fileSystemCause(int error);

// The whole file. Missing files, folders and unreadable files are errors.
Result<QByteArray> readFile(const QString& path);

// Copies a regular file to a path that must not exist yet (the copy is written atomically).
Result<void> copyFile(const QString& from, const QString& to);

// Copies a regular file over `to`, streaming it into a temporary file beside `to` and renaming
// that over the target only once the copy is complete: a failed copy leaves an earlier file at
// `to` as it was and no temporary file behind. For files too large to read whole.
Result<void> copyFileReplacing(const QString& from, const QString& to);

// Removes a file; a missing file is an error.
Result<void> removeFile(const QString& path);

// True when something exists at `path` (a symlink is followed).
bool fileExists(const QString& path);

// True when the process may read `path`; also true for readable folders.
bool isReadableFile(const QString& path);

struct DirectoryEntry {
    QString path;
    QDateTime modified; // content modification date, UTC
};

// The folder's entries (files and folders) in the file system's order, hidden ones skipped. A
// folder that cannot be listed gives an empty list.
std::vector<DirectoryEntry> listDirectory(const QString& path);

// Every entry below `root` in the file system's order, depth first: hidden entries are skipped and
// hidden folders not entered; symlinks are listed but not followed. nullopt when `root` cannot be
// opened as a folder.
std::optional<std::vector<QString>> enumerateDirectory(const QString& root);

// The longest file name, in bytes, that the folder's file system takes (255 when it does not say).
int fileNameByteLimit(const QString& folder);

// The text cut at a character boundary (never inside a surrogate pair) so that its file-name
// encoding takes at most `bytes` bytes: a name made of many multi-byte characters fits a file
// system's limit.   truncatedToBytes("日本語", 7) -> "日本" (6 bytes)
QString truncatedToBytes(const QString& text, int bytes);

} // namespace cutova
