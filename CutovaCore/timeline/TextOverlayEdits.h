// The edits of one text overlay in a project as functions over values: nudging, moving, trimming
// and splitting it on its track, and moving it to another text track or a new one. Each returns
// the edited project or why it changed nothing; the local locks (the overlay's own and its text
// track's) are checked here, another device's lock is the engine's question. Times are timeline
// seconds; text overlays may overlap, so no neighbour is ever moved. Pure functions; any thread.
#pragma once

#include "timeline/ClipLookup.h"
#include "timeline/TimelineEdit.h"

namespace cutova {

// Where the overlay lies when it may be edited: refused when no overlay has the id or when it or
// its track is locked.
EditResult<TextOverlayLocation> unlockedTextOverlay(const Timeline& timeline, const Uuid& overlayID);

// before: |--a--|            nudge forward (back: the other way, stopping at 0)
// after:   |--a--|           start + 1/30 s
EditResult<Project> nudgeText(const Project& project, const Uuid& overlayID, bool forward);

// before: |--a--|   |--b--|  move a to 6 s
// after:        |--b--|--a--|  (b stays where it is: texts may overlap)
// The start is raised to 0; a non-finite start is refused.
EditResult<Project> moveText(const Project& project, const Uuid& overlayID, double start);

// A trim handle released `distance` view points from where it was, at `zoom` (100 points a
// second at zoom 1, the zoom counting as at least 0.1); see trimTextLeading and trimTextTrailing
// on one overlay for what moves. A non-finite distance or zoom is refused.
EditResult<Project> trimTextLeading(const Project& project, const Uuid& overlayID, double distance,
                                    double zoom);
EditResult<Project> trimTextTrailing(const Project& project, const Uuid& overlayID, double distance,
                                     double zoom);

// before: |------a------|      split a at 4 s
// after:  |--a--|-derived-|    the second part sits right after the first in the track's list
// Refused within 0.1 s of either end (nothingToDo) and for a non-finite time.
struct TextSplit {
    Project project;
    Uuid secondID;
};
EditResult<TextSplit> splitText(const Project& project, const Uuid& overlayID, double time);

// before: Text 1 [a]   Text 2 [b]        move a to Text 2 at 3 s
// after:  Text 1 []    Text 2 [b, a]     (a keeps its id, keyframes and word timings)
// Refused when the overlay or its track is locked, when the target is missing (trackNotFound),
// locked (trackLocked) or its own track (sameTrack), and for a non-finite start; the start is
// raised to 0.
EditResult<Project> moveTextToTrack(const Project& project, const Uuid& overlayID, const Uuid& targetTrackID,
                                    double start);
// The same onto a new text track appended once the overlay has left its own, which stays even
// when empty:  Text 1 [a]  Text 2 []  ->  Text 1 []  Text 2 []  Text 3 [a]
EditResult<Project> moveTextToNewTrack(const Project& project, const Uuid& overlayID, double start);

} // namespace cutova
