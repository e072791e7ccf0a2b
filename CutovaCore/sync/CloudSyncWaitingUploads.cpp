// What the coordinator does with an upload that waits: a failure a later attempt can clear keeps
// it queued and is told in words, and a conflict already waiting for the user starts no upload.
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

bool CloudSyncCoordinator::lostRace(const CloudError& error) {
    if (error.code == CloudErrorCode::serverRecordChanged) return true;
    return error.code == CloudErrorCode::partialFailure && !error.partialErrors.empty() &&
           std::all_of(error.partialErrors.begin(), error.partialErrors.end(),
                       [](const auto& item) { return item.second.code == CloudErrorCode::serverRecordChanged; });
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
    const QString text = error.code == CloudErrorCode::quotaExceeded ? QStringLiteral("iCloud storage full")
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

} // namespace cutova
