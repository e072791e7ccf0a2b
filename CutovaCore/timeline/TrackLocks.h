// What the track operations ask of the collaboration lock manager: whether another device holds a
// track and who. The cloud-sync side implements it (locks older than 30 s count as none and are
// dropped there); without one no track is ever held by someone else. Main thread only.
#pragma once

#include "foundation/Uuid.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace cutova {

struct TrackLock {
    Uuid trackID;
    QString deviceID;
    QString userName; // shown in "Track is being edited by "
    QDateTime acquiredAt;
    bool operator==(const TrackLock&) const = default;
};

class TrackLockQuery {
  public:
    virtual ~TrackLockQuery() = default;
    // True when another device holds a lock on the track younger than 30 s.
    virtual bool isLockedByOther(const Uuid& trackID) = 0;
    // That lock, or none.
    virtual std::optional<TrackLock> activeLock(const Uuid& trackID) = 0;
};

} // namespace cutova
