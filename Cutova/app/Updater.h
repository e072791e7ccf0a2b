// What stands behind "Check for Updates...": whether a check can start now, and the check. On
// Linux the editor is updated with the rest of the system by the package manager, so the check
// downloads and installs nothing; it answers the text that says where updates come from. Owned
// by the application; main thread only.
#pragma once

#include "foundation/Published.h"

#include <QString>

namespace cutova {

class Updater {
  public:
    virtual ~Updater() = default;

    // True while a user-initiated check can start.
    Published<bool> canCheckForUpdates{true};

    // The user's check: what to tell them.
    virtual QString checkForUpdates();
};

} // namespace cutova
