#include "sync/OfflineSyncQueue.h"

#include "capture/SerialQueue.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace cutova {

namespace {

const Logger& queueLog() {
    static const Logger logger(QStringLiteral("OfflineSyncQueue"));
    return logger;
}

const char* caseName(OfflineSyncQueue::OperationType::Kind kind) {
    return kind == OfflineSyncQueue::OperationType::Kind::uploadProject ? "uploadProject" : "deleteProject";
}

} // namespace

// {"uploadProject": {"projectID": "<UUID>"}}: the case is the only key, its value the payload.
JsonValue toJson(const OfflineSyncQueue::OperationType& type) {
    return JsonObjectBuilder().addValue(caseName(type.kind), JsonObjectBuilder().add("projectID", type.projectID).build()).build();
}

void fromJson(const JsonNode& node, OfflineSyncQueue::OperationType& out) {
    using Kind = OfflineSyncQueue::OperationType::Kind;
    JsonObjectReader object(node); // an object, or a type mismatch
    (void)object;
    const bool upload = node.value.toObject().contains(QStringLiteral("uploadProject"));
    const bool remove = node.value.toObject().contains(QStringLiteral("deleteProject"));
    if (upload == remove) node.fail(CodingErrorKind::typeMismatch, QStringLiteral("Invalid number of keys found, expected one."));
    const char* key = upload ? "uploadProject" : "deleteProject";
    const QJsonValue payload = node.value.toObject().value(QLatin1StringView(key));
    const CodingPath path{&node.path, key};
    JsonObjectReader fields(JsonNode{payload, path});
    out.kind = upload ? Kind::uploadProject : Kind::deleteProject;
    out.projectID = fields.required<Uuid>("projectID");
}

JsonValue toJson(const OfflineSyncQueue::PendingOperation& op) {
    return JsonObjectBuilder()
        .add("id", op.id)
        .add("type", op.type)
        .add("retryCount", op.retryCount)
        .add("createdAt", op.createdAt)
        .addIfPresent("lastAttemptAt", op.lastAttemptAt)
        .addIfPresent("snapshot", op.snapshot)
        .build();
}

void fromJson(const JsonNode& node, OfflineSyncQueue::PendingOperation& out) {
    JsonObjectReader reader(node);
    out.id = reader.required<Uuid>("id");
    out.type = reader.required<OfflineSyncQueue::OperationType>("type");
    out.retryCount = reader.required<int>("retryCount");
    out.createdAt = reader.required<QDateTime>("createdAt");
    out.lastAttemptAt = reader.optional<QDateTime>("lastAttemptAt");
    out.snapshot = reader.optional<QString>("snapshot");
}

QString OfflineSyncQueue::OperationType::description() const {
    return QStringLiteral("%1(%2)").arg(QLatin1StringView(caseName(kind)), uuidString(projectID));
}

OfflineSyncQueue& OfflineSyncQueue::shared() {
    static OfflineSyncQueue queue(applicationSupportDirectory() + QStringLiteral("/SyncQueue"));
    return queue;
}

OfflineSyncQueue::OfflineSyncQueue(QString queueDirectory)
    : queueDirectory_(std::move(queueDirectory)), writer_(std::make_unique<SerialQueue>(QStringLiteral("OfflineSyncQueue"))) {
    if (queueDirectory_.isEmpty()) return;
    if (auto made = createDirectory(queueDirectory_); !made)
        queueLog().error("Failed to create sync queue directory: %s", made.error().message);
    loadQueue();
}

OfflineSyncQueue::~OfflineSyncQueue() = default;

void OfflineSyncQueue::enqueue(const OperationType& type) {
    const auto& ops = queue_.get();
    if (std::any_of(ops.begin(), ops.end(), [&](const PendingOperation& op) { return op.type == type; })) return;
    PendingOperation op{makeUuid(), type, 0, QDateTime::currentDateTimeUtc(), std::nullopt};
    queue_.modify([&](std::vector<PendingOperation>& q) { q.push_back(op); });
    saveQueue();
    queueLog().info("Enqueued sync operation: %s", type.description());
}

void OfflineSyncQueue::markCompleted(const Uuid& id) {
    queue_.modify([&](std::vector<PendingOperation>& q) { std::erase_if(q, [&](const PendingOperation& op) { return op.id == id; }); });
    saveQueue();
}

void OfflineSyncQueue::markFailed(const Uuid& id) {
    const auto& ops = queue_.get();
    auto it = std::find_if(ops.begin(), ops.end(), [&](const PendingOperation& op) { return op.id == id; });
    if (it == ops.end()) return;
    const std::size_t index = std::size_t(it - ops.begin());
    queue_.modify([&](std::vector<PendingOperation>& q) {
        PendingOperation& op = q[index];
        op.retryCount += 1;
        op.lastAttemptAt = QDateTime::currentDateTimeUtc();
        if (op.retryCount >= maxRetries) {
            queueLog().error("Operation exceeded max retries, removing: %s", op.type.description());
            q.erase(q.begin() + std::ptrdiff_t(index));
        }
    });
    saveQueue();
}

std::vector<OfflineSyncQueue::PendingOperation> OfflineSyncQueue::pendingOperations() const {
    std::vector<PendingOperation> sorted = queue_.get();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PendingOperation& a, const PendingOperation& b) { return a.createdAt < b.createdAt; });
    return sorted;
}

void OfflineSyncQueue::loadQueue() {
    if (queueDirectory_.isEmpty()) return;
    auto bytes = readFile(filePath());
    if (!bytes) return;
    auto decoded = decodeJson<std::vector<PendingOperation>>(bytes.value());
    if (!decoded) {
        queueLog().error("Failed to load sync queue: %s", decoded.error().message());
        unreadableFile_ = true;
        return;
    }
    unreadableFile_ = false;
    queue_ = std::move(decoded).value();
}

void OfflineSyncQueue::saveQueue() {
    if (queueDirectory_.isEmpty()) return;
    auto encoded = encodeJson(queue_.get());
    if (!encoded) {
        queueLog().error("Failed to save sync queue: %s", encoded.error().message());
        return;
    }
    writer_->async([this, bytes = std::move(encoded).value()] {
        // What could not be read is kept beside the new file, never overwritten.
        if (unreadableFile_) {
            const QString aside = filePath() + QStringLiteral(".unreadable-") +
                                  QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
            if (!QFile::rename(filePath(), aside) && fileExists(filePath())) {
                queueLog().error("Failed to save sync queue: %s",
                                 QStringLiteral("the unreadable queue file could not be moved aside to %1").arg(aside));
                return;
            }
            unreadableFile_ = false;
        }
        if (auto written = writeFileAtomically(filePath(), bytes); !written)
            queueLog().error("Failed to save sync queue: %s", written.error().message);
    });
}

void OfflineSyncQueue::flush() const { writer_->sync([] {}); }

QString OfflineSyncQueue::snapshotFolder(const Uuid& projectID) const {
    return queueDirectory_ + QStringLiteral("/snapshot_") + uuidString(projectID);
}

QString OfflineSyncQueue::snapshotPath(const Uuid& projectID) const {
    return snapshotFolder(projectID) + QStringLiteral("/project.json");
}

void OfflineSyncQueue::keepSnapshot(std::shared_ptr<const Project> project) {
    const Uuid id = project->id;
    bool scheduled = false;
    {
        const std::lock_guard lock(snapshotsMutex_);
        snapshots_[id] = project;
        if (queueDirectory_.isEmpty()) return;
        scheduled = unwritten_.count(id) != 0; // a write already waits: it takes this newer one
        unwritten_[id] = std::move(project);
    }
    if (!scheduled) writer_->async([this, id] { writeSnapshot(id); });
}

namespace {

template <class T> bool writeSnapshotFile(const QString& path, const T& value, const Uuid& projectID) {
    auto encoded = encodeJson(value);
    if (!encoded) {
        queueLog().error("Failed to save the snapshot of %s: %s", uuidString(projectID), encoded.error().message());
        return false;
    }
    if (auto written = writeFileAtomically(path, encoded.value()); !written) {
        queueLog().error("Failed to save the snapshot of %s: %s", uuidString(projectID), written.error().message);
        return false;
    }
    return true;
}

template <class T> const T* sameID(const std::vector<T>& list, const Uuid& id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T& t) { return t.id == id; });
    return it == list.end() ? nullptr : &*it;
}

} // namespace

// A snapshot is a folder: each track's (text track's) clips in a file of its own, written only
// when they changed since the last snapshot written, then the project without them, which names
// the tracks. So an edit writes what it changed (a marker: the small project file alone) and is
// on the disk a moment after it was made, however large the project.
void OfflineSyncQueue::writeSnapshot(const Uuid& projectID) {
    std::shared_ptr<const Project> project;
    {
        const std::lock_guard lock(snapshotsMutex_);
        auto it = unwritten_.find(projectID);
        if (it == unwritten_.end()) return;
        project = std::move(it->second);
        unwritten_.erase(it);
    }
    const QString folder = snapshotFolder(projectID);
    if (auto made = createDirectory(folder); !made) {
        queueLog().error("Failed to save the snapshot of %s: %s", uuidString(projectID), made.error().message);
        return;
    }
    const std::shared_ptr<const Project> before = written_[projectID];
    Project manifest = *project;
    Timeline& t = manifest.timeline;
    for (auto* list : {&t.videoTracks, &t.audioTracks})
        for (Track& track : *list) {
            const Track* old = before ? (sameID(before->timeline.videoTracks, track.id) ? sameID(before->timeline.videoTracks, track.id)
                                                                                        : sameID(before->timeline.audioTracks, track.id))
                                      : nullptr;
            if (!old || !(old->clips == track.clips)) {
                if (!writeSnapshotFile(folder + QStringLiteral("/track_") + uuidString(track.id) + QStringLiteral(".json"), track.clips,
                                       projectID))
                    return;
            }
            track.clips = ClipList();
        }
    for (TextTrack& track : t.textTracks) {
        const TextTrack* old = before ? sameID(before->timeline.textTracks, track.id) : nullptr;
        if (!old || old->overlays != track.overlays) {
            if (!writeSnapshotFile(folder + QStringLiteral("/texttrack_") + uuidString(track.id) + QStringLiteral(".json"),
                                   track.overlays, projectID))
                return;
        }
        track.overlays.clear();
    }
    if (!writeSnapshotFile(snapshotPath(projectID), manifest, projectID)) return;
    written_[projectID] = project;
}

std::optional<Project> OfflineSyncQueue::readSnapshot(const Uuid& projectID) const {
    auto bytes = readFile(snapshotPath(projectID));
    if (!bytes) return std::nullopt;
    auto decoded = decodeJson<Project>(bytes.value());
    if (!decoded) {
        queueLog().error("Failed to load the snapshot of %s: %s", uuidString(projectID), decoded.error().message());
        return std::nullopt;
    }
    Project project = std::move(decoded).value();
    const QString folder = snapshotFolder(projectID);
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
    return project;
}

void OfflineSyncQueue::queueUpload(std::shared_ptr<const Project> project) {
    const Uuid id = project->id;
    keepSnapshot(std::move(project));
    const QString name = QFileInfo(snapshotFolder(id)).fileName();
    const auto& ops = queue_.get();
    auto it = std::find_if(ops.begin(), ops.end(), [&](const PendingOperation& op) { return op.type == OperationType::uploadProject(id); });
    if (it == ops.end()) {
        const PendingOperation op{makeUuid(), OperationType::uploadProject(id), 0, QDateTime::currentDateTimeUtc(), std::nullopt, name};
        queue_.modify([&](std::vector<PendingOperation>& q) { q.push_back(op); });
        saveQueue();
        queueLog().info("Enqueued sync operation: %s", op.type.description());
        return;
    }
    if (it->snapshot == name) return;
    const std::size_t index = std::size_t(it - queue_.get().begin());
    queue_.modify([&](std::vector<PendingOperation>& q) { q[index].snapshot = name; });
    saveQueue();
}

std::optional<Project> OfflineSyncQueue::snapshot(const Uuid& projectID) const {
    {
        const std::lock_guard lock(snapshotsMutex_);
        if (auto it = snapshots_.find(projectID); it != snapshots_.end()) return *it->second;
    }
    if (queueDirectory_.isEmpty()) return std::nullopt;
    flush();
    return readSnapshot(projectID);
}

std::shared_ptr<const std::optional<Project>> OfflineSyncQueue::readSnapshotInOrder(const Uuid& projectID) {
    auto result = std::make_shared<std::optional<Project>>();
    if (queueDirectory_.isEmpty()) return result;
    writer_->async([this, projectID, result] {
        *result = readSnapshot(projectID);
        // What is on the disk now: the next snapshot writes only the tracks that differ from it.
        if (*result) written_[projectID] = std::make_shared<const Project>(**result);
    });
    return result;
}

void OfflineSyncQueue::removeSnapshot(const Uuid& projectID) {
    {
        const std::lock_guard lock(snapshotsMutex_);
        snapshots_.erase(projectID);
        unwritten_.erase(projectID);
    }
    if (!queueDirectory_.isEmpty())
        writer_->async([this, projectID] {
            written_.erase(projectID);
            QDir(snapshotFolder(projectID)).removeRecursively();
        });
}

void OfflineSyncQueue::clearAll() {
    queue_ = std::vector<PendingOperation>{};
    saveQueue();
}

} // namespace cutova
