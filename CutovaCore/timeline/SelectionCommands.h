// The value side of the commands that act on several clips at once: which clip the playhead cuts
// when the selection does not say, which main-track spans a deletion opens, and shifting clips and
// text overlays together. Pure functions over a timeline; main thread in practice.
#pragma once

#include "model/Timeline.h"

#include <optional>
#include <vector>

namespace cutova {

// The clip that a split at `playhead` cuts when the selection names none: the first clip, video
// tracks then audio tracks in stored order, that the playhead lies inside by more than the split
// margin at both ends. Locked tracks are passed over (their clips cannot be split, and stopping at
// one would hide a splittable clip further down).
//   V1 (locked) [8, 12), A1 [9, 14), playhead 10 -> the audio clip
std::optional<Uuid> clipToSplitAtPlayhead(const Timeline& timeline, double playhead);

// A stretch of the timeline, seconds.
struct TimeSpan {
    double start = 0;
    double duration = 0;
    bool operator==(const TimeSpan&) const = default;
};

// (start, timeline length) of each clip of the main track (the first video track) that is in
// `clipIDs`, in stored order; empty without a video track.
std::vector<TimeSpan> mainTrackSpans(const Timeline& timeline, const UuidSet& clipIDs);

// Shifts every clip of `clipIDs` on an unlocked video or audio track and every overlay of
// `overlayIDs` that is not locked itself on an unlocked text track by `delta` seconds, each
// stopping at 0 by itself (so a group moved past 0 closes up at 0). False when no item of either
// set may move (nothing changes).
//   clips at 1 s and 5 s, overlay at 2 s, delta -3 -> 0 s, 2 s and 0 s
bool shiftItems(Timeline& timeline, const UuidSet& clipIDs, const UuidSet& overlayIDs, double delta);

} // namespace cutova
