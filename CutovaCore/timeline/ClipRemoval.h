// Taking a set of clips out of their tracks, shared by plain deletion of several clips and by
// ripple delete. Pure functions over track lists; main thread in practice.
//
//   before: |--A--|[x]-B--|--C--|      remove B
//   after:  |--A--|        |--C--|     C loses its in-transition (it led in from B)
#pragma once

#include "model/Track.h"

#include <vector>

namespace cutova {

// In each track, every clip that directly follows (in start order, stable) a clip of `removed`
// loses its in-transition, which would otherwise blend from a clip that is gone. Other transitions
// stay, the one of the clip before a removed clip included.
void dropTransitionsAfter(std::vector<Track>& tracks, const UuidSet& removed);

// Removes every clip of `removed` from every track, locked ones included; the rest keep their
// stored order.
void removeClips(std::vector<Track>& tracks, const UuidSet& removed);

} // namespace cutova
