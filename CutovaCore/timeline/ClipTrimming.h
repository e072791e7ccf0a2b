// Moving one edge of a clip: the leading edge changes where the clip starts on the timeline and in
// its media together, the trailing edge only how long it plays. Keyframes (whose times count from
// the clip's media start) follow the media they belong to. Pure functions over track lists and
// clips; main thread in practice.
//
//   before: |----A----|         trim A's head by 1 s, its tail by -2 s (speed 2)
//   after:    |--A-|            head: 2 media seconds fewer, start 1 s later, end unchanged
//                               tail: 4 media seconds fewer, 2 s shorter on the timeline
//
// Deltas arrive in timeline seconds, as the handle moved, and are converted through the clip's
// speed at the moved edge into media seconds; the bounds (the file's extent, the shortest clip)
// are media seconds.
#pragma once

#include "model/Track.h"
#include "timeline/TimelineGeometry.h"

#include <vector>

namespace cutova {

// How far one trim may extend a still image's edge outwards, media seconds.
inline constexpr double imageTrimExtension = 86400;

// A handle's travel in points at a zoom, as timeline seconds; a zoom below 0.1 counts as 0.1.
//   100 points at zoom 1 -> 1 s;  50 points at zoom 0.05 -> 5 s
double trimDeltaSeconds(double travel, double zoom);

// Trim the first clip with `clipID` found in an unlocked track of `tracks`; false when there is
// none. A trim the bounds reduce to nothing still counts as done.
//
// Leading: the in point may not go before the start of the file (a still image may extend up to
// a day), must leave `geometry::minClipDuration` (0.1 s) of media, and the clip may not start
// before 0.
//   timelineStart 4, mediaStart 2, delta -3 -> starts at 2, mediaStart 0, 2 media seconds longer
bool trimLeadingEdge(std::vector<Track>& tracks, const Uuid& clipID, double delta);
// Trailing: the out point may not pass the end of the file (a still image: a day) and must leave
// 0.1 s of media.
//   mediaStart 2, mediaDuration 5, file 10 s, delta +10 -> mediaDuration 8
bool trimTrailingEdge(std::vector<Track>& tracks, const Uuid& clipID, double delta);

// After the in point moved `mediaDelta` media seconds later (negative: earlier) and the clip now
// holds `newDuration` media seconds. The speed curve is cut down to the media kept
// (speedKeyframesBetween), so the kept media plays as before and the clip's end stays put; media
// added before the old in point plays at the speed the curve had there. Volume and effect
// keyframes move by -mediaDelta and those that leave 0...newDuration (both included) are dropped:
// volume keyframes keep id and easing and are emptied when fewer than two remain; effect keyframes
// are rebuilt (new id, linear) and a parameter left without keyframes loses its entry. Each list
// ends sorted by time.
void rebaseKeyframesAfterLeadingTrim(Clip& clip, double mediaDelta, double newDuration);
// After the out point moved so the clip holds `newDuration` media seconds: the speed curve is cut
// down to 0...newDuration as above (media added after the old out point plays at the curve's last
// speed); volume and effect keyframes after it are dropped (one exactly at it stays); a volume
// list with fewer than two left is emptied; a parameter left without keyframes loses its entry.
void cropKeyframesAfterTrailingTrim(Clip& clip, double newDuration);

// Moves the clip's in point `mediaShift` media seconds later without moving its start on the
// timeline (the clip gets shorter at its head), with its keyframes rebased. For edits that cut a
// clip's head for a neighbour: overlap resolution and the handles of a transition.
void trimClipHead(Clip& clip, double mediaShift);

} // namespace cutova
