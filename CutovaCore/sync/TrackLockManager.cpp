#include "sync/TrackLockManager.h"

#include "foundation/Log.h"

#include <vector>

namespace cutova {

namespace {

const Logger& logger() {
    static const Logger log(QStringLiteral("TrackLockManager"));
    return log;
}

} // namespace

TrackLockManager::TrackLockManager(const SyncIdentity& identity, const WallClock& clock, QObject* parent)
    : QObject(parent), identity_(identity), clock_(clock) {}

TrackLockManager& TrackLockManager::shared() {
    static TrackLockManager manager(SyncIdentity::shared(), WallClock::system());
    return manager;
}

void TrackLockManager::observe(CollaboratorPresence& presence) {
    presence.collaborators().subscribe(
        this, [this](const std::vector<CollaboratorInfo>& list) { refreshLocks(list); },
        Delivery::currentThenChanges);
}

bool TrackLockManager::isExpired(const TrackLock& lock) const {
    return lock.acquiredAt.msecsTo(clock_.now()) > lockLifetime.count();
}

bool TrackLockManager::claimLock(const Uuid& trackID) {
    const auto& locks = activeLocks.get();
    if (auto held = locks.find(trackID);
        held != locks.end() && !isOwn(held->second) && !isExpired(held->second)) {
        return false;
    }
    activeLocks.modify([&](auto& table) {
        table[trackID] = TrackLock{trackID, identity_.deviceID(), identity_.userName.get(), clock_.now()};
    });
    locallyLocked_.insert(trackID);
    logger().info("Claimed lock on track %s", uuidString(trackID));
    return true;
}

void TrackLockManager::releaseLock(const Uuid& trackID) {
    const auto held = activeLocks->find(trackID);
    if (held == activeLocks->end() || !isOwn(held->second)) return;
    activeLocks.modify([&](auto& table) { table.erase(trackID); });
    locallyLocked_.erase(trackID);
    logger().info("Released lock on track %s", uuidString(trackID));
}

void TrackLockManager::releaseAllLocks() {
    // Only this device's own locks: a track it once claimed may be another device's by now.
    activeLocks.modify([&](auto& table) {
        for (const Uuid& id : locallyLocked_) {
            if (auto held = table.find(id); held != table.end() && isOwn(held->second)) table.erase(held);
        }
    });
    locallyLocked_.clear();
}

bool TrackLockManager::isLockedByOther(const Uuid& trackID) {
    const auto held = activeLocks->find(trackID);
    if (held == activeLocks->end()) return false;
    if (isExpired(held->second)) {
        // An own lock that expired is no longer held, so it must not be released later on
        // behalf of this device either.
        if (isOwn(held->second)) locallyLocked_.erase(trackID);
        activeLocks.modify([&](auto& table) { table.erase(trackID); });
        return false;
    }
    return !isOwn(held->second);
}

std::optional<TrackLock> TrackLockManager::activeLock(const Uuid& trackID) {
    const auto held = activeLocks->find(trackID);
    if (held == activeLocks->end() || isOwn(held->second) || isExpired(held->second)) return std::nullopt;
    return held->second;
}

std::optional<QString> TrackLockManager::lockHolderName(const Uuid& trackID) {
    const auto lock = activeLock(trackID);
    if (!lock) return std::nullopt;
    return lock->userName;
}

void TrackLockManager::refreshLocks(const std::vector<CollaboratorInfo>& collaborators) {
    std::map<Uuid, TrackLock> table = activeLocks.get();
    std::erase_if(table, [&](const auto& entry) { return !isOwn(entry.second) && isExpired(entry.second); });
    for (const CollaboratorInfo& collaborator : collaborators) {
        for (const Uuid& trackID : collaborator.lockedTrackIDs) {
            if (auto held = table.find(trackID); held != table.end() && isOwn(held->second)) continue;
            table[trackID] =
                TrackLock{trackID, collaborator.id, collaborator.userName, collaborator.lastHeartbeat};
        }
        std::erase_if(table, [&](const auto& entry) {
            return entry.second.deviceID == collaborator.id &&
                   !collaborator.lockedTrackIDs.count(entry.first);
        });
    }
    activeLocks = std::move(table);
}

} // namespace cutova
