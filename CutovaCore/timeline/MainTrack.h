// The main track is the first video track, whatever its name or content. While the magnet is on,
// moves pack it end to end from 0 and deletions close the gap they leave; other tracks are never
// packed, and a locked main track is left alone. Also the two queries the trim handles ask. Part
// of an edit: records nothing and requests nothing. Pure functions; any thread.
//
//   pack:  [3, 5)  [0, 2)  [10, 11)   ->   [0, 2)  [2, 4)  [4, 5)   (list reordered by start)
//   close a 4 s gap at 6:  clips at 5.9, 6, 7   ->   5.9, 2, 3      (never below 0)
#pragma once

#include "model/Timeline.h"

#include <optional>
#include <vector>

namespace cutova {

// Sorts the list by start (stable) and lays the clips end to end from 0 in that order; media
// ranges and every other field stay. Speed ramps count in each clip's length.
void packMainTrack(std::vector<Clip>& clips);
void packMainTrack(ClipList& clips);

// Packs the main track when the magnet is on and the track exists and is unlocked; true when it
// packed (also when nothing moved).
bool applyMagnet(Timeline& timeline, bool magnetEnabled);

// When the magnet is on and the main track exists and is unlocked, every main-track clip starting
// at or after `at` moves earlier by `duration`, not below 0; true when that ran. Several removals
// are closed latest start first.
bool closeMainTrackGap(Timeline& timeline, double at, double duration, bool magnetEnabled);

// Whether the clip is on the first video track; locks and the magnet do not matter.
bool isOnMainTrack(const Timeline& timeline, const Uuid& clipID);

// Free room beside a clip on its track, in seconds: before = its start minus the end of the clip
// before it in start order, after = the start of the next one minus its end. Absent at either end
// of the track, both absent for an unknown clip; negative when a neighbour overlaps it. The first
// video or audio track holding the clip decides (locked tracks too).
//   [0, 4)  [5, 8)  [9, 12)   ->   room of the middle clip: before 1, after 1
struct TrimLimits {
    std::optional<double> before;
    std::optional<double> after;
    bool operator==(const TrimLimits&) const = default;
};
TrimLimits trimLimits(const Timeline& timeline, const Uuid& clipID);

} // namespace cutova
