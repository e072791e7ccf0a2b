// What the coordinator does with an upload that waits: a failure a later attempt can clear keeps
// it queued and is told in words, and a conflict already waiting for the user starts no upload.
// The waiting uploads are sent again, oldest first, once the server answers (and asked again
// until it does).
#include "sync/CloudSyncCoordinator.h"

#include "foundation/Log.h"

#include <algorithm>

namespace cutova {

namespace {

const Logger& waitingLog() {
    static const Logger logger(QStringLiteral("SyncCoordinator"));
    return logger;
}

bool holdsTrack(const Timeline& t, const Uuid& id) {
    auto has = [&](const auto& list) { return std::any_of(list.begin(), list.end(), [&](const auto& x) { return x.id == id; }); };
    return has(t.videoTracks) || has(t.audioTracks) || has(t.textTracks);
}

} // namespace

// A failure that says nothing against the edit itself: the network, the server being busy, short
// of resources or stopping, another writer winning a race, storage running out. The same upload
// later may go through, so it stays queued.
bool CloudSyncCoordinator::canClearLater(const CloudError& error) {
    switch (error.code) {
    case CloudErrorCode::permissionFailure:
    case CloudErrorCode::invalidArguments:
    case CloudErrorCode::limitExceeded:
    case CloudErrorCode::zoneNotFound:
    case CloudErrorCode::unknownItem:
        return false;
    case CloudErrorCode::partialFailure:
        return error.partialErrors.empty() || std::any_of(error.partialErrors.begin(), error.partialErrors.end(),
                                                          [](const auto& item) { return canClearLater(item.second); });
    default:
        return true;
    }
}

// An upload that failed for a reason a later attempt can clear waits in the queue; the user is
// told so in words, and the server's own words stay in the log.
void CloudSyncCoordinator::noteWaitingUpload(const CloudError& error) {
    waitingLog().error("Sync error: %s", error.localizedDescription);
    waitingForServer_ = !error.isNetworkError() && error.code != CloudErrorCode::notAuthenticated;
    if (!waitingForServer_) {
        syncState = SyncState{SyncState::Kind::offline, {}};
        lastSyncError = error.localizedDescription;
        return;
    }
    const QString text = error.code == CloudErrorCode::quotaExceeded ? QStringLiteral("Cloud storage full")
                         : error.code == CloudErrorCode::serverRecordChanged
                             ? QString::fromLatin1(changedMeanwhileText)
                             : QString::fromLatin1(serverBusyText);
    syncState = SyncState{SyncState::Kind::error, text};
    lastSyncError = text;
}

// True when every track held back as deleted elsewhere and changed here is a conflict already
// waiting for the user: nothing is sent for it until the user decides.
bool CloudSyncCoordinator::heldBackListed(const Project& project) {
    const std::set<Uuid> deleted = engine_.syncedState(project.id).deletedOnServer;
    return std::all_of(deleted.begin(), deleted.end(), [&](const Uuid& id) {
        return !holdsTrack(project.timeline, id) || conflictErrors_.count({project.id, uuidString(id)}) != 0;
    });
}

// One drain at a time, over the queue as it was when the drain began; what is queued meanwhile
// waits for the next one.
void CloudSyncCoordinator::drainOfflineUploads() {
    if (isDraining_) return;
    isDraining_ = true;
    drainFrom(queue_.pendingOperations(), 0);
}

void CloudSyncCoordinator::drainFrom(std::vector<OfflineSyncQueue::PendingOperation> operations, std::size_t index) {
    for (; index < operations.size(); ++index) {
        const auto& op = operations[index];
        const Uuid id = op.type.projectID;
        if (op.type.kind == OfflineSyncQueue::OperationType::Kind::deleteProject) {
            // Switched on again since: that switch took the deletion over.
            if (queuedDeletion(id) != op.id) continue;
            // Sync was switched off here, and the process (or the network) ended before the zone
            // went: the project stays local (written down first, as when it was switched off), and
            // its zone goes now.
            switchedOff_.insert(id);
            keepAsLocal(id, [this, operations, index, id](bool kept) {
                if (!kept) {
                    isDraining_ = false;
                    return;
                }
                drainDeletion(operations, index, id);
            });
            return;
        }
        // A newer snapshot already waits for its own upload, or sync was switched off meanwhile.
        if (pending_.count(id) || uploading_.count(id) || syncSwitchedOff(id)) {
            if (syncSwitchedOff(id)) dropOfflineUpload(id);
            continue;
        }
        // The stored snapshot is read on the worker: at 10,000 clips that takes a while.
        enqueue([this, operations, index, id]() -> Work {
            return [this, operations, index, id]() -> Finish {
                auto kept = std::make_shared<std::optional<Project>>(queue_.snapshot(id));
                return [this, operations, index, id, kept] {
                    // Taken by a newer snapshot's upload, or switched off, while it was read.
                    if (pending_.count(id) || uploading_.count(id) || syncSwitchedOff(id)) {
                        if (syncSwitchedOff(id)) dropOfflineUpload(id);
                        return drainFrom(operations, index + 1);
                    }
                    std::optional<Project> project = kept->has_value() ? std::move(*kept) : projectToUpload(id);
                    if (!project) {
                        queue_.markFailed(operations[index].id); // the project is gone from this machine
                        return drainFrom(operations, index + 1);
                    }
                    pending_[id] = std::make_shared<const Project>(std::move(*project));
                    upload(id, [this, operations, index, id] {
                        // Still waiting (no network, the server busy): the rest waits with it.
                        if (isUploadQueued(id) && !pending_.count(id) && !uploading_.count(id) && lastUploadWaits_) {
                            isDraining_ = false;
                            return;
                        }
                        drainFrom(operations, index + 1);
                    });
                };
            };
        });
        return;
    }
    isDraining_ = false;
}

void CloudSyncCoordinator::drainDeletion(std::vector<OfflineSyncQueue::PendingOperation> operations, std::size_t index,
                                         const Uuid& id) {
    enqueue([this, operations, index, id]() -> Work {
        return [this, operations, index, id]() -> Finish {
            auto deleted = engine_.deleteProject(id);
            return [this, operations, index, id, deleted] {
                const auto& op = operations[index];
                if (deleted) {
                    queue_.markCompleted(op.id);
                } else {
                    if (canClearLater(deleted.error())) {
                        noteWaitingUpload(deleted.error());
                        isDraining_ = false; // still no network, or the store still busy
                        scheduleOfflineRetry();
                        return;
                    }
                    handleSyncError(deleted.error(), id);
                    queue_.markFailed(op.id);
                }
                drainFrom(operations, index + 1);
            };
        };
    });
}

// Asks the server again until the waiting uploads are gone: the account may have come back, or
// the server answers again.
void CloudSyncCoordinator::scheduleOfflineRetry() {
    if (offlineRetry_.isActive()) return;
    // While the server itself fails, each try that finds the uploads still waiting waits twice as
    // long for the next, up to a minute; an upload that goes through starts again from the
    // shortest wait. Without network the server is simply tried again every few seconds.
    const Duration delay = waitingForServer_ ? retryDelay_ : offlineRetryInterval;
    retryDelay_ = waitingForServer_ ? std::min<Duration>(retryDelay_ * 2, longestRetryInterval) : offlineRetryInterval;
    offlineRetry_ = scheduler_.after(
        delay,
        [this] {
            auto retry = [this] {
                performIncrementalSync();
                if (queue_.hasPendingOperations()) scheduleOfflineRetry();
            };
            if (isAccountAvailable()) return retry();
            enqueue([this, retry]() -> Work {
                return [this, retry]() -> Finish {
                    auto status = engine_.container().accountStatus();
                    return [this, status, retry] {
                        if (status) identity_.accountStatus = AccountStatus(int(status.value()));
                        retry();
                    };
                };
            });
        },
        this);
}

} // namespace cutova
