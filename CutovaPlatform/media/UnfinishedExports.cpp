/*
 * An export and a later clean-up communicate through a small text file and an flock on it. The
 * record object writes the file and keeps its descriptor open, since the kernel drops the lock
 * when the process ends, however it ends. The clean-up takes each record it can lock without
 * waiting, checks the named file against the recorded identity, and then deletes file and record.
 */
#include "media/UnfinishedExports.h"

#include "foundation/Files.h"
#include "foundation/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cutova {

namespace {

const QString kRecordSuffix = QStringLiteral(".record");

// "<path>\n<device>\n<inode>\n", the path in the file system's encoding.
QByteArray recordText(const QByteArray& path, const struct stat& st) {
    // The closing newline matters: the clean-up wants three of them, so a text cut off inside the
    // inode number is not taken for a whole record.
    return path + '\n' + QByteArray::number(qulonglong(st.st_dev)) + '\n' +
           QByteArray::number(qulonglong(st.st_ino)) + '\n';
}

bool writeAll(int fd, const QByteArray& data) {
    // write may take only part of the data, so the loop goes on from what was accepted; a signal
    // just repeats the call.
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

QByteArray readAll(int fd) {
    QByteArray out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // An error ends the loop like the end of the file does; the caller judges what arrived by
        // its newlines.
        if (n <= 0) break;
        out.append(buffer, n);
        if (out.size() > 64 * 1024) break; // not a record of ours
    }
    return out;
}

// Removes the recorded file when it is still the one the record names; true when removed.
bool removeRecordedFile(const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 3) return false;
    bool deviceOK = false, inodeOK = false;
    const qulonglong device = lines[1].toULongLong(&deviceOK);
    const qulonglong inode = lines[2].toULongLong(&inodeOK);
    const QByteArray& path = lines[0];
    if (!deviceOK || !inodeOK || path.isEmpty()) return false;
    const QString name = QFileInfo(QFile::decodeName(path)).fileName();
    if (!name.startsWith(QLatin1Char('.')) || !name.endsWith(QStringLiteral(".part"))) return false;
    struct stat st {};
    // lstat looks at a symbolic link itself, which then fails the regular-file test instead of
    // leading to its target.
    if (::lstat(path.constData(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return false;
    if (qulonglong(st.st_dev) != device || qulonglong(st.st_ino) != inode) return false;
    return ::unlink(path.constData()) == 0;
}

} // namespace

QString unfinishedExportsDirectory() {
    return cachesDirectory() + QStringLiteral("/Unfinished exports");
}

UnfinishedExportRecord::UnfinishedExportRecord(const QString& temporaryPath) {
    // Made absolute because the process that reads the record later may have another working
    // directory.
    const QByteArray path = QFile::encodeName(QFileInfo(temporaryPath).absoluteFilePath());
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return;
    const QString folder = unfinishedExportsDirectory();
    if (!createDirectory(folder).ok()) return;
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
        recordPath_ = QStringLiteral("%1/%2%3")
                          .arg(folder)
                          .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                          .arg(kRecordSuffix);
        // O_EXCL refuses a name already in use, so two exports never share a record; the loop then
        // tries another random name, eight at most.
        fd_ = ::open(QFile::encodeName(recordPath_).constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    }
    if (fd_ < 0) {
        recordPath_.clear();
        return;
    }
    // Held until this object ends, or the process does: the launch clean-up skips a locked record.
    if (::flock(fd_, LOCK_EX) != 0 || !writeAll(fd_, recordText(path, st))) {
        ::unlink(QFile::encodeName(recordPath_).constData());
        ::close(fd_);
        // Tells the destructor that there is nothing left to unlink or close.
        fd_ = -1;
        recordPath_.clear();
    }
}

UnfinishedExportRecord::~UnfinishedExportRecord() {
    // Without a descriptor no record was made. Otherwise the name goes before the close, so the
    // record is never listed in the folder with its lock released.
    if (fd_ < 0) return;
    ::unlink(QFile::encodeName(recordPath_).constData());
    ::close(fd_);
}

int removeUnfinishedExports() {
    const QDir folder(unfinishedExportsDirectory());
    int removed = 0;
    const QStringList records =
        folder.entryList({QLatin1Char('*') + kRecordSuffix}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& record : records) {
        const QByteArray recordPath = QFile::encodeName(folder.filePath(record));
        const int fd = ::open(recordPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) { // its export is still running
            ::close(fd);
            continue;
        }
        const QByteArray text = readAll(fd);
        // A record still being written has no lines yet; one that never got them is old.
        const bool complete = text.count('\n') >= 3;
        // A new record exists for a moment before its owner locks and fills it, so an incomplete
        // one is left alone until it is over an hour old.
        const bool stale = QFileInfo(QFile::decodeName(recordPath)).lastModified().secsTo(
                               QDateTime::currentDateTimeUtc()) > 3600;
        if (complete) removed += removeRecordedFile(text) ? 1 : 0;
        // A complete record goes even if its file was not removed, for example because it was
        // already gone; only removed files are counted.
        if (complete || stale) ::unlink(recordPath.constData());
        ::close(fd);
    }
    return removed;
}

} // namespace cutova
