// The snapshots the offline queue keeps of its projects (see OfflineSyncQueue.h). A snapshot
// folder holds one manifest, "snapshot.json":
//
//   {"generation": 7, "files": {"<TRACK UUID>": "track_<TRACK UUID>.7.json", ...}, "project": {...}}
//
// where "project" is the project without its clips and text overlays, and each track's (text
// track's) clips are in the file the manifest names for it: the file of the generation that last
// changed them. A file, once a manifest names it, is never written again; a new generation writes
// new files and then a new manifest over the old one, so the manifest is the one switch.
#include "sync/OfflineSyncQueue.h"

#include "capture/SerialQueue.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <set>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace cutova {

namespace {

const Logger& snapshotLog() {
    static const Logger logger(QStringLiteral("OfflineSyncQueue"));
    return logger;
}

constexpr const char* manifestName = "snapshot.json";
constexpr const char* legacyManifestName = "project.json"; // the layout before generations

QString trackFileName(bool text, const Uuid& id, std::int64_t generation) {
    return QString::fromLatin1(text ? "texttrack_" : "track_") + uuidString(id) + u'.' + QString::number(generation) +
           QStringLiteral(".json");
}

// The generation in the name of a track file; none for any other name.
std::optional<std::int64_t> generationOf(const QString& name) {
    static const QRegularExpression file(QStringLiteral("^(?:text)?track_[0-9A-F-]{36}\\.(\\d{1,18})\\.json$"));
    const auto match = file.match(name);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toLongLong();
}

// A name the manifest gives a track's file must be one of that track's files, in the folder.
bool isFileOf(const QString& name, bool text, const Uuid& id) {
    return generationOf(name) && name.startsWith(QString::fromLatin1(text ? "texttrack_" : "track_") + uuidString(id) + u'.');
}

// Makes the renames into the folder as lasting as the files themselves.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

template <class T> const T* sameID(const std::vector<T>& list, const Uuid& id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T& t) { return t.id == id; });
    return it == list.end() ? nullptr : &*it;
}

const Track* trackIn(const Project& project, const Uuid& id) {
    if (const Track* t = sameID(project.timeline.videoTracks, id)) return t;
    return sameID(project.timeline.audioTracks, id);
}

} // namespace

QString OfflineSyncQueue::snapshotFolder(const Uuid& projectID) const {
    return queueDirectory_ + QStringLiteral("/snapshot_") + uuidString(projectID);
}

QString OfflineSyncQueue::snapshotPath(const Uuid& projectID) const {
    const QString folder = snapshotFolder(projectID);
    const QString manifest = folder + u'/' + QString::fromLatin1(manifestName);
    const QString legacy = folder + u'/' + QString::fromLatin1(legacyManifestName);
    return !fileExists(manifest) && fileExists(legacy) ? legacy : manifest;
}

void OfflineSyncQueue::keepSnapshot(ProjectHandOff project) {
    const Uuid id = project.id();
    bool write = false, drop = false;
    {
        const std::lock_guard lock(snapshotsMutex_);
        // The snapshot replaced may be the last hold on a whole project: it goes on the writer,
        // so the caller (the main thread) does not spend its time freeing 10,000 clips.
        if (ProjectHandOff replaced = std::exchange(snapshots_[id], project)) released_.push_back(std::move(replaced));
        if (!queueDirectory_.isEmpty()) {
            write = unwritten_.count(id) == 0; // a write already waits: it takes this newer one
            unwritten_[id] = {std::move(project), QDateTime::currentDateTimeUtc()};
        }
        // One wake of the writer for both: each wake may hand it the processor the caller had.
        drop = !released_.empty() && !std::exchange(dropScheduled_, true);
        if (write) dropScheduled_ = true;
    }
    if (write) writer_->async([this, id] {
        writeSnapshot(id);
        dropReleased();
    });
    else if (drop) writer_->async([this] { dropReleased(); });
}

void OfflineSyncQueue::dropReleased() {
    std::vector<ProjectHandOff> dropped; // freed once the lock is let go: that takes a while
    const std::lock_guard lock(snapshotsMutex_);
    dropped.swap(released_);
    dropScheduled_ = false;
}

// Writes the tracks that changed since the snapshot on the disk into files of a new generation,
// then the manifest naming every track's file. So an edit writes what it changed (a marker: the
// manifest alone), however large the project, and a snapshot cut off anywhere leaves the one
// before it whole.
void OfflineSyncQueue::writeSnapshot(const Uuid& projectID) {
    ProjectHandOff handOff;
    QDateTime keptAt;
    std::shared_ptr<const Project> project;
    {
        const std::lock_guard lock(snapshotsMutex_);
        auto it = unwritten_.find(projectID);
        if (it == unwritten_.end()) return;
        handOff = std::move(it->second.project);
        keptAt = it->second.keptAt;
        unwritten_.erase(it);
    }
    project = handOff.get();
    const QString folder = snapshotFolder(projectID);
    auto fail = [&](const QString& why) { snapshotLog().error("Failed to save the snapshot of %s: %s", uuidString(projectID), why); };
    if (auto made = createDirectory(folder); !made) return fail(made.error().message);
    const auto known = written_.find(projectID);
    const StoredSnapshot* before = known == written_.end() ? nullptr : &known->second;

    // Past every generation the folder holds, one cut off half-way included: no file of the new
    // generation is one a manifest names.
    std::int64_t generation = before ? before->generation : 0;
    if (!before) {
        if (auto bytes = readFile(folder + u'/' + QString::fromLatin1(manifestName)))
            generation = std::max<std::int64_t>(generation, parseJsonText(bytes.value()).toObject().value(QStringLiteral("generation")).toInteger());
    }
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (auto g = generationOf(name)) generation = std::max(generation, *g);
    ++generation;

    auto write = [&](const QString& name, const QByteArray& bytes, const QDateTime& modified = QDateTime()) {
        if (writeCheck_ && !writeCheck_(name)) {
            fail(QStringLiteral("Could not save “%1”: the disk is full.").arg(name));
            return false;
        }
        if (auto written = writeFileAtomically(folder + u'/' + name, bytes, modified); !written) {
            fail(written.error().message);
            return false;
        }
        return true;
    };
    Project manifest = *project;
    std::map<Uuid, QString> files;
    auto place = [&](const auto& track, const auto* old, bool text, const auto& contents) {
        if (before && old) {
            auto named = before->files.find(track.id);
            if (named != before->files.end() && contents(*old) == contents(track)) {
                files[track.id] = named->second;
                return true;
            }
        }
        auto encoded = encodeJson(contents(track));
        if (!encoded) {
            fail(encoded.error().message());
            return false;
        }
        const QString name = trackFileName(text, track.id, generation);
        if (!write(name, encoded.value())) return false;
        files[track.id] = name;
        return true;
    };
    Timeline& t = manifest.timeline;
    for (auto* list : {&t.videoTracks, &t.audioTracks})
        for (Track& track : *list) {
            if (!place(track, before ? trackIn(*before->project, track.id) : nullptr, false,
                       [](const Track& x) -> const ClipList& { return x.clips; }))
                return;
            track.clips = ClipList();
        }
    for (TextTrack& track : t.textTracks) {
        if (!place(track, before ? sameID(before->project->timeline.textTracks, track.id) : nullptr, true,
                   [](const TextTrack& x) -> const std::vector<TextOverlay>& { return x.overlays; }))
            return;
        track.overlays.clear();
    }
    auto encoded = encodeJson(manifest);
    if (!encoded) return fail(encoded.error().message());
    QJsonObject names;
    for (const auto& [id, name] : files) names[uuidString(id)] = name;
    const QByteArray bytes = QByteArrayLiteral("{\"generation\":") + QByteArray::number(qlonglong(generation)) +
                             QByteArrayLiteral(",\"files\":") + QJsonDocument(names).toJson(QJsonDocument::Compact) +
                             QByteArrayLiteral(",\"project\":") + encoded.value() + QByteArrayLiteral("}\n");
    // The track files are in the folder before the manifest that names them.
    syncFolder(folder);
    if (!write(QString::fromLatin1(manifestName), bytes, keptAt)) return;
    syncFolder(folder);
    StoredSnapshot now{std::move(project), generation, std::move(files)};
    removeUnnamedFiles(projectID, now);
    written_[projectID] = std::move(now);
}

void OfflineSyncQueue::removeUnnamedFiles(const Uuid& projectID, const StoredSnapshot& kept) const {
    const QString folder = snapshotFolder(projectID);
    std::set<QString> named{QString::fromLatin1(manifestName)};
    for (const auto& [id, name] : kept.files) named.insert(name);
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (!named.count(name)) QFile::remove(folder + u'/' + name);
}

std::optional<OfflineSyncQueue::StoredSnapshot> OfflineSyncQueue::readSnapshot(const Uuid& projectID) const {
    const QString folder = snapshotFolder(projectID);
    const QString path = folder + u'/' + QString::fromLatin1(manifestName);
    if (!fileExists(path)) return readLegacySnapshot(projectID);
    auto fail = [&](const QString& why) -> std::optional<StoredSnapshot> {
        snapshotLog().error("Failed to load the snapshot of %s: %s", uuidString(projectID), why);
        return std::nullopt;
    };
    auto bytes = readFile(path);
    if (!bytes) return fail(bytes.error().message);
    const QJsonObject root = parseJsonText(bytes.value()).toObject();
    const QJsonObject names = root.value(QStringLiteral("files")).toObject();
    const std::int64_t generation = root.value(QStringLiteral("generation")).toInteger(-1);
    if (generation < 1 || !root.value(QStringLiteral("project")).isObject())
        return fail(QStringLiteral("its manifest is not one"));
    auto decoded = decodeJsonValue<Project>(root.value(QStringLiteral("project")));
    if (!decoded) return fail(decoded.error().message());
    StoredSnapshot stored;
    stored.generation = generation;
    Project project = std::move(decoded).value();
    auto read = [&](const Uuid& id, bool text, auto& out) {
        const QString name = names.value(uuidString(id)).toString();
        if (!isFileOf(name, text, id)) return false;
        auto contents = readFile(folder + u'/' + name);
        if (!contents) return false;
        auto items = decodeJson<std::remove_reference_t<decltype(out)>>(contents.value());
        if (!items) return false;
        out = std::move(items).value();
        stored.files[id] = name;
        return true;
    };
    Timeline& t = project.timeline;
    for (auto* list : {&t.videoTracks, &t.audioTracks})
        for (Track& track : *list) {
            std::vector<Clip> clips;
            if (!read(track.id, false, clips)) return fail(QStringLiteral("the clips of the track %1 are missing").arg(uuidString(track.id)));
            track.clips = ClipList(std::move(clips));
        }
    for (TextTrack& track : t.textTracks)
        if (!read(track.id, true, track.overlays))
            return fail(QStringLiteral("the overlays of the text track %1 are missing").arg(uuidString(track.id)));
    stored.project = std::make_shared<const Project>(std::move(project));
    return stored;
}

// A folder of the earlier layout: the manifest "project.json" and one "track_<id>.json" (or
// "texttrack_<id>.json") per track, each replaced in place.
std::optional<OfflineSyncQueue::StoredSnapshot> OfflineSyncQueue::readLegacySnapshot(const Uuid& projectID) const {
    const QString folder = snapshotFolder(projectID);
    auto bytes = readFile(folder + u'/' + QString::fromLatin1(legacyManifestName));
    if (!bytes) return std::nullopt;
    auto decoded = decodeJson<Project>(bytes.value());
    if (!decoded) {
        snapshotLog().error("Failed to load the snapshot of %s: %s", uuidString(projectID), decoded.error().message());
        return std::nullopt;
    }
    Project project = std::move(decoded).value();
    Timeline& t = project.timeline;
    for (auto* list : {&t.videoTracks, &t.audioTracks})
        for (Track& track : *list) {
            auto clips = readFile(folder + QStringLiteral("/track_") + uuidString(track.id) + QStringLiteral(".json"));
            auto read = clips ? decodeJson<std::vector<Clip>>(clips.value()) : Result<std::vector<Clip>, CodingError>(Failure{CodingError{}});
            if (!read) return std::nullopt; // not whole: the project file stands
            track.clips = ClipList(std::move(read).value());
        }
    for (TextTrack& track : t.textTracks) {
        auto overlays = readFile(folder + QStringLiteral("/texttrack_") + uuidString(track.id) + QStringLiteral(".json"));
        auto read = overlays ? decodeJson<std::vector<TextOverlay>>(overlays.value())
                             : Result<std::vector<TextOverlay>, CodingError>(Failure{CodingError{}});
        if (!read) return std::nullopt;
        track.overlays = std::move(read).value();
    }
    StoredSnapshot stored;
    stored.project = std::make_shared<const Project>(std::move(project));
    return stored; // generation 0, no files of its own: the next write writes every track anew
}

std::optional<Project> OfflineSyncQueue::snapshot(const Uuid& projectID) const {
    ProjectHandOff kept;
    {
        const std::lock_guard lock(snapshotsMutex_);
        if (auto it = snapshots_.find(projectID); it != snapshots_.end()) kept = it->second;
    }
    if (kept) return *kept.get(); // put together outside the lock
    if (queueDirectory_.isEmpty()) return std::nullopt;
    // Read in the writer's turn: no write replaces the files while they are read.
    std::optional<StoredSnapshot> stored;
    writer_->sync([&] { stored = readSnapshot(projectID); });
    if (!stored) return std::nullopt;
    return *stored->project;
}

std::shared_ptr<const std::optional<Project>> OfflineSyncQueue::readSnapshotInOrder(const Uuid& projectID) {
    auto result = std::make_shared<std::optional<Project>>();
    if (queueDirectory_.isEmpty()) return result;
    writer_->async([this, projectID, result] {
        auto stored = readSnapshot(projectID);
        if (!stored) return;
        *result = *stored->project;
        // What is on the disk now: the next snapshot writes only the tracks that differ from it.
        // What a generation cut off half-way left is removed.
        if (stored->generation > 0) removeUnnamedFiles(projectID, *stored);
        written_[projectID] = std::move(*stored);
    });
    return result;
}

void OfflineSyncQueue::release(ProjectHandOff project) {
    if (!project) return;
    {
        const std::lock_guard lock(snapshotsMutex_);
        released_.push_back(std::move(project));
        if (std::exchange(dropScheduled_, true)) return; // the writer's next turn drops it too
    }
    writer_->async([this] { dropReleased(); });
}

void OfflineSyncQueue::removeSnapshot(const Uuid& projectID) {
    ProjectHandOff kept, unwritten;
    {
        const std::lock_guard lock(snapshotsMutex_);
        if (auto it = snapshots_.find(projectID); it != snapshots_.end()) {
            kept = std::move(it->second);
            snapshots_.erase(it);
        }
        if (auto it = unwritten_.find(projectID); it != unwritten_.end()) {
            unwritten = std::move(it->second.project);
            unwritten_.erase(it);
        }
    }
    release(std::move(kept));
    release(std::move(unwritten));
    if (!queueDirectory_.isEmpty())
        writer_->async([this, projectID] {
            written_.erase(projectID);
            QDir(snapshotFolder(projectID)).removeRecursively();
        });
}

} // namespace cutova
