// Other devices' presence in a shared project, as the collaboration session exchanges it through
// the cloud: who is there, where their playhead is, what they selected and which tracks they hold
// locked. The session implements `CollaboratorPresence`; the track locks read it. Main thread only.
#pragma once

#include "foundation/Published.h"
#include "foundation/Uuid.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace cutova {

struct CollaboratorInfo {
    QString id; // the device's identifier
    QString userName;
    QString cursorColor;
    double currentTime = 0; // seconds
    UuidSet selectedClipIDs;
    UuidSet lockedTrackIDs;  // the tracks the device holds locked
    QDateTime lastHeartbeat; // its last presence update
    bool isActive = false;
    bool operator==(const CollaboratorInfo&) const = default;
};

class CollaboratorPresence {
  public:
    virtual ~CollaboratorPresence() = default;
    // One record for each other device active in the project (this device's own is left out);
    // every new list is announced.
    virtual Published<std::vector<CollaboratorInfo>>& collaborators() = 0;
};

} // namespace cutova
