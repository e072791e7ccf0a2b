// Switching a project's cloud sync on (the project goes up whole, into its zone made anew) and
// off (nothing of it goes up any more, and its zone is deleted, now or once the server answers).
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

} // namespace

void CloudSyncCoordinator::enableCloudSync(const Uuid& projectID) {
    if (!isAccountAvailable()) return;
    const bool isOpen = app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID;
    auto fail = [](const QString& text) { switchLog().error("Failed to enable cloud sync: %s", text); };
    switchedOff_.erase(projectID);
    ProjectHandOff sending;
    std::vector<MediaReference> media;
    if (isOpen) {
        // The open project changes too, or its next save would write the old flag back; it is
        // written with the app state's saves, off this thread, so the window does not wait for
        // the disk. What goes up is the parts the app state keeps of it: nothing is copied here.
        app_->changeProjectFields([](Project& p) {
            p.isCloudEnabled = true;
            p.syncStatus = SyncStatus::pendingUpload;
        });
        media = app_->mediaReferences.get(); // for a save of the project once it is closed
        if (const SharedProject* parts = app_->sharedCurrentProject()) sending = ProjectHandOff(*parts);
        else sending = std::make_shared<const Project>(*app_->currentProject.get());
        queue_.keepSnapshot(sending);
    } else if (storage_) {
        auto loaded = storage_->loadProject(projectID);
        if (!loaded) return fail(loaded.error().message);
        Project project = std::move(loaded->project);
        media = std::move(loaded->mediaReferences);
        project.isCloudEnabled = true;
        project.syncStatus = SyncStatus::pendingUpload;
        if (auto saved = storage_->saveProject(project, media); !saved) return fail(saved.error().message);
        sending = std::make_shared<const Project>(std::move(project));
    } else {
        return fail(QStringLiteral("The project is not open"));
    }
    enqueue([this, sending, media, fail]() -> Work {
        // Switched off again before its turn: nothing goes up.
        if (switchedOff_.count(sending.id())) return {};
        // What was synced of it before is over: it goes up whole, into its zone made anew.
        engine_.startSyncing(sending.id());
        return [this, sending, media, fail]() -> Finish {
            const std::shared_ptr<const Project> project = sending.get();
            auto sent = send(*project);
            return [this, project, media, fail, sent] {
                if (!sent) {
                    // What a later attempt can send waits in the queue like an edit's upload.
                    if (canClearLater(sent.error()) && !switchedOff_.count(project->id)) {
                        noteWaitingUpload(sent.error());
                        queueOfflineUpload(project);
                        scheduleOfflineRetry();
                    }
                    return fail(sent.error().localizedDescription);
                }
                if (switchedOff_.count(project->id)) return;
                noteConflicts(project->id, sent.value());
                const QDateTime syncedAt = QDateTime::currentDateTimeUtc();
                const bool isOpen = app_ && app_->currentProject.get() && app_->currentProject.get()->id == project->id;
                // The open project as it is now (edits made while the upload ran stay).
                if (isOpen) {
                    app_->changeProjectFields([&](Project& p) {
                        p.syncStatus = SyncStatus::synced;
                        p.lastSyncedAt = syncedAt;
                    });
                } else if (storage_) {
                    Project synced = *project;
                    synced.syncStatus = SyncStatus::synced;
                    synced.lastSyncedAt = syncedAt;
                    if (auto saved = storage_->saveProject(synced, media); !saved) return fail(saved.error().message);
                }
            };
        };
    });
}

void CloudSyncCoordinator::disableCloudSync(const Uuid& projectID) {
    const bool isOpen = app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID;
    auto fail = [](const QString& text) { switchLog().error("Failed to disable cloud sync: %s", text); };
    // Nothing waiting for this project may reach the cloud after it was switched off.
    switchedOff_.insert(projectID);
    if (auto waiting = pending_.find(projectID); waiting != pending_.end()) {
        queue_.release(std::move(waiting->second)); // freed off this thread
        pending_.erase(waiting);
    }
    uploadTasks_.erase(projectID);
    dropOfflineUpload(projectID);
    queue_.removeSnapshot(projectID);
    if (isOpen) {
        // Saved with the app state's saves, off this thread: nothing of the project is copied here.
        app_->changeProjectFields([](Project& p) {
            p.isCloudEnabled = false;
            p.syncStatus = SyncStatus::local;
        });
    } else if (storage_) {
        auto loaded = storage_->loadProject(projectID);
        if (!loaded) return fail(loaded.error().message);
        Project& project = loaded->project;
        project.isCloudEnabled = false;
        project.syncStatus = SyncStatus::local;
        if (project.id == projectID) {
            if (auto saved = storage_->saveProject(project, loaded->mediaReferences); !saved) return fail(saved.error().message);
        }
    }
    enqueue([this, projectID, fail]() -> Work {
        // The bases go once an upload that was under way has ended, which may still have read them.
        if (SyncBaseStore* store = engine_.baseStore()) store->deleteBase(projectID);
        return [this, projectID, fail]() -> Finish {
            auto deleted = engine_.deleteProject(projectID);
            return [this, projectID, fail, deleted] {
                if (deleted) return;
                // Without network (or with the store too busy) the deletion waits in the queue like an upload.
                if (canClearLater(deleted.error())) {
                    queue_.enqueue(OfflineSyncQueue::OperationType::deleteProject(projectID));
                    scheduleOfflineRetry();
                }
                fail(deleted.error().localizedDescription);
            };
        };
    });
}

} // namespace cutova
