// The table of track locks in a shared project: the ones this device claimed and the ones other
// devices announce in their presence records. A lock lives 30 s from its claim (another device's:
// from that device's last heartbeat), so a device that stops announcing loses its locks without
// a release. The timeline engine asks it before changing a track (through `TrackLockQuery`).
// One shared instance for the app; tests build their own over a manual clock. Main thread only;
// publishes `activeLocks`.
#pragma once

#include "foundation/DateTime.h"
#include "foundation/Published.h"
#include "state/SyncIdentity.h"
#include "sync/CollaboratorPresence.h"
#include "timeline/TrackLocks.h"

#include <QObject>

#include <chrono>
#include <map>
#include <optional>

namespace cutova {

class TrackLockManager : public QObject, public TrackLockQuery {
  public:
    // A lock exactly this old is still live; one a millisecond older is expired.
    static constexpr std::chrono::milliseconds lockLifetime{30'000};

    TrackLockManager(const SyncIdentity& identity, const WallClock& clock, QObject* parent = nullptr);

    // Over the shared identity and the system clock, created on first use.
    static TrackLockManager& shared();

    // Rebuilds other devices' locks from the presence records now and whenever they change.
    void observe(CollaboratorPresence& presence);

    ObjectWillChange objectWillChange;
    // Every known lock by track id, this device's and others' alike; one lock per track.
    Published<std::map<Uuid, TrackLock>> activeLocks{objectWillChange};
    // The tracks this device claimed and still holds; what its own presence record announces.
    const UuidSet& locallyLockedTrackIDs() const { return locallyLocked_; }

    // Older than 30 s, or without a valid time (a presence record with no heartbeat).
    bool isExpired(const TrackLock& lock) const;

    // Claims (or renews) the track for this device. Refused, returning false, while another
    // device holds a live lock on it, also one that an own lock no longer live has kept out of
    // the table; an expired lock of another device is replaced.
    bool claimLock(const Uuid& trackID);
    // Releases this device's lock; another device's lock, or none, is left alone.
    void releaseLock(const Uuid& trackID);
    // Releases every lock this device still holds.
    void releaseAllLocks();

    // Another device holds a live lock on the track. An expired lock of any holder is dropped.
    bool isLockedByOther(const Uuid& trackID) override;
    // That live lock of another device, or none; nothing is dropped here.
    std::optional<TrackLock> activeLock(const Uuid& trackID) override;
    std::optional<QString> lockHolderName(const Uuid& trackID);

    // Expires other devices' old locks, then takes each collaborator's locks in list order (a
    // later collaborator wins a track two of them list) and drops the ones it no longer lists.
    // This device's live locks are never replaced here; an expired one gives way to another
    // device's lock on the track and is no longer held.
    void refreshLocks(const std::vector<CollaboratorInfo>& collaborators);

  private:
    bool isOwn(const TrackLock& lock) const { return lock.deviceID == identity_.deviceID(); }
    // Another device's live lock on the track as the last presence records announced it.
    std::optional<TrackLock> announcedLock(const Uuid& trackID) const;
    // Takes an own lock off the table: another device's live lock that it hid takes its place.
    void uncover(std::map<Uuid, TrackLock>& table, const Uuid& trackID) const;

    const SyncIdentity& identity_;
    const WallClock& clock_;
    UuidSet locallyLocked_;
    // Other devices' locks as the presence records announce them, a later collaborator winning a
    // track: the table holds each of them unless a live own lock sits on its track.
    std::map<Uuid, TrackLock> announced_;
};

} // namespace cutova
