// The value side of a track header's operations: finding a video or audio track by id, deleting
// one with its clips, moving one within its list, and passing its colour tag to its clips. Pure
// functions over a timeline; main thread in practice. Text and adjustment tracks are never found
// here.
#pragma once

#include "model/Timeline.h"

#include <optional>
#include <vector>

namespace cutova {

// The first video track with the id, else the first audio track; null when neither.
Track* findTrack(Timeline& timeline, const Uuid& trackID);
const Track* findTrack(const Timeline& timeline, const Uuid& trackID);

// Removes the track with all its clips and returns the ids of those clips; none (nothing changes)
// when no track has the id or it is the only track of its kind.
std::optional<std::vector<Uuid>> deleteTrack(Timeline& timeline, const Uuid& trackID);

// Moves the track to `destination` within its own list (clamped to the list), the others closing
// up around it; false (nothing changes) when no track has the id or it is already there.
//   [A, B, C]: A to 2 -> [B, C, A];  C to 0 -> [C, A, B];  B to -5 -> [B, A, C]
bool reorderTrack(Timeline& timeline, const Uuid& trackID, int destination);

// Gives every clip of the track the track's colour tag, overwriting theirs; false (nothing
// changes) when no track has the id or it has no colour.
bool assignTrackColorToClips(Timeline& timeline, const Uuid& trackID);

} // namespace cutova
