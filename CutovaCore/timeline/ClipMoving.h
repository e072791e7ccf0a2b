// Moving one clip: along its own track together with its group, onto another existing track of
// its kind, or onto a new track. Operations over values; the engine commits them under "Move
// Clip", "Move Clip to Track" and "Move Clip to New Track". A moved clip keeps every field but its
// start (and its track). Times below 0 place the clip at 0. Any thread.
//
// With the magnet on, a move that involves the main track (the first video track) packs it:
//   before:  Video 1 |-A-|    |-B-|      move B to 1 s
//   after:   Video 1 |-A-|-B-|           (packed from 0 in start order)
// moveClip packs first and resolves overlaps after; moveClipToTrack resolves first and packs
// after; moveClipToNewTrack resolves nothing (the new track holds only the clip).
#pragma once

#include "model/Project.h"
#include "timeline/TimelineEdit.h"

namespace cutova {

inline constexpr double moveTolerance = 0.0001; // seconds; a smaller move is no move

// Each operation comes twice: over a project it returns an edited copy of, and over a project
// handed over, which it changes in place and hands back (refused, it may have been changed).

// Shifts the clip and every member of its group by the same amount, each on its own track and not
// below 0; members on locked tracks stay. Refused for an unknown clip, a move of 0.0001 s or
// less, a non-finite time, and when every member lies on a locked track.
//   group at 1 s and 4 s, the one at 4 s moved to 2 s: the other goes to 0 s (1 - 2, clamped)
EditResult<Project> moveClip(const Project& project, const Uuid& clipID, double time, bool magnetEnabled);
EditResult<Project> moveClip(Project&& project, const Uuid& clipID, double time, bool magnetEnabled);

// Moves the clip alone to the end of another track's list, starting at the time. Refused for an
// unknown clip or track, a track of the other kind, its own track, a locked source or target,
// and a non-finite time.
EditResult<Project> moveClipToTrack(const Project& project, const Uuid& clipID, const Uuid& targetTrackID,
                                    double time, bool magnetEnabled);
EditResult<Project> moveClipToTrack(Project&& project, const Uuid& clipID, const Uuid& targetTrackID,
                                    double time, bool magnetEnabled);

// Moves the clip alone onto a new track of its kind ("Video N" / "Audio N"). Refused for an
// unknown clip, a locked source track and a non-finite time.
EditResult<Project> moveClipToNewTrack(const Project& project, const Uuid& clipID, double time,
                                       bool magnetEnabled);
EditResult<Project> moveClipToNewTrack(Project&& project, const Uuid& clipID, double time,
                                       bool magnetEnabled);

} // namespace cutova
