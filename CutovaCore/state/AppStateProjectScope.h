// Routines of the app state for what belongs to one project: the solo set, which names its
// tracks, and a failed write of a project the user is leaving. Main thread, like AppState.
#pragma once

#include "state/AppState.h"

namespace cutova {

// The stored default naming the project to reopen at start; written on open and close, read at
// launch.
inline const QString lastOpenedKey = QStringLiteral("lastOpenedProjectID");

// A soloed track that no longer exists (its "Add Track" undone, a remote version without it)
// would keep every remaining track muted with no header showing why: such ids leave the set.
void dropVanishedSoloTracks(AppState& state);

// The project being left will not be written again, so its user learns of a failed write at
// once, not only after a second failure in a row.
void reportUnsavedOnLeaving(AppState& state, const Error& failure);

} // namespace cutova
