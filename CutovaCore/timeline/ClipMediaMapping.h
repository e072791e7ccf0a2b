// How far into a clip's media a point of the timeline lies, and back, for edits that move a clip's
// edges or cut it: splitting, trimming and the handles of transitions. Pure functions over a clip
// value; any thread.
//
// Offsets are measured from the clip's in point: a timeline offset from `timelineStart`, a media
// offset from `mediaStart`. Inside the clip the speed curve decides; beyond either end the speed
// at that end holds, which is what the media outside the clip plays at once an edge is dragged
// over it. A clip without speed keyframes maps by plain multiplication, so its figures stay exact:
//   speed 2: timeline offset 3 s <-> media offset 6 s;  timeline offset -1 s <-> media offset -2 s
#pragma once

#include "model/Clip.h"

namespace cutova {

// The speed at the clip's in point and at its out point (the clip's `speed` without keyframes).
double headSpeed(const Clip& clip);
double tailSpeed(const Clip& clip);

// Media offset shown `timelineOffset` seconds after the clip's start (negative: before it).
double mediaOffsetForTimelineOffset(const Clip& clip, double timelineOffset);
// Timeline offset at which the media offset plays (negative: before the clip's start).
double timelineOffsetForMediaOffset(const Clip& clip, double mediaOffset);

// Media seconds that a move of the clip's out point by `timelineDelta` seconds adds (negative:
// removes), at the speed of the clip's end.
//   speed 2, out point 1 s later: 2 media seconds more
double mediaDeltaAtTail(const Clip& clip, double timelineDelta);

} // namespace cutova
