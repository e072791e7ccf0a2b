// How far into a clip's media a point of the timeline lies, and back, and how a clip's speed
// curve is cut down to part of its media, for edits that move a clip's edges or cut it:
// splitting, trimming, overlap resolution and the handles of transitions. Pure functions over a
// clip value; any thread.
//
// Offsets are measured from the clip's in point: a timeline offset from `timelineStart`, a media
// offset from `mediaStart`. Inside the clip the speed curve decides; beyond either end the speed
// at that end holds, which is what the media outside the clip plays at once an edge is dragged
// over it. A clip without speed keyframes maps by plain multiplication, so its figures stay exact:
//   speed 2: timeline offset 3 s <-> media offset 6 s;  timeline offset -1 s <-> media offset -2 s
#pragma once

#include "model/Clip.h"

#include <vector>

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

// How closely a cut-down speed curve follows the whole one where no easing mode can express the
// piece of an eased segment that an edge cuts: a tenth of a frame at 60 fps, timeline seconds.
inline constexpr double speedCurveFollowTolerance = 1.0 / 600;

// The clip's speed keyframes for keeping only media offsets from...to (from < to) of its curve,
// re-timed so that `from` becomes 0, such that the kept media plays exactly as it did:
//
//   before: 0 (1x, linear) ---------- 4 (2x)          keep 1...3 of a linear ramp
//   after:  0 (1.25x, linear) -- 2 (1.75x)            edges carry the curve's speed there
//
// Keyframes inside the range keep their id, speed and easing. An edge with keyframes dropped
// beyond it gains a keyframe (new id) with the curve's speed there, unless one lies exactly on
// it. A cut eased segment keeps its shape where an easing mode expresses the piece (the head of
// an ease in, the tail of an ease out, either half of an ease in-out); otherwise linear keyframes
// follow it to within speedCurveFollowTolerance, lasting exactly as long as the piece did. Media
// beyond the curve's outer keyframes keeps playing at their speed. Without speed keyframes the
// result is empty.
std::vector<SpeedKeyframe> speedKeyframesBetween(const Clip& clip, double from, double to);

} // namespace cutova
