// Switching a project's cloud sync on (the project goes up whole, into its zone made anew) and
// off (nothing of it goes up any more, and its zone is deleted, now or once the server answers).
//
// Each switch takes several steps, and the process (or the network) may end between any two of
// them. So each writes down what it is about to do before it does it, and the next launch
// finishes what was written down: switching on, the project file says it is synced and waits for
// its first upload ("pendingUpload"), and that upload is queued, before anything is sent;
// switching off, the zone's deletion is queued and the project file says it is local before the
// zone is deleted. The device and the server end up agreeing, whichever step the end came at.
#include "sync/CloudSyncCoordinator.h"

#include "foundation/Log.h"
#include "state/AppState.h"
#include "state/ProjectStorageService.h"

namespace cutova {

namespace {

const Logger& switchLog() {
    static const Logger logger(QStringLiteral("SyncCoordinator"));
    return logger;
}

void failToEnable(const QString& text) { switchLog().error("Failed to enable cloud sync: %s", text); }
void failToDisable(const QString& text) { switchLog().error("Failed to disable cloud sync: %s", text); }

} // namespace

std::optional<Uuid> CloudSyncCoordinator::queuedDeletion(const Uuid& projectID) const {
    for (const auto& op : queue_.queue())
        if (op.type == OfflineSyncQueue::OperationType::deleteProject(projectID)) return op.id;
    return std::nullopt;
}

bool CloudSyncCoordinator::isOpen(const Uuid& projectID) const {
    return app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID;
}

namespace {

void setOn(Project& p) {
    p.isCloudEnabled = true;
    p.syncStatus = SyncStatus::pendingUpload;
}

} // namespace

void CloudSyncCoordinator::enableCloudSync(const Uuid& projectID) {
    if (!isAccountAvailable()) return;
    switchedOff_.erase(projectID);
    // The open project says so at once (its window, its collaboration session); its file says so
    // once the old sync state is gone, below.
    if (isOpen(projectID)) {
        app_->changeProjectFields(setOn);
        switchingOn_.insert(projectID);
    }
    enqueue([this, projectID]() -> Work {
        // Switched off again before its turn: nothing goes up.
        if (switchedOff_.count(projectID)) return {};
        // A switch-off whose deletion still waits is finished first: the project's zone of then
        // goes, and the project goes up into a new one.
        const std::optional<Uuid> deletion = queuedDeletion(projectID);
        return [this, projectID, deletion]() -> Finish {
            CloudResult<void> cleared;
            if (deletion) cleared = engine_.deleteProject(projectID);
            // What was synced of it before is over, on the disk too, before the project says it
            // is synced: a launch that finishes the switch makes its zone anew.
            if (cleared) engine_.startSyncing(projectID);
            return [this, projectID, deletion, cleared] {
                if (!cleared) {
                    if (canClearLater(cleared.error())) {
                        noteWaitingUpload(cleared.error());
                        scheduleOfflineRetry();
                    }
                    failToEnable(cleared.error().localizedDescription);
                    return switchOnFailed(projectID, QStringLiteral("its earlier copy could not be removed from the cloud"));
                }
                if (deletion) queue_.markCompleted(*deletion);
                if (switchedOff_.count(projectID)) return;
                switchOn(projectID);
            };
        };
    });
}

// The project says it is synced and waits for its first upload, on the disk, before the upload
// is queued and sent.
void CloudSyncCoordinator::switchOn(const Uuid& projectID) {
    if (!isOpen(projectID)) switchingOn_.erase(projectID); // closed meanwhile: written below
    if (isOpen(projectID)) {
        // Written off this thread, so the window does not wait for the disk. What goes up is the
        // parts the app state keeps of the project: nothing is copied here.
        if (!app_->currentProject.get()->isCloudEnabled) app_->changeProjectFields(setOn);
        QPointer<CloudSyncCoordinator> self = this;
        ++switchWrites_;
        app_->writeProjectNow([self, projectID](bool written) {
            if (!self) return;
            --self->switchWrites_;
            self->switchingOn_.erase(projectID);
            if (self->switchedOff_.count(projectID)) return;
            if (!written) {
                failToEnable(QStringLiteral("The project could not be saved"));
                return self->switchOnFailed(projectID, QStringLiteral("the project could not be saved"));
            }
            if (!self->isOpen(projectID)) {
                // Closed meanwhile: it goes up as this device last had it.
                if (auto last = self->projectToUpload(projectID)) self->sendSwitchedOn(*last, std::make_shared<const Project>(*last));
                return;
            }
            const Project& open = *self->app_->currentProject.get();
            if (const SharedProject* parts = self->app_->sharedCurrentProject()) self->sendSwitchedOn(open, ProjectHandOff(*parts));
            else self->sendSwitchedOn(open, std::make_shared<const Project>(open));
        });
        return;
    }
    if (!storage_) return failToEnable(QStringLiteral("The project is not open"));
    auto loaded = storage_->loadProject(projectID);
    if (!loaded) return failToEnable(loaded.error().message);
    Project project = std::move(loaded->project);
    setOn(project);
    if (auto saved = storage_->saveProject(project, loaded->mediaReferences); !saved) return failToEnable(saved.error().message);
    sendSwitchedOn(project, std::make_shared<const Project>(project));
}

// The open project is left as it was: local, with nothing sent.
void CloudSyncCoordinator::switchOnFailed(const Uuid& projectID, const QString& reason) {
    switchingOn_.erase(projectID);
    if (!isOpen(projectID)) return;
    app_->changeProjectFields([](Project& p) {
        p.isCloudEnabled = false;
        p.syncStatus = SyncStatus::local;
    });
    app_->showToast(QStringLiteral("Cloud sync was not switched on: %1").arg(reason), ToastStyle::error);
}

// Queued like an edit's upload, then sent: the next launch sends it when this one cannot.
void CloudSyncCoordinator::sendSwitchedOn(const Project& project, ProjectHandOff snapshot) {
    if (!isUploadQueued(project.id)) queuedForSending_.insert(project.id);
    queueOfflineUpload(snapshot);
    queue_.release(std::exchange(pending_[project.id], std::move(snapshot)));
    uploadTasks_.erase(project.id);
    upload(project.id);
}

// A project waiting for its first upload that went up: it says it is synced.
void CloudSyncCoordinator::noteFirstUpload(const Project& sent) {
    const QDateTime syncedAt = QDateTime::currentDateTimeUtc();
    if (isOpen(sent.id)) {
        if (app_->currentProject.get()->syncStatus != SyncStatus::pendingUpload) return;
        app_->changeProjectFields([&](Project& p) {
            p.syncStatus = SyncStatus::synced;
            p.lastSyncedAt = syncedAt;
        });
        return;
    }
    if (sent.syncStatus != SyncStatus::pendingUpload || !storage_) return;
    auto loaded = storage_->loadProject(sent.id);
    if (!loaded || !loaded->project.isCloudEnabled || loaded->project.syncStatus != SyncStatus::pendingUpload) return;
    loaded->project.syncStatus = SyncStatus::synced;
    loaded->project.lastSyncedAt = syncedAt;
    if (auto saved = storage_->saveProject(loaded->project, loaded->mediaReferences); !saved)
        switchLog().error("Failed to note the project %s as synced: %s", uuidString(sent.id), saved.error().message);
}

void CloudSyncCoordinator::disableCloudSync(const Uuid& projectID) {
    // Nothing waiting for this project may reach the cloud after it was switched off.
    switchedOff_.insert(projectID);
    switchingOn_.erase(projectID);
    if (auto waiting = pending_.find(projectID); waiting != pending_.end()) {
        queue_.release(std::move(waiting->second)); // freed off this thread
        pending_.erase(waiting);
    }
    uploadTasks_.erase(projectID);
    // Written down before anything changes: the deletion is done by the next launch if not by
    // this one. (The queue's writes land in order: never the upload dropped without it.)
    queue_.enqueue(OfflineSyncQueue::OperationType::deleteProject(projectID));
    dropOfflineUpload(projectID);
    queue_.removeSnapshot(projectID);
    unbuilt_.erase(projectID);
    keepAsLocal(projectID, [this, projectID](bool kept) {
        if (!kept) return failToDisable(QStringLiteral("The project could not be saved"));
        deleteSwitchedOff(projectID);
    });
}

// The project says it is local, on the disk; `then` learns whether that was written (a project
// not on this machine counts as kept).
void CloudSyncCoordinator::keepAsLocal(const Uuid& projectID, std::function<void(bool)> then) {
    auto setOff = [](Project& p) {
        p.isCloudEnabled = false;
        p.syncStatus = SyncStatus::local;
    };
    if (isOpen(projectID)) {
        if (app_->currentProject.get()->isCloudEnabled || app_->currentProject.get()->syncStatus != SyncStatus::local)
            app_->changeProjectFields(setOff);
        QPointer<CloudSyncCoordinator> self = this;
        ++switchWrites_;
        app_->writeProjectNow([self, then](bool written) {
            if (!self) return;
            --self->switchWrites_;
            then(written);
        });
        return;
    }
    if (!storage_) return then(true);
    auto loaded = storage_->loadProject(projectID);
    if (!loaded) {
        failToDisable(loaded.error().message);
        return then(true); // nothing of it here to keep
    }
    Project& project = loaded->project;
    if (project.id == projectID && (project.isCloudEnabled || project.syncStatus != SyncStatus::local)) {
        setOff(project);
        if (auto saved = storage_->saveProject(project, loaded->mediaReferences); !saved) {
            failToDisable(saved.error().message);
            return then(false);
        }
    }
    then(true);
}

void CloudSyncCoordinator::deleteSwitchedOff(const Uuid& projectID) {
    enqueue([this, projectID]() -> Work {
        // Switched on again meanwhile: that switch deletes the zone itself, first.
        if (!switchedOff_.count(projectID) || !queuedDeletion(projectID)) return {};
        // The bases go once an upload that was under way has ended, which may still have read them.
        if (SyncBaseStore* store = engine_.baseStore()) store->deleteBase(projectID);
        return [this, projectID]() -> Finish {
            queue_.flush(); // the deletion is written down before the server hears of it
            auto deleted = engine_.deleteProject(projectID);
            return [this, projectID, deleted] {
                const std::optional<Uuid> op = queuedDeletion(projectID);
                if (deleted) {
                    if (op) queue_.markCompleted(*op);
                    return;
                }
                // Without network (or with the store too busy) the deletion waits in the queue.
                if (canClearLater(deleted.error())) {
                    scheduleOfflineRetry();
                } else if (op) {
                    queue_.markFailed(*op);
                }
                failToDisable(deleted.error().localizedDescription);
            };
        };
    });
}

} // namespace cutova
