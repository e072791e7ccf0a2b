// The cloud operations that failed for lack of network, or have yet to reach the server, kept
// until they can run: at most one upload and one delete per project, each with the number of
// failed attempts (an operation that failed five times is dropped). The queue is mirrored in
// "pending_operations.json" under "<Application Support>/SyncQueue", rewritten atomically at
// every change; a file that cannot be decoded is moved aside before anything overwrites it. An
// upload names its project's snapshot: the project as this device last had it, kept beside the
// queue (the folder "snapshot_<PROJECT UUID>"), so an upload cut off by the end of the process sends
// what the user did, whatever the project file holds. It runs nothing itself: the sync
// coordinator drains it.
//
// A snapshot switches from one version to the next at once, whatever ends the process meanwhile:
// each version (a generation) writes the tracks it changed to files of its own, named by the
// generation, and only then its manifest "snapshot.json", which names the file of every track;
// the files no manifest names (older generations, or one cut off half-way) are removed after.
// A reader follows the manifest alone. A folder of the earlier layout (the manifest
// "project.json" naming "track_<id>.json" files) is still read, and replaced by the next write.
//
// The queue itself is the main thread's. Its files are written (and flushed to the disk) on the
// queue's own writer thread, in the order the changes were made, so the window never waits for
// the disk; `flush` waits for them (from any other thread).
#pragma once

#include "foundation/Published.h"
#include "foundation/Uuid.h"
#include "model/Project.h"
#include "sync/ProjectHandOff.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace cutova {

class SerialQueue;

class OfflineSyncQueue {
  public:
    struct OperationType {
        enum class Kind { uploadProject, deleteProject };
        Kind kind = Kind::uploadProject;
        Uuid projectID;
        static OperationType uploadProject(const Uuid& id) { return {Kind::uploadProject, id}; }
        static OperationType deleteProject(const Uuid& id) { return {Kind::deleteProject, id}; }
        bool operator==(const OperationType&) const = default;
        // "uploadProject(<UUID>)", for the log.
        QString description() const;
    };

    struct PendingOperation {
        Uuid id;
        OperationType type;
        int retryCount = 0;
        QDateTime createdAt;
        std::optional<QDateTime> lastAttemptAt;
        // An upload's snapshot file, in the queue's folder; none for a deletion.
        std::optional<QString> snapshot;
        bool operator==(const PendingOperation&) const = default;
    };

    static constexpr int maxRetries = 5;
    static constexpr const char* fileName = "pending_operations.json";

    // The queue under Application Support, made (and loaded) on first use.
    static OfflineSyncQueue& shared();

    // A queue mirrored in `queueDirectory` (created here) and loaded from it; an empty directory
    // keeps the queue in memory only.
    explicit OfflineSyncQueue(QString queueDirectory);
    // Finishes the writes asked for.
    virtual ~OfflineSyncQueue();

    const QString& queueDirectory() const { return queueDirectory_; }
    QString filePath() const { return queueDirectory_ + u'/' + QString::fromLatin1(fileName); }

    ObjectWillChange objectWillChange;
    const std::vector<PendingOperation>& queue() const { return queue_.get(); }

    virtual void enqueue(const OperationType& type);
    virtual void markCompleted(const Uuid& id);
    virtual void markFailed(const Uuid& id);
    // The queue by creation time, oldest first (stable).
    virtual std::vector<PendingOperation> pendingOperations() const;
    virtual bool hasPendingOperations() const { return !queue_.get().empty(); }
    virtual void loadQueue();
    virtual void saveQueue();
    virtual void clearAll();

    // Keeps the project as this device has it now as its snapshot. Put together (when handed
    // over in parts) and written on the writer thread; of several kept before the writer gets to
    // them, only the newest is written.
    void keepSnapshot(ProjectHandOff project);
    // Keeps the snapshot and makes sure an upload of the project is queued, naming it. The upload
    // may start once `flush` returns: its snapshot is on the disk by then.
    void queueUpload(ProjectHandOff project);
    // The project's snapshot: the newest kept in this process, or else the one on the disk.
    // Any thread.
    std::optional<Project> snapshot(const Uuid& projectID) const;
    // The snapshot on the disk as it is once the writes asked for so far are done, before any
    // asked for later: read on the writer thread, ready when `flush` returns. Main thread.
    std::shared_ptr<const std::optional<Project>> readSnapshotInOrder(const Uuid& projectID);
    void removeSnapshot(const Uuid& projectID);
    // Drops a hold on a project on the writer thread: when it is the last one, freeing the
    // project (10,000 clips) does not keep the caller, the main thread, waiting.
    void release(ProjectHandOff project);
    QString snapshotFolder(const Uuid& projectID) const;
    // The file written last of a snapshot, which names its tracks.
    QString snapshotPath(const Uuid& projectID) const;
    // Waits until every write asked for so far is on the disk.
    void flush() const;

    // For the tests: asked before each file of a snapshot is written (by its name); false makes
    // that write fail as a full disk would. Set it while no snapshot is being written.
    void setSnapshotWriteCheck(std::function<bool(const QString& fileName)> check) { writeCheck_ = std::move(check); }

  private:
    // A snapshot as its manifest names it: the project, its generation and each track's file.
    struct StoredSnapshot {
        std::shared_ptr<const Project> project;
        std::int64_t generation = 0;
        std::map<Uuid, QString> files;
    };
    void writeSnapshot(const Uuid& projectID);
    std::optional<StoredSnapshot> readSnapshot(const Uuid& projectID) const;
    std::optional<StoredSnapshot> readLegacySnapshot(const Uuid& projectID) const;
    // Removes what the manifest does not name (writer thread).
    void removeUnnamedFiles(const Uuid& projectID, const StoredSnapshot& kept) const;
    // Frees the holds released so far (writer thread).
    void dropReleased();

    QString queueDirectory_;
    Published<std::vector<PendingOperation>> queue_{objectWillChange};
    // A file that did not decode; it is moved aside before the next save.
    std::atomic<bool> unreadableFile_ = false;
    // The newest snapshot kept of each project in this process, and whether it is yet to be written.
    mutable std::mutex snapshotsMutex_;
    std::map<Uuid, ProjectHandOff> snapshots_;
    // A snapshot waiting for the writer, and when it was kept: its manifest's modification time,
    // however late the writer gets to it (a relaunch compares it with the project file's).
    struct Unwritten {
        ProjectHandOff project;
        QDateTime keptAt;
    };
    std::map<Uuid, Unwritten> unwritten_;
    std::vector<ProjectHandOff> released_; // to be freed on the writer
    bool dropScheduled_ = false;           // a turn of the writer that frees them is asked for
    std::map<Uuid, StoredSnapshot> written_; // on the disk; the writer's own
    std::function<bool(const QString&)> writeCheck_;
    std::unique_ptr<SerialQueue> writer_; // last: it ends first, finishing its writes
};

} // namespace cutova
