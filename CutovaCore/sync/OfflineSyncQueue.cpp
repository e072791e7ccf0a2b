/*
 * Keeps the sync operations still to be done in a list in memory and mirrors that list as JSON in
 * a file, so that it outlives the program. An edit changes the list on the calling thread, encodes
 * all of it there and hands the bytes to a serial writer, which puts them on disk in the order of
 * the edits. The stored file is read back during construction, before an edit can replace it. An
 * upload may also name a snapshot of the project, kept through the same object.
 */
#include "sync/OfflineSyncQueue.h"

#include "capture/SerialQueue.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/ThreadPriority.h"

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

// These words are both log text and JSON keys. The decoder looks for the same two literals, so
// changing one here alone makes stored queues unreadable.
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
    // Equal flags mean neither key or both: {} fails just like an object holding an upload and a
    // deletion.
    if (upload == remove) node.fail(CodingErrorKind::typeMismatch, QStringLiteral("Invalid number of keys found, expected one."));
    const char* key = upload ? "uploadProject" : "deleteProject";
    const QJsonValue payload = node.value.toObject().value(QLatin1StringView(key));
    // Extends the parent's path with the case key, so an error in the payload names its place. It
    // points into the node's path and must not outlive it.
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

// An entry without an attempt time or a snapshot still loads, since the encoder leaves both out
// when they are unset; the other four fields must be present.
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
    // Woken by every edit, the writer puts the project together and writes it: at background
    // priority, it never takes the processor from the main thread that woke it.
    writer_->async([] { runAtBackgroundPriority(); });
    // With no directory the queue lives in memory: nothing is loaded here, and saving returns
    // early too.
    if (queueDirectory_.isEmpty()) return;
    if (auto made = createDirectory(queueDirectory_); !made)
        queueLog().error("Failed to create sync queue directory: %s", made.error().message);
    // Runs directly, not on the writer, so the list and the unreadable mark are settled before the
    // first save can be queued.
    loadQueue();
}

OfflineSyncQueue::~OfflineSyncQueue() = default;

void OfflineSyncQueue::enqueue(const OperationType& type) {
    const auto& ops = queue_.get();
    // An equal operation already waiting makes this call do nothing; its retry count and creation
    // time stay as they were.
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
    // The search ran on the read-only list, so the position is carried into the edit as an index.
    const std::size_t index = std::size_t(it - ops.begin());
    queue_.modify([&](std::vector<PendingOperation>& q) {
        PendingOperation& op = q[index];
        op.retryCount += 1;
        op.lastAttemptAt = QDateTime::currentDateTimeUtc();
        // The count starts at 0 and is raised first, so with a limit of 3 the third failure
        // removes the operation. The log line comes before the erase because op refers to the
        // element being erased.
        if (op.retryCount >= maxRetries) {
            queueLog().error("Operation exceeded max retries, removing: %s", op.type.description());
            q.erase(q.begin() + std::ptrdiff_t(index));
        }
    });
    saveQueue();
}

// Sorts a copy, oldest first, and leaves the stored order alone; operations created at the same
// instant keep their queue order.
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
        // Marks the file so that the next save moves it aside before writing. The list stays empty
        // and the program goes on.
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
    // The job owns its encoded bytes and never reads the list, so the main thread can go on
    // editing while it runs.
    writer_->async([this, bytes = std::move(encoded).value()] {
        // What could not be read is kept beside the new file, never overwritten.
        if (unreadableFile_) {
            const QString aside = filePath() + QStringLiteral(".unreadable-") +
                                  QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
            // A failed rename matters only if the old file is still there. Then nothing is written
            // and the mark stays set, so the next save tries the move again.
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

// The empty job waits its turn behind the writes queued before it, so returning means those have
// run.
void OfflineSyncQueue::flush() const { writer_->sync([] {}); }

void OfflineSyncQueue::queueUpload(ProjectHandOff project) {
    // The id is read first because the project is moved away on the next step.
    const Uuid id = project.id();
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
    // A waiting upload is reused: only its snapshot name can change, while its id, age and retry
    // count stay. The same name needs no new save.
    if (it->snapshot == name) return;
    const std::size_t index = std::size_t(it - queue_.get().begin());
    queue_.modify([&](std::vector<PendingOperation>& q) { q[index].snapshot = name; });
    saveQueue();
}

void OfflineSyncQueue::clearAll() {
    queue_ = std::vector<PendingOperation>{};
    saveQueue();
}

} // namespace cutova
