// Copying clips into fresh clips: duplicating a set of clips in place, and the one copy rule that
// duplicating and pasting share. Pure functions over a timeline; main thread in practice.
//
//   before: |--A--|--B--|   |--C--|      duplicate A
//   after:  |--A--|--B--|A'-|--C--|      A' takes the first free place after A that holds it
#pragma once

#include "model/Timeline.h"

#include <vector>

namespace cutova {

// A fresh clip made from `source`: a new id, the same media reference, media range, speed, volume
// and effects (effect ids included), placed at `timelineStart`; no keyframes, no detached or muted
// audio, no in-transition, group, label, colour tag or beats.
Clip copiedClip(const Clip& source, double timelineStart);

// The earliest start at or after `from` where `length` seconds are free of the list's clips.
double firstFreeStart(const ClipList& clips, double from, double length);

// Appends a copy of each clip of `clipIDs` (video tracks, then audio tracks, in stored order) to its
// own track, at the first free place after the source's end (speed ramps included) that holds it,
// so it covers no clip, earlier copies included. Locked tracks are no exception. Returns the copies
// in the order they were made.
//   A at [2, 6), nothing after -> A' at [6, 10);  speed 2 with 10 s of media at 3 s -> A' at 8 s
std::vector<Clip> duplicateClips(Timeline& timeline, const UuidSet& clipIDs);

} // namespace cutova
