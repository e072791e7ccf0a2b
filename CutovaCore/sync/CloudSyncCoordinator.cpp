// The sync coordinator's core: its one worker and the jobs it runs in turn, the start (account,
// subscription), the hand-over of each saved project and its upload, and what a failed upload
// leaves. Fetched changes, the waiting uploads, conflicts and the sync switches have files of
// their own.
#include "sync/CloudSyncCoordinator.h"

#include "capture/SerialQueue.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "state/AppState.h"
#include "state/ProjectStorageService.h"
#include <algorithm>
#include <mutex>
#include <utility>

namespace cutova {

namespace {

const Logger& coordinatorLog() {
    static const Logger logger(QStringLiteral("SyncCoordinator"));
    return logger;
}

// A refusal by the server's access rules, for the whole operation or for each record that failed.
bool isPermissionRefusal(const CloudError& error) {
    if (error.code == CloudErrorCode::permissionFailure) return true;
    if (error.code != CloudErrorCode::partialFailure || error.partialErrors.empty()) return false;
    return std::all_of(error.partialErrors.begin(), error.partialErrors.end(), [](const auto& item) {
        return item.second.code == CloudErrorCode::permissionFailure;
    });
}

} // namespace

// Closed when the coordinator goes: work that ends afterwards hands nothing back.
struct CloudSyncCoordinator::WorkerGate {
    std::mutex mutex;
    bool open = true;
};

CloudSyncCoordinator::CloudSyncCoordinator(CloudKitSyncEngine& engine, SyncIdentity& identity, Scheduler& scheduler,
                                           ProjectStorageService* storage, OfflineSyncQueue* queue, QObject* parent)
    : QObject(parent), engine_(engine), identity_(identity), scheduler_(scheduler), storage_(storage),
      ownQueue_(queue ? nullptr : std::make_unique<OfflineSyncQueue>(QString())), queue_(queue ? *queue : *ownQueue_),
      gate_(std::make_shared<WorkerGate>()), worker_(std::make_unique<SerialQueue>(QStringLiteral("CloudSync"))) {}

CloudSyncCoordinator::~CloudSyncCoordinator() {
    {
        const std::lock_guard lock(gate_->mutex);
        gate_->open = false;
    }
    jobs_.clear();
    // Only the running job can be in the worker's queue; it ends with its database calls.
    worker_.reset();
    engine_.container().setPushHandler({});
}

void CloudSyncCoordinator::enqueue(std::function<Work()> prepare) {
    jobs_.push_back(std::move(prepare));
    if (!jobRunning_) startNextJob();
}

void CloudSyncCoordinator::startNextJob() {
    while (!jobRunning_ && !jobs_.empty()) {
        auto prepare = std::move(jobs_.front());
        jobs_.pop_front();
        Work work = prepare();
        if (!work) continue;
        jobRunning_ = true;
        worker_->async([this, gate = gate_, work = std::move(work)] {
            {
                const std::lock_guard lock(gate->mutex);
                if (!gate->open) return;
            }
            Finish finish = work();
            const std::lock_guard lock(gate->mutex);
            if (!gate->open) return;
            scheduler_.post(
                [this, finish = std::move(finish)] {
                    jobRunning_ = false;
                    if (finish) finish();
                    startNextJob();
                },
                this);
        });
    }
}

bool CloudSyncCoordinator::isAccountAvailable() const { return identity_.accountStatus.get() == AccountStatus::available; }

bool CloudSyncCoordinator::isUploadPending(const Uuid& projectID) const {
    return pending_.count(projectID) != 0 || uploading_.count(projectID) != 0 || isUploadQueued(projectID);
}

bool CloudSyncCoordinator::isUploadQueued(const Uuid& projectID) const {
    const auto& ops = queue_.queue();
    return std::any_of(ops.begin(), ops.end(), [&](const auto& op) {
        return op.type == OfflineSyncQueue::OperationType::uploadProject(projectID);
    });
}

std::size_t CloudSyncCoordinator::offlineUploadCount() const {
    const auto& ops = queue_.queue();
    return std::size_t(std::count_if(ops.begin(), ops.end(), [](const auto& op) {
        return op.type.kind == OfflineSyncQueue::OperationType::Kind::uploadProject;
    }));
}

void CloudSyncCoordinator::queueOfflineUpload(const Project& project) {
    queue_.queueUpload(std::make_shared<const Project>(project));
}

void CloudSyncCoordinator::queueOfflineUpload(ProjectHandOff project) { queue_.queueUpload(std::move(project)); }

void CloudSyncCoordinator::dropOfflineUpload(const Uuid& projectID) {
    for (const auto& op : queue_.pendingOperations())
        if (op.type == OfflineSyncQueue::OperationType::uploadProject(projectID)) queue_.markCompleted(op.id);
}

std::optional<Project> CloudSyncCoordinator::projectToUpload(const Uuid& projectID) const {
    // The snapshot the queued upload names is the newest this device had; the project file may be
    // older (it is written a while after each edit).
    if (auto kept = queue_.snapshot(projectID)) return kept;
    if (app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID) return *app_->currentProject.get();
    if (storage_) {
        if (auto loaded = storage_->loadProject(projectID)) return loaded->project;
    }
    return std::nullopt;
}

void CloudSyncCoordinator::setup() {
    enqueue([this]() -> Work {
        return [this]() -> Finish {
            auto status = engine_.container().accountStatus();
            return [this, status] {
                identity_.accountStatus = status ? AccountStatus(int(status.value())) : AccountStatus::couldNotDetermine;
                if (!isAccountAvailable()) {
                    // Asked again until the account is there; saves meanwhile wait for it.
                    accountRetry_ = scheduler_.after(offlineRetryInterval, [this] { setup(); }, this);
                    return;
                }
                subscribe();
            };
        };
    });
}

void CloudSyncCoordinator::subscribe() {
    enqueue([this]() -> Work {
        return [this]() -> Finish {
            auto subscribed = engine_.setupSubscription();
            return [this, subscribed] {
                if (!subscribed)
                    coordinatorLog().error("Failed to setup subscriptions: %s", subscribed.error().localizedDescription);
                QPointer<CloudSyncCoordinator> self = this;
                engine_.container().setPushHandler([self](const QString&) {
                    if (self) self->syncNow();
                });
                drainOfflineUploads();
            };
        };
    });
}

void CloudSyncCoordinator::projectDidSave(const Project& project) {
    if (!project.isCloudEnabled) return;
    handOver(project, std::make_shared<const Project>(project)); // one copy, shared by the queue and the upload
}

// The parts the app state keeps of its project are handed on as they are: the project is put
// together on the sync's threads, not on the main thread at every edit.
void CloudSyncCoordinator::projectDidSave(const Project& project, const SharedProject& parts) {
    if (!project.isCloudEnabled) return;
    handOver(project, ProjectHandOff(parts));
}

void CloudSyncCoordinator::handOver(const Project& project, ProjectHandOff snapshot) {
    switchedOff_.erase(project.id);
    // Written down at once, with the project as it is now, before anything is sent: an edit cut
    // off by the end of the process reaches the server from the next launch. The upload's outcome
    // takes the entry away again, unless it found no network.
    if (!isUploadQueued(project.id)) queuedForSending_.insert(project.id);
    queueOfflineUpload(snapshot);
    // Without an account it waits for one, like an upload that found no network.
    if (!isAccountAvailable()) return;
    queue_.release(std::exchange(pending_[project.id], std::move(snapshot)));
    ScopedTask& task = uploadTasks_[project.id];
    if (task.isActive()) return; // the waiting upload takes this newer snapshot
    const Uuid id = project.id;
    task = scheduler_.after(uploadDelay, [this, id] { upload(id); }, this);
}

CloudResult<std::vector<CloudError>> CloudSyncCoordinator::send(const Project& project) {
    if (auto saved = engine_.uploadProject(project); !saved) return Failure{saved.error()};
    if (auto saved = engine_.uploadTracks(project); !saved) return Failure{saved.error()};
    return settleConflicts(project.id);
}

// Uploads are jobs of the one worker, so a newer snapshot can never be overtaken by an older one,
// and the synced state the engine keeps is always that of the newest completed upload. The
// snapshot is taken when the job's turn comes: saves made while it waited go with it.
void CloudSyncCoordinator::upload(const Uuid& projectID, std::function<void()> then) {
    enqueue([this, projectID, then]() -> Work {
        // Sync is being switched on for it: its snapshot goes once the project file says so.
        if (switchingOn_.count(projectID)) {
            if (!then) return {};
            return [then]() -> Finish { return then; };
        }
        auto it = pending_.find(projectID);
        if (it == pending_.end() || syncSwitchedOff(projectID)) {
            if (it != pending_.end()) pending_.erase(it);
            if (!then) return {};
            return [then]() -> Finish { return then; }; // the caller goes on in its turn

        }
        auto project = std::move(it->second);
        pending_.erase(it);
        uploading_.insert(projectID);
        // Written down before anything is sent (see `projectDidSave`).
        if (!isUploadQueued(projectID)) {
            queueOfflineUpload(project);
            queuedForSending_.insert(projectID);
        }
        syncState = SyncState{SyncState::Kind::syncing, {}};
        return [this, handOff = std::move(project), then]() -> Finish {
            queue_.flush(); // the snapshot it sends is on the disk before the server hears of it
            std::shared_ptr<const Project> project = handOff.get();
            auto sent = send(*project);
            auto unbuilt = std::make_shared<const std::map<QString, QString>>(engine_.syncedState(project->id).unbuilt);
            return [this, project, sent, unbuilt, then]() mutable {
                uploading_.erase(project->id);
                if (sent) {
                    if (unbuilt->empty()) unbuilt_.erase(project->id);
                    else unbuilt_[project->id] = *unbuilt;
                }
                finishUpload(project, sent);
                queue_.release(std::move(project));
                if (then) then();
            };
        };
    });
}

void CloudSyncCoordinator::finishUpload(const std::shared_ptr<const Project>& project,
                                        const CloudResult<std::vector<CloudError>>& sent) {
    const Uuid projectID = project->id;
    // Switched off while the upload ran: the deletion queued behind it removes what it sent, and
    // nothing of it is kept for later.
    const bool switchedOff = switchedOff_.count(projectID) != 0;
    const bool queuedForSending = queuedForSending_.erase(projectID) != 0;
    lastUploadWaits_ = !sent && canClearLater(sent.error());
    if (!sent) {
        if (switchedOff) return handleSyncError(sent.error(), projectID);
        if (canClearLater(sent.error())) {
            noteWaitingUpload(sent.error());
            queueOfflineUpload(project);
            scheduleOfflineRetry();
            return;
        }
        handleSyncError(sent.error(), projectID);
        if (queuedForSending) {
            dropOfflineUpload(projectID); // refused: trying again would be refused again
        } else {
            // A refusal other than the network's counts as a failed attempt of the queued upload.
            for (const auto& op : queue_.pendingOperations())
                if (op.type == OfflineSyncQueue::OperationType::uploadProject(projectID)) queue_.markFailed(op.id);
        }
        return;
    }
    retryDelay_ = offlineRetryInterval; // the server answers again
    if (!switchedOff) {
        // A newer snapshot waiting for its upload keeps the entry for itself; so does an edit
        // whose record could not be built, for the next launch to send.
        if (!pending_.count(projectID) && !unbuilt_.count(projectID)) dropOfflineUpload(projectID);
        takeAwayTracksDeletedElsewhere(projectID);
        noteFirstUpload(*project);
    }
    // What was merged on the server holds another device's edits too: fetch it back.
    if (!switchedOff && !engine_.syncedState(projectID).mergedRecords.empty()) syncNow();
    lastSyncTime = QDateTime::currentDateTimeUtc();
    if (!switchedOff && noteConflicts(projectID, sent.value())) return;
    publishSettled(projectID);
}

void CloudSyncCoordinator::handleSyncError(const CloudError& error, const Uuid& projectID) {
    coordinatorLog().error("Sync error: %s", error.localizedDescription);
    // The project's own zone is gone: sync was switched off on another device.
    if (CloudKitSyncEngine::isZoneGone(error) && !engine_.sharedProjectOwner(projectID)) return projectLeftTheCloud(projectID);
    switch (error.code) {
    case CloudErrorCode::networkUnavailable:
    case CloudErrorCode::networkFailure:
        syncState = SyncState{SyncState::Kind::offline, {}};
        break;
    case CloudErrorCode::serverRecordChanged:
        // Only a conflict listed for the user is announced: a save that merely lost a race with
        // another device leaves nothing to choose, and is sent again.
        if (!conflictErrors_.count({projectID, error.clientRecord ? error.clientRecord->recordID.recordName : QString()})) {
            noteWaitingUpload(error);
            return;
        }
        syncState = SyncState{SyncState::Kind::error, QStringLiteral("Conflict detected")};
        NotificationCenter::defaultCenter().post(SyncNotification::syncConflictDetected,
                                                 {{QStringLiteral("error"), error.localizedDescription},
                                                  {QStringLiteral("projectID"), uuidString(projectID)},
                                                  {QStringLiteral("recordName"),
                                                   error.clientRecord ? error.clientRecord->recordID.recordName : QString()}});
        break;
    case CloudErrorCode::quotaExceeded:
        syncState = SyncState{SyncState::Kind::error, QStringLiteral("Cloud storage full")};
        break;
    default:
        // The database's own words about its access rules stay in the log.
        if (isPermissionRefusal(error)) {
            syncState = SyncState{SyncState::Kind::error, QString::fromLatin1(permissionDeniedText)};
            lastSyncError = QString::fromLatin1(permissionDeniedText);
            return;
        }
        syncState = SyncState{SyncState::Kind::error, error.localizedDescription};
    }
    lastSyncError = error.localizedDescription;
}

bool CloudSyncCoordinator::syncSwitchedOff(const Uuid& projectID) const {
    if (switchedOff_.count(projectID) || queuedDeletion(projectID)) return true;
    if (app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID)
        return !app_->currentProject.get()->isCloudEnabled;
    return false;
}

void CloudSyncCoordinator::syncNow() {
    scheduler_.post([this] { performIncrementalSync(); }, this);
}

void CloudSyncCoordinator::startPeriodicSync(Duration interval) {
    periodicSync_ = scheduler_.every(interval, [this] { performIncrementalSync(); }, this);
}

void CloudSyncCoordinator::stopPeriodicSync() { periodicSync_.cancel(); }

} // namespace cutova
