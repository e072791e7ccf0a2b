// What the coordinator says of a project's sync: "Synced" only once none of the project's records
// is held back by a conflict or waits in the queue, and otherwise what is left, in words. And a
// project whose zone another device deleted (switching its sync off there) stops syncing here,
// stays as a local project, and the user is told.
#include "sync/CloudSyncCoordinator.h"

#include "foundation/Log.h"
#include "state/AppState.h"
#include "state/ProjectStorageService.h"
#include "sync/CloudKitSchema.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace cutova {

namespace {

const Logger& statusLog() {
    static const Logger logger(QStringLiteral("SyncCoordinator"));
    return logger;
}

} // namespace

std::optional<QString> CloudSyncCoordinator::whatIsLeft(const Uuid& projectID) const {
    const auto conflicted = std::count_if(conflictErrors_.begin(), conflictErrors_.end(),
                                          [&](const auto& entry) { return entry.first.first == projectID; });
    // An upload about to go, or under way, is not left: the state says it is being sent.
    const bool sending = pending_.count(projectID) != 0 || uploading_.count(projectID) != 0;
    const auto unbuilt = unbuilt_.find(projectID);
    const bool hasUnbuilt = unbuilt != unbuilt_.end() && !sending;
    // The queue entry an unbuilt record keeps is that record's, said below.
    const bool waiting = isUploadQueued(projectID) && !sending && !hasUnbuilt;
    if (conflicted == 0 && !waiting && !hasUnbuilt) return std::nullopt;
    QStringList parts;
    if (conflicted == 1) parts << QStringLiteral("1 track not sent: a conflict waits");
    else if (conflicted > 1) parts << QStringLiteral("%1 tracks not sent: conflicts wait").arg(conflicted);
    if (hasUnbuilt) {
        QStringList what;
        for (const auto& [name, words] : unbuilt->second) what << words;
        const QString count = what.size() == 1 ? QStringLiteral("1 change") : QStringLiteral("%1 changes").arg(what.size());
        parts << QStringLiteral("%1 not sent: could not prepare %2").arg(count, what.join(QStringLiteral(", ")));
    }
    if (waiting)
        parts << (parts.isEmpty() ? QStringLiteral("Changes not sent yet: an upload waits to be sent again")
                                  : QStringLiteral("other changes wait to be sent again"));
    return parts.join(QStringLiteral("; "));
}

SyncState CloudSyncCoordinator::settledState(const Uuid& projectID) const {
    if (auto left = whatIsLeft(projectID)) return SyncState{SyncState::Kind::unsent, *left};
    if (pending_.count(projectID) || uploading_.count(projectID)) return SyncState{SyncState::Kind::syncing, {}};
    return SyncState{SyncState::Kind::synced, {}};
}

SyncState CloudSyncCoordinator::projectState(const Uuid& projectID) const {
    const SyncState& now = syncState.get();
    if (now.kind != SyncState::Kind::synced && now.kind != SyncState::Kind::idle) return now;
    const SyncState settled = settledState(projectID);
    return settled.kind == SyncState::Kind::synced ? now : settled;
}

void CloudSyncCoordinator::publishSettled(const Uuid& projectID) {
    const SyncState state = settledState(projectID);
    syncState = state;
    if (state.kind == SyncState::Kind::synced) lastSyncError = std::nullopt;
}

void CloudSyncCoordinator::dropConflicts(const Uuid& projectID) {
    bool dropped = false;
    for (auto it = conflictErrors_.begin(); it != conflictErrors_.end();) {
        if (it->first.first != projectID) {
            ++it;
            continue;
        }
        if (it->second.clientRecord) CloudKitSchema::removePayloadFiles(*it->second.clientRecord);
        it = conflictErrors_.erase(it);
        dropped = true;
    }
    if (!dropped) return;
    auto listed = conflicts.get();
    std::erase_if(listed, [&](const SyncConflict& c) { return c.projectID == projectID; });
    conflicts = listed;
}

void CloudSyncCoordinator::projectLeftTheCloud(const Uuid& projectID) {
    // A project another user shared lives in its owner's zone: the sharing code tells of it.
    if (engine_.sharedProjectOwner(projectID)) return;
    // Switched off here: the deletion fetched back is this device's own. (Cut short by the end of
    // the process, its queued deletion finishes it.)
    if (switchedOff_.count(projectID)) return;
    if (queuedDeletion(projectID)) {
        switchedOff_.insert(projectID);
        return;
    }
    const bool isOpen = app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID;
    // A closed project is read only when this device synced it (its merge bases are kept until it
    // is switched off here): a deletion of another project's zone costs no read of a project.
    SyncBaseStore* bases = engine_.baseStore();
    const bool syncedHere = !engine_.syncedState(projectID).changeTags.empty() || isUploadQueued(projectID) ||
                            (bases && QFileInfo::exists(bases->projectDirectory(projectID)));
    std::optional<ProjectData> stored;
    if (!isOpen && storage_ && syncedHere) {
        auto loaded = storage_->loadProject(projectID);
        if (loaded) stored = std::move(loaded).value();
    }
    const bool wasSyncing = isOpen ? app_->currentProject.get()->isCloudEnabled : stored && stored->project.isCloudEnabled;
    // Nothing waiting for it may reach the cloud, or make its zone again.
    switchedOff_.insert(projectID);
    if (auto waiting = pending_.find(projectID); waiting != pending_.end()) {
        queue_.release(std::move(waiting->second));
        pending_.erase(waiting);
    }
    uploadTasks_.erase(projectID);
    dropOfflineUpload(projectID);
    queue_.removeSnapshot(projectID);
    dropConflicts(projectID);
    unbuilt_.erase(projectID);
    // Switched off here already (this device's own deletion, fetched back), or not on this machine.
    if (!wasSyncing) return;
    QString name;
    if (isOpen) {
        name = app_->currentProject.get()->name;
        app_->changeProjectFields([](Project& p) {
            p.isCloudEnabled = false;
            p.syncStatus = SyncStatus::local;
        });
    } else {
        Project& project = stored->project;
        name = project.name;
        project.isCloudEnabled = false;
        project.syncStatus = SyncStatus::local;
        if (auto saved = storage_->saveProject(project, stored->mediaReferences); !saved) {
            statusLog().error("Failed to keep the project %s as a local project: %s", uuidString(projectID), saved.error().message);
        } else {
            // Its file says it is local now: what was synced of it is of no more use. (An open
            // project's is kept until sync is switched on again: its file is written later, and
            // an editor ended before that still finds the zone gone rather than making it.)
            enqueue([this, projectID]() -> Work {
                engine_.forgetProject(projectID);
                if (SyncBaseStore* store = engine_.baseStore()) store->deleteBase(projectID);
                return {};
            });
        }
    }
    statusLog().info("Sync of the project %s was switched off on another device; it is local here now", uuidString(projectID));
    const QString text = QString::fromUtf8(leftTheCloudText).arg(name);
    if (app_) app_->showToast(text, ToastStyle::info);
    if (syncState.get().kind == SyncState::Kind::error || syncState.get().kind == SyncState::Kind::unsent ||
        syncState.get().kind == SyncState::Kind::syncing)
        syncState = SyncState{SyncState::Kind::synced, {}};
    lastSyncError = std::nullopt;
}

} // namespace cutova
