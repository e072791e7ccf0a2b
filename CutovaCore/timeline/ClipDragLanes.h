// The vertical questions a clip drag asks (layout in TimelineGeometry.h): where the middle of a
// lane is, where the lanes of a kind end, and whether the pointer lies at or below that end, so
// that a drop there makes a new track. Queries only; pure functions; any thread.
//
//   no text tracks, video lanes 60 and 100, one audio lane of 60:
//   middles 50, 134, 219; the video lanes end at 188, the audio lanes at 253
#pragma once

#include "model/Timeline.h"
#include "timeline/TimelineGeometry.h"

namespace cutova {

// The y of the middle of the video or audio track's lane; for an id that names neither, the y
// below the last audio lane and its gap.
double laneCenterY(const Timeline& timeline, const TrackHeights& heights, const Uuid& trackID);

// The y just below the last lane of the kind and its gap, where a new track of that kind would
// appear. With no audio tracks the audio end is the video end plus the 1-point divider.
double laneAreaEndY(const Timeline& timeline, const TrackHeights& heights, TrackType kind);

// laneAreaEndY(kind) <= y.
bool dragWillCreateTrack(const Timeline& timeline, const TrackHeights& heights, double y, TrackType kind);

} // namespace cutova
