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
    // A lock without a valid time would otherwise live for ever: msecsTo answers 0 for it.
    if (!lock.acquiredAt.isValid()) return true;
    return lock.acquiredAt.msecsTo(clock_.now()) > lockLifetime.count();
}

std::optional<TrackLock> TrackLockManager::announcedLock(const Uuid& trackID) const {
    const auto found = announced_.find(trackID);
    if (found == announced_.end() || isOwn(found->second) || isExpired(found->second)) return std::nullopt;
    return found->second;
}

void TrackLockManager::uncover(std::map<Uuid, TrackLock>& table, const Uuid& trackID) const {
    if (const auto other = announcedLock(trackID))
        table[trackID] = *other;
    else
        table.erase(trackID);
}

bool TrackLockManager::claimLock(const Uuid& trackID) {
    const auto& locks = activeLocks.get();
    const auto held = locks.find(trackID);
    const bool ownLive = held != locks.end() && isOwn(held->second) && !isExpired(held->second);
    if (held != locks.end() && !isOwn(held->second) && !isExpired(held->second)) return false;
    if (!ownLive) {
        if (const auto other = announcedLock(trackID)) {
            // An own lock that ran out hid this one from the table; it takes its place now.
            activeLocks.modify([&](auto& table) { table[trackID] = *other; });
            locallyLocked_.erase(trackID);
            return false;
        }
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
    activeLocks.modify([&](auto& table) { uncover(table, trackID); });
    locallyLocked_.erase(trackID);
    logger().info("Released lock on track %s", uuidString(trackID));
}

void TrackLockManager::releaseAllLocks() {
    // Only this device's own locks: a track it once claimed may be another device's by now.
    activeLocks.modify([&](auto& table) {
        for (const Uuid& id : locallyLocked_) {
            if (auto held = table.find(id); held != table.end() && isOwn(held->second)) uncover(table, id);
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
        if (!isOwn(held->second)) {
            activeLocks.modify([&](auto& table) { table.erase(trackID); });
            return false;
        }
        locallyLocked_.erase(trackID);
        activeLocks.modify([&](auto& table) { uncover(table, trackID); });
        return activeLocks->count(trackID) > 0;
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
    // Other devices' locks by the presence records: old ones expire, each collaborator's listed
    // tracks are taken in list order and the ones it no longer lists are dropped; a device absent
    // from the list keeps its locks until they expire.
    std::erase_if(announced_, [&](const auto& entry) { return isExpired(entry.second); });
    for (const CollaboratorInfo& collaborator : collaborators) {
        if (collaborator.id == identity_.deviceID()) continue;
        for (const Uuid& trackID : collaborator.lockedTrackIDs)
            announced_[trackID] =
                TrackLock{trackID, collaborator.id, collaborator.userName, collaborator.lastHeartbeat};
        std::erase_if(announced_, [&](const auto& entry) {
            return entry.second.deviceID == collaborator.id &&
                   !collaborator.lockedTrackIDs.count(entry.first);
        });
    }
    // The table: this device's locks, and the others' wherever no live own lock sits. An own
    // lock that ran out is no longer held: another device's lock replaces it.
    std::map<Uuid, TrackLock> table;
    for (const auto& [trackID, lock] : activeLocks.get())
        if (isOwn(lock)) table.emplace(trackID, lock);
    for (const auto& [trackID, lock] : announced_) {
        if (auto own = table.find(trackID); own != table.end()) {
            if (!isExpired(own->second)) continue;
            locallyLocked_.erase(trackID);
        }
        table[trackID] = lock;
    }
    activeLocks = std::move(table);
}

} // namespace cutova
