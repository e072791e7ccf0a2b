// The recording service's private temporary folder and its clean-up.
#include "recording/RecordingService.h"

#include "foundation/Paths.h"
#include "foundation/Uuid.h"
#include "media/MediaProbe.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cutova {

namespace {

// Creates `path` as a 0700 folder of this user, or accepts it when it already is one. Refuses a
// symlink, a folder of another user and anything that is not a folder.
} // namespace

bool ensurePrivateRecordingFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false; // a symlink (ELOOP) or not a folder
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
                      ((st.st_mode & 0777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ours;
}

namespace {

// On disk, in the cache folder: the runtime folder is a RAM filesystem, often smaller than one
// recording, and a recording cut short by a crash must outlive a reboot to be offered again.
QString recordingsRoot() {
    const QString base = cachesDirectory();
    QDir().mkpath(base);
    return base + QStringLiteral("/CutovaRecordings");
}

struct InstanceFolder {
    QString root;
    QString path;
    bool usable = false;
    int lockFd = -1; // held while the process lives: marks the folder as in use
};

const InstanceFolder& instanceFolder() {
    static const InstanceFolder folder = [] {
        InstanceFolder f;
        f.root = recordingsRoot();
        f.path = f.root + QStringLiteral("/instance-") + uuidString(makeUuid());
        if (!ensurePrivateRecordingFolder(f.root) || !ensurePrivateRecordingFolder(f.path)) return f;
        f.lockFd = ::open(QFile::encodeName(f.path + QStringLiteral("/.lock")).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        f.usable = f.lockFd >= 0 && ::flock(f.lockFd, LOCK_EX | LOCK_NB) == 0;
        return f;
    }();
    return folder;
}

// Whether another live instance holds the folder's lock. A folder without a readable lock file
// is a leftover.
bool folderIsLive(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/.lock")).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool live = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return live;
}

// Removes an entry without following symlinks: a link is removed itself, never its target.
void removeEntry(const QFileInfo& entry) {
    if (entry.isSymLink() || !entry.isDir())
        QFile::remove(entry.absoluteFilePath());
    else
        QDir(entry.absoluteFilePath()).removeRecursively();
}

// A writer's temporary file: its fragmented file while it records (".screen_X.mov.0123abcd.part")
// or the plain copy it makes of it when finishing (the same name + ".whole").
const QRegularExpression& unfinishedRecordingName() {
    static const QRegularExpression unfinished(QStringLiteral("^\\.(.+)\\.[0-9a-f]{8}\\.part(\\.whole)?$"));
    return unfinished;
}

// The name under which a file of a recordings folder is kept for review: a writer's temporary file
// gives the recording it would have become (".screen_X.mov.0123abcd.part" → "screen_X.mov"), a
// finished recording ("camera_<UUID>.mov") its own name; empty for any other file.
QString recordingNameToKeep(const QString& fileName) {
    const QRegularExpression& unfinished = unfinishedRecordingName();
    static const QRegularExpression finished(
        QStringLiteral("^(screen|camera|audio)_[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}\\.(mov|m4a)$"));
    if (const QRegularExpressionMatch match = unfinished.match(fileName); match.hasMatch()) return match.captured(1);
    return finished.match(fileName).hasMatch() ? fileName : QString();
}

// Moves a recording nobody decided on into `folder` when it plays: what a writer wrote up to a
// crash, or a finished recording neither added nor discarded. True when it was kept.
bool keepRecordingFile(const QFileInfo& file, const QString& folder) {
    const QString name = recordingNameToKeep(file.fileName());
    if (name.isEmpty() || file.isSymLink() || !file.isFile() || file.size() == 0) return false;
    const auto probe = probeMedia(QUrl::fromLocalFile(file.absoluteFilePath()));
    if (!probe || probe.value()->streams.empty() || !probe.value()->duration.isNumeric() ||
        probe.value()->duration.seconds() <= 0)
        return false;
    if (!ensurePrivateRecordingFolder(folder)) return false;
    const QString target = folder + QLatin1Char('/') + name;
    // link() never replaces a file already there; the name is a fresh identifier anyway.
    if (::link(QFile::encodeName(file.absoluteFilePath()).constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    QFile::remove(file.absoluteFilePath());
    return true;
}

} // namespace

QString RecordingService::recordingsTemporaryDirectory() { return instanceFolder().path; }

QString RecordingService::recoveredRecordingsDirectory() {
    return QFileInfo(instanceFolder().root).absoluteFilePath() + QStringLiteral("/recovered");
}

QString RecordingService::stoppedAtQuitRecordingsDirectory() {
    return QFileInfo(instanceFolder().root).absoluteFilePath() + QStringLiteral("/stopped");
}

QStringList RecordingService::recoveredRecordings() {
    QFileInfoList files;
    for (const QString& folder : {recoveredRecordingsDirectory(), stoppedAtQuitRecordingsDirectory()})
        files += QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks);
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() < b.lastModified();
    });
    QStringList out;
    for (const QFileInfo& file : files) out << file.absoluteFilePath();
    return out;
}

std::optional<QString> RecordingService::keepCompletedRecordingAtQuit() {
    const RecordingState& current = state.get();
    if (current.kind != RecordingState::Kind::completed || !current.url.isLocalFile()) return std::nullopt;
    const QFileInfo file(current.url.toLocalFile());
    // Only this run's own recordings move; one offered from the recovered folder stays there.
    if (file.absolutePath() != QFileInfo(recordingsTemporaryDirectory()).absoluteFilePath() || !file.isFile())
        return std::nullopt;
    const QString folder = stoppedAtQuitRecordingsDirectory();
    if (!ensurePrivateRecordingFolder(folder)) return std::nullopt;
    const QString target = folder + QLatin1Char('/') + file.fileName();
    if (!QFile::rename(file.absoluteFilePath(), target)) return std::nullopt;
    state = RecordingState::completed(QUrl::fromLocalFile(target), keptAtQuitNotice());
    return target;
}

void RecordingService::cleanupTemporaryRecordings(const std::function<bool(const QString& path)>& isReferenced) {
    static const Logger log(QStringLiteral("RecordingService"));
    const InstanceFolder& own = instanceFolder();
    if (!own.usable) return; // the folder was refused: nothing of ours is there
    const QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    const auto referenced = [&isReferenced](const QFileInfo& entry) {
        return isReferenced && !entry.isSymLink() && entry.isFile() && isReferenced(entry.absoluteFilePath());
    };
    long listed = 0;
    // At termination, a writer of this run may still be finishing a recording the quit could wait
    // for no longer: it renames its file, or copies it to a plain one, while this runs. A file
    // gone since it was listed sends the folder round again, to find it under its new name; a
    // writer's file that cannot be kept yet (a copy half written) is left for the next launch,
    // which sees it once its writer has ended.
    QSet<QString> handled;
    for (int round = 0; round < 4; ++round) {
        bool renamed = false;
        for (const QFileInfo& entry : QDir(own.path).entryInfoList(filters)) {
            if (entry.fileName() == QLatin1String(".lock") || handled.contains(entry.fileName())) continue;
            handled.insert(entry.fileName());
            ++listed;
            if (referenced(entry)) continue;
            if (keepRecordingFile(entry, recoveredRecordingsDirectory())) {
                log.info("Kept an unfinished recording for review: %s", entry.fileName());
                continue;
            }
            if (!QFileInfo::exists(entry.absoluteFilePath())) {
                renamed = true;
                continue;
            }
            if (unfinishedRecordingName().match(entry.fileName()).hasMatch()) continue;
            removeEntry(entry);
        }
        if (!renamed) break;
    }
    // Folders of instances that have ended; a live instance keeps its lock and its files.
    for (const QFileInfo& entry : QDir(own.root).entryInfoList(filters)) {
        if (entry.absoluteFilePath() == QFileInfo(own.path).absoluteFilePath()) continue;
        if (!entry.fileName().startsWith(QLatin1String("instance-"))) continue; // "recovered" stays
        if (entry.isSymLink()) {
            QFile::remove(entry.absoluteFilePath());
            continue;
        }
        if (!entry.isDir() || folderIsLive(entry.absoluteFilePath())) continue;
        bool keptAny = false;
        for (const QFileInfo& file : QDir(entry.absoluteFilePath()).entryInfoList(filters)) {
            if (file.fileName() == QLatin1String(".lock")) continue;
            ++listed;
            if (referenced(file)) {
                keptAny = true;
                continue;
            }
            // A recording its run could not finish, or finished and never decided on, is offered
            // again rather than lost.
            if (keepRecordingFile(file, recoveredRecordingsDirectory())) {
                log.info("Kept an interrupted recording for review: %s", file.fileName());
                continue;
            }
            removeEntry(file);
        }
        if (!keptAny) removeEntry(entry);
    }
    log.info("Cleaned up %ld temporary recording files", listed);
}

} // namespace cutova
