// Removing clips and closing the gaps they leave on their own tracks. Pure function over a
// timeline; main thread in practice.
//
//   before: |--A--|--B--|--C--|--D--|      ripple-delete B and C
//   after:  |--A--|--D--|                  D moves earlier by B's and C's lengths
//
// Every track that lost a clip closes up, whatever the magnet; a locked track loses its clips but
// keeps the gap. Text overlays, adjustment layers and markers keep their times.
#pragma once

#include "model/Timeline.h"

namespace cutova {

// Removes the clips of `clipIDs` from every video and audio track (the clip directly after each in
// start order loses its in-transition), then, per unlocked track and latest removal first, moves
// every clip starting at or after a removed clip's start earlier by that clip's timeline length
// (not below 0). A clip that starts before a removed clip does not move, even if it reaches into
// its span.
void rippleDeleteClips(Timeline& timeline, const UuidSet& clipIDs);

} // namespace cutova
