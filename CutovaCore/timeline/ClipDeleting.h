// Deleting one clip. An operation over values; the engine commits it under "Delete Clip" and also
// drops the clip from the selection and from the filmstrip cache. Any thread.
//
// The clip right after it in start order on each track loses its in-transition (that transition
// led out of the deleted clip); locked tracks are not spared. With the magnet on and an unlocked
// main track, deleting a main-track clip closes its gap:
//   before:  Video 1 |--A--|--B--|       delete A (magnet on)
//   after:   Video 1 |--B--|             (magnet off: B stays at 5 s, without A's transition)
#pragma once

#include "model/Project.h"
#include "timeline/TimelineEdit.h"

namespace cutova {

// Refused when no video or audio clip has the id.
EditResult<Project> deleteClip(const Project& project, const Uuid& clipID, bool magnetEnabled);

} // namespace cutova
