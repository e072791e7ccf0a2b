// Overlap resolution: clips on one track must not cover each other. Operations that place or
// move clips write them into the timeline first and then run this pass with the ids of the clips
// they placed ("given"); the given clips keep their place and their neighbours give way. Part of
// an edit: records nothing and requests nothing. Pure functions; any thread.
//
// Clips that are not given give way to the given ones: one starting under a given clip loses its
// head up to the given clip's end, any other loses its tail from the first given clip it meets,
// and one that would keep less than the shortest clip (0.1 s) is removed. Then, in start order,
// the earlier of two clips that still overlap by more than 0.001 s gives way the same way:
//
//   before: |----X----|                X at [0, 10), G given at [4, 8)
//               |-G-|
//   after:  |-X-|-G-|                  X cut back to G's start; nothing of X after G survives
//
//   before: |--G--|                    G given at [0, 5), Y at [3, 9) at speed 2
//              |---Y---|
//   after:  |--G--|-Y-|                Y's head trimmed: starts at 5, media start 4 s later
//
//   before:   |a|b|c|d|                G given at [1, 7) over a [0, 2), b, c and d [6, 8)
//              |----G----|
//   after:  |a|----G----|d             a keeps [0, 1) and d [7, 8); b and c, covered, are removed
//
// Trims go through the clip's speed curve: a ramped clip loses the media its overlapping stretch
// plays, and its curve is cut down at the new edge, so the clip's span shrinks by exactly the
// overlap and a second pass finds nothing to do. A clip that follows a removed clip loses its
// in-transition. So after a pass no two clips of a track overlap.
// Locked tracks, text tracks and adjustment tracks are never touched.
#pragma once

#include "model/Timeline.h"
#include "timeline/TimelineEdit.h"

#include <vector>

namespace cutova {


// One track's pass, on its clip list in place; true when a clip changed. The list keeps its stored
// order; only trimmed clips' timelineStart, mediaStart and mediaDuration change.
bool resolveTrackOverlaps(std::vector<Clip>& clips, const UuidSet& givenClipIDs);
// The same on a track's list, which remembers a pass that found no overlap until its clips change;
// such a list is skipped.
bool resolveTrackOverlaps(ClipList& clips, const UuidSet& givenClipIDs);

// Every unlocked video track, then every unlocked audio track; true when a clip changed.
bool resolveOverlaps(Timeline& timeline, const UuidSet& givenClipIDs);

} // namespace cutova
