// Adding clips: a media file placed on the timeline as a new clip of the whole file. Operations
// over values; the engine's add entry points commit them under "Add Clip". Any thread.
//
// Only adding onto an existing track resolves overlaps (the new clip is the given one) and may
// take the canvas size from the first video; adding onto a new track does neither. A new clip is
// appended to its track's list (stored order is insertion order, not time order).
//
//   before:  Video 1 |----A----|             add B at 3 s on Video 1
//   after:   Video 1 |-A-|--B--|             A cut back to B's start
//   magnet:  Video 1 |----A----|--B--|       main track, magnet on: B goes in at A's end
#pragma once

#include "model/Project.h"
#include "timeline/TimelineEdit.h"
#include "timeline/TimelineGeometry.h"

#include <cstddef>
#include <optional>

namespace cutova {

// The clip every add builds: the given id, the whole media from 0 at speed and volume 1, starting
// at the time or at 0 when the time is below 0; nothing else set.
Clip makeClip(const MediaReference& media, double time, const Uuid& clipID);

// Appends the new clip to the track (video tracks searched first), adopts the first video's size
// as the canvas, and resolves overlaps around it: the clips it covers are removed. With the magnet
// on, a clip added to the main track is inserted instead: it starts where the first clip whose
// middle lies after `time` started, and that clip and the later ones move later by its length. The media's kind is not compared with the
// track's: callers choose the track. Refused for an unknown or locked track and a non-finite time.
EditResult<Project> addClipToTrack(const Project& project, const MediaReference& media, const Uuid& trackID,
                                   double time, const Uuid& clipID, bool magnetEnabled = false);

// Appends a new track of the media's kind ("Video N" / "Audio N") holding only the new clip.
// Refused for a non-finite time.
EditResult<Project> addClipToNewTrack(const Project& project, const MediaReference& media, double time,
                                      const Uuid& clipID);

// The canvas adoption of an add onto a track: while the ratio is `original`, a video with a known
// size (both sides at least 1) that is the only video clip on the video tracks sets the canvas to
// its size. `newClipID` is left out of the search.
void adoptCanvasSize(Project& project, const MediaReference& media, const Uuid& newClipID);

// The lane of the kind under a drop at y, in the drop space: lanes stacked from 0 at the top of
// the first text lane with no margin and no gaps (60 per text track, then the video lanes, and
// for audio a 1-point divider and the audio lanes). Outside every lane, the lane whose middle is
// nearest when it is at most 60 points away (the earlier lane on a tie); else none.
//   two 60-point video lanes: y 0 and 59.9 -> 0, 60 -> 1, 150 -> 1, 150.5 -> none, -20 -> 0
std::optional<std::size_t> dropTrackIndex(double y, TrackType kind, const Timeline& timeline,
                                          const TrackHeights& heights);

// Where "Add to Timeline" puts media: the first unlocked track of its kind, at the later of the
// playhead and the track's end (its latest clip end, 0 when empty). None without such a track.
struct ClipPlacement {
    Uuid trackID;
    double time = 0;
    bool operator==(const ClipPlacement&) const = default;
};
std::optional<ClipPlacement> placementAfterTrackEnd(const Timeline& timeline, const MediaReference& media,
                                                    double playhead);

} // namespace cutova
