/*
 * Reads, writes, copies, removes and lists files, turning failures into errors with a kind, a path
 * and a sentence for the user. Both ways of writing fill a hidden temporary file beside the
 * target, flush it to disk and only then rename it into place. copyFile goes through readFile and
 * writeFileAtomically and so holds the whole file in memory, while copyFileReplacing streams in
 * blocks. The listing functions report no errors of their own: they return an empty list or
 * nullopt.
 */
#include "Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace cutova {

namespace {
Error fileError(const char* kind, const QString& path, const QString& message) {
    return Error{QString::fromLatin1(kind), path, message};
}

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }
} // namespace

// The phrases start in lower case and have no full stop because the save error puts them after a
// colon and adds the stop itself.
QString fileSystemCause(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT: return QStringLiteral("the disk is full");
    case EROFS: return QStringLiteral("the disk is read-only");
    case EACCES:
    case EPERM: return QStringLiteral("permission was denied");
    // Worded for a writer, which creates its file: there a missing entry means the folder, not the
    // file.
    case ENOENT: return QStringLiteral("its folder no longer exists");
    case EIO: return QStringLiteral("the disk reported an input/output error");
    default: return QString::fromLocal8Bit(std::strerror(error));
    }
}

Result<void> writeFileAtomically(const QString& path, const QByteArray& data) {
    // A null date is invalid, so the step that sets the time is skipped and the file keeps the
    // time of its writing.
    return writeFileAtomically(path, data, QDateTime());
}

Result<void> writeFileAtomically(const QString& path, const QByteArray& data, const QDateTime& modified) {
    // Written with the system calls themselves rather than a buffered file class, so that the
    // cause of a failure (a full disk shows only at the flush) reaches the caller as it was.
    auto failure = [&](int error) {
        // The cause goes into the error twice, inside the sentence and on its own, so callers can
        // word their own message around it.
        const QString cause = fileSystemCause(error);
        return Failure{Error{QStringLiteral("fileWrite"), path,
                             QStringLiteral("Could not save “%1”: %2.").arg(fileName(path), cause), cause}};
    };
    // Checked before anything is created; the rename would fail on a folder too, but only after
    // all the data had been written.
    if (QFileInfo(path).isDir()) {
        const QString cause = QStringLiteral("a folder has that name");
        return Failure{Error{QStringLiteral("fileWrite"), path,
                             QStringLiteral("Could not save “%1”: %2.").arg(fileName(path), cause), cause}};
    }
    const QByteArray target = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    // A unique hidden name in the target's folder, so the rename stays on one file system.
    const int slash = target.lastIndexOf('/');
    // "/a/b.txt" gives "/a/.b.txt.XXXXXX"; mkstemp replaces the six X's in this buffer, so the
    // later unlink and rename must use the same buffer.
    QByteArray temporary = target.left(slash + 1) + '.' + target.mid(slash + 1) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return failure(errno);
    // For failures while the descriptor is open. The error number is taken by value before close
    // and unlink run, since either may change errno.
    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return failure(error);
    };
    // write may take fewer bytes than it was offered, so the loop carries on from where it
    // stopped. Empty data skips the loop and produces an empty file.
    for (qsizetype written = 0; written < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        // Interrupted by a signal before any byte was written, so the same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno; it is reported as a full disk so that the loop cannot spin
        // without progress.
        if (n <= 0) return abandon(n < 0 ? errno : ENOSPC);
        written += n;
    }
    // Readable as the file it replaces was (or as the process's umask says for a new one).
    struct stat existing {};
    // mkstemp creates its file with mode 0600, so without this step a saved file would become
    // private to its owner.
    if (::stat(target.constData(), &existing) == 0) {
        ::fchmod(fd, existing.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    // Must come after the last write, because each write sets the modification time anew.
    if (modified.isValid()) {
        const qint64 ms = modified.toMSecsSinceEpoch();
        // The first entry leaves the access time alone, the second is the modification time: 1500
        // ms becomes 1 s and 500000000 ns.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
        if (::futimens(fd, times) != 0) return abandon(errno);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on a file whose contents were never stored.
    if (::fsync(fd) != 0) return abandon(errno);
    // A failed close still gives up the descriptor on Linux, so this path does not go through
    // abandon, which would close it a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failure(error);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failure(error);
    }
    return {};
}

Result<QByteArray> readFile(const QString& path) {
    const QFileInfo info(path);
    // exists() follows symlinks, so a link whose target is gone is reported as missing.
    if (!info.exists())
        return Failure{fileError("fileNotFound", path, QStringLiteral("The file “%1” doesn’t exist.").arg(fileName(path)))};
    if (info.isDir())
        return Failure{fileError("fileRead", path, QStringLiteral("“%1” is a folder, not a file.").arg(fileName(path)))};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{fileError("fileRead", path,
                                 QStringLiteral("The file “%1” couldn’t be opened: %2").arg(fileName(path), file.errorString()))};
    QByteArray data = file.readAll();
    // readAll returns whatever it got before an error, so only this check tells a partial read
    // from a complete one.
    if (file.error() != QFileDevice::NoError)
        return Failure{fileError("fileRead", path,
                                 QStringLiteral("The file “%1” couldn’t be read: %2").arg(fileName(path), file.errorString()))};
    return data;
}

Result<void> copyFile(const QString& from, const QString& to) {
    // writeFileAtomically replaces what it finds, so the refusal to overwrite has to be made here.
    if (QFileInfo::exists(to))
        return Failure{fileError("fileCopy", to, QStringLiteral("Could not copy to “%1” because an item with that name already exists.")
                                                     .arg(fileName(to)))};
    // isFile also turns away folders, devices and fifos, whereas readFile itself refuses only
    // folders.
    if (!QFileInfo(from).isFile())
        return Failure{fileError("fileNotFound", from, QStringLiteral("The file “%1” doesn’t exist.").arg(fileName(from)))};
    auto data = readFile(from);
    if (!data) return Failure{data.error()};
    return writeFileAtomically(to, data.value());
}

// Every return before the rename succeeds leaves the temporary file to QTemporaryFile's
// destructor, which deletes it, so the error paths need no clean-up of their own.
Result<void> copyFileReplacing(const QString& from, const QString& to) {
    if (!QFileInfo(from).isFile())
        return Failure{fileError("fileNotFound", from, QStringLiteral("The file “%1” doesn’t exist.").arg(fileName(from)))};
    if (QFileInfo(to).isDir())
        return Failure{fileError("fileCopy", to, QStringLiteral("Could not copy to “%1”: a folder has that name.").arg(fileName(to)))};
    // A unique hidden name in the target's folder, so the rename stays on one file system.
    QTemporaryFile temporary(QFileInfo(to).absolutePath() + QStringLiteral("/.") + fileName(to) + QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        return Failure{fileError("fileCopy", to, QStringLiteral("Could not copy to “%1”: %2").arg(fileName(to), temporary.errorString()))};
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return Failure{fileError("fileRead", from,
                                 QStringLiteral("The file “%1” couldn’t be opened: %2").arg(fileName(from), source.errorString()))};
    // One block of 1 MiB is reused for the whole copy, so memory use does not grow with the file.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        // A negative count is an error and 0 is the end of the file; a short read is simply
        // written as it is.
        const qint64 read = source.read(block.data(), block.size());
        if (read < 0)
            return Failure{fileError("fileRead", from,
                                     QStringLiteral("The file “%1” couldn’t be read: %2").arg(fileName(from), source.errorString()))};
        if (read == 0) break;
        if (temporary.write(block.constData(), read) != read)
            return Failure{fileError("fileCopy", to, QStringLiteral("Could not copy to “%1”: %2").arg(fileName(to), temporary.errorString()))};
    }
    // Two steps in this order: flush hands Qt's own buffer to the system, then fsync sends the
    // system's copy to the disk.
    if (!temporary.flush() || ::fsync(temporary.handle()) != 0)
        return Failure{fileError("fileCopy", to, QStringLiteral("Could not copy to “%1”: %2").arg(fileName(to), temporary.errorString()))};
    // The copy takes the source's permissions, unlike writeFileAtomically, which keeps those of
    // the file it replaces.
    temporary.setPermissions(source.permissions());
    // The system's rename is used because Qt's refuses to replace an existing file.
    if (::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(to).constData()) != 0)
        return Failure{fileError("fileCopy", to,
                                 QStringLiteral("Could not copy to “%1”: %2").arg(fileName(to), QString::fromLocal8Bit(std::strerror(errno))))};
    temporary.setAutoRemove(false); // it is the target now
    return {};
}

Result<void> removeFile(const QString& path) {
    const QFileInfo info(path);
    // A dangling symlink does not "exist" when followed, yet it can be removed, hence the second
    // test.
    if (!info.exists() && !info.isSymLink())
        return Failure{fileError("fileNotFound", path, QStringLiteral("The file “%1” doesn’t exist.").arg(fileName(path)))};
    QFile file(path);
    if (!file.remove())
        return Failure{fileError("fileRemove", path,
                                 QStringLiteral("The file “%1” couldn’t be removed: %2").arg(fileName(path), file.errorString()))};
    return {};
}

bool fileExists(const QString& path) { return QFileInfo::exists(path); }

bool isReadableFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    return !native.isEmpty() && ::access(native.constData(), R_OK) == 0;
}

std::vector<DirectoryEntry> listDirectory(const QString& path) {
    std::vector<DirectoryEntry> out;
    const QDir dir(path);
    if (!dir.exists()) return out;
    // Without the System flag, dangling links, fifos, sockets and devices would be left out. The
    // Hidden flag is absent, which is what drops dot files.
    const auto infos = dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    out.reserve(infos.size());
    // filePath() builds on the folder as it was given, so a relative folder yields relative
    // entries.
    for (const QFileInfo& info : infos) out.push_back({info.filePath(), info.lastModified().toUTC()});
    return out;
}

namespace {
void enumerateInto(const QString& folder, std::vector<QString>& out) {
    const QDir dir(folder);
    const auto infos = dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& info : infos) {
        // The folder goes in before its contents, so a parent precedes its children in the list.
        out.push_back(info.filePath());
        // isDir() is true for a link to a folder; following one that points to an ancestor would
        // recurse in a circle.
        if (info.isDir() && !info.isSymLink()) enumerateInto(info.filePath(), out);
    }
}
} // namespace

std::optional<std::vector<QString>> enumerateDirectory(const QString& root) {
    const QFileInfo info(root);
    // Only the root can make the result nullopt; a folder further down that cannot be listed just
    // contributes no children.
    if (!info.isDir() || !info.isReadable()) return std::nullopt;
    std::vector<QString> out;
    enumerateInto(root, out);
    return out;
}

int fileNameByteLimit(const QString& folder) {
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    // pathconf gives -1 on an error or when there is no limit. That, 0 and values of 4096 or more
    // all become 255.
    return limit > 0 && limit < 4096 ? int(limit) : 255;
}

QString truncatedToBytes(const QString& text, int bytes) {
    QString out = text;
    // The size is measured in encoded bytes but cut in UTF-16 units, so it is encoded again after
    // each cut. A limit of 0 or less ends with the empty text.
    while (!out.isEmpty() && QFile::encodeName(out).size() > bytes) {
        out.chop(1);
        // The unit just cut may have been the second half of a pair. With "ab😀" and a limit of 5,
        // the 6 bytes are too many, both halves go, and "ab" remains.
        if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
    }
    return out;
}

} // namespace cutova
