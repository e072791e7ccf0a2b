// Copying clips into fresh clips: duplicating a set of clips in place, and the one copy rule that
// duplicating and pasting share. Pure functions over a timeline; main thread in practice.
//
//   before: |--A--|--B--|            duplicate A
//   after:  |--A--|--B--|            A' starts at A's end, appended to A's track; it may cover B
//                 |--A'-|            (nothing gives way)
#pragma once

#include "model/Timeline.h"

#include <vector>

namespace cutova {

// A fresh clip made from `source`: a new id, the same media reference, media range, speed, volume
// and effects (effect ids included), placed at `timelineStart`; no keyframes, no detached or muted
// audio, no in-transition, group, label, colour tag or beats.
Clip copiedClip(const Clip& source, double timelineStart);

// Appends a copy of each clip of `clipIDs` (video tracks, then audio tracks, in stored order) to its
// own track, starting where the source ends (speed ramps included). Locked tracks are no exception
// and nothing is resolved. Returns the copies in the order they were made.
//   A at [2, 6) -> A' at [6, 10);  speed 2 with 10 s of media at 3 s -> A' at 8 s
std::vector<Clip> duplicateClips(Timeline& timeline, const UuidSet& clipIDs);

} // namespace cutova
