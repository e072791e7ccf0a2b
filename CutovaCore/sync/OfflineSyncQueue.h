// The cloud operations that failed for lack of network, kept until they can run: at most one
// upload and one delete per project, each with the number of failed attempts (an operation that
// failed five times is dropped). The queue is mirrored in "pending_operations.json" under
// "<Application Support>/SyncQueue", rewritten atomically at every change; a file that cannot be
// decoded is moved aside before anything overwrites it. It runs nothing itself: the sync
// coordinator drains it. Main thread only.
#pragma once

#include "foundation/Published.h"
#include "foundation/Uuid.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace cutova {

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
        bool operator==(const PendingOperation&) const = default;
    };

    static constexpr int maxRetries = 5;
    static constexpr const char* fileName = "pending_operations.json";

    // The queue under Application Support, made (and loaded) on first use.
    static OfflineSyncQueue& shared();

    // A queue mirrored in `queueDirectory` (created here) and loaded from it; an empty directory
    // keeps the queue in memory only.
    explicit OfflineSyncQueue(QString queueDirectory);
    virtual ~OfflineSyncQueue() = default;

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

  private:
    QString queueDirectory_;
    Published<std::vector<PendingOperation>> queue_{objectWillChange};
    // A file that did not decode; it is moved aside before the next save.
    bool unreadableFile_ = false;
};

} // namespace cutova
