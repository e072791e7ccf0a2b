// The hand-off point to cloud sync: after a change to a cloud-enabled project the app state gives
// the project to the coordinator, which checks the account and uploads in its own task. The
// coordinator itself belongs to cloud sync; the app state depends on this interface only.
#pragma once

#include "model/Project.h"
#include "state/SharedProject.h"

namespace cutova {

class SyncCoordinator {
  public:
    virtual ~SyncCoordinator() = default;

    // Returns at once. Uploads the project, its tracks, text tracks and markers when its cloud
    // flag is set and the account is available; otherwise does nothing.
    virtual void projectDidSave(const Project& project) = 0;
    // The same, with the parts the app state keeps of the project (the same project): a
    // coordinator that keeps the project for later keeps these, copying nothing.
    virtual void projectDidSave(const Project& project, const SharedProject& parts) {
        (void)parts;
        projectDidSave(project);
    }
};

} // namespace cutova
