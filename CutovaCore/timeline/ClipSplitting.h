// Cutting one clip in two at a timeline time. The part before the cut keeps the clip's identity;
// the part after it is a new clip placed right behind it in the same track's list. Speed, volume
// and effect keyframes are divided between the parts, with a keyframe added at the cut where a
// curve would otherwise change shape. Pure function over track lists; main thread in practice.
//
//   before: |-------A-------|          split at the cut
//   after:  |---A---|---A'--|          A keeps id, in-transition, label, colour and beats;
//                                      A' is new and shares A's group
#pragma once

#include "model/Track.h"

#include <optional>
#include <vector>

namespace cutova {

struct SplitClipParts {
    Clip first;  // the whole clip's id
    Clip second; // a new id
};

// Neither part may be this short on the timeline (timeline seconds, at both ends).
inline constexpr double splitMargin = 0.01;

// Splits the clip with `clipID` at `splitTime` (timeline seconds) in the first unlocked track of
// `tracks` that holds it, and returns the two parts, which are also written to the track (the
// second directly after the first in stored order). Nothing changes and none is returned when no
// unlocked track holds the clip, when the cut lies within `splitMargin` of the clip's start or
// end, or when the media point of the cut falls outside the clip's media.
//
// The media point of the cut is the timeline offset mapped through the clip's speed curve, so a
// clip with speed keyframes is cut where the viewer sees the cut:
//   timelineStart 2, mediaStart 10, mediaDuration 20, speed 2, split at 5 ->
//   first: 2 s, media 10 + 6; second: 5 s, media 16 + 14
// `margin` raises the shortest part allowed above `splitMargin` (the engine passes one frame).
std::optional<SplitClipParts> splitClipCore(std::vector<Track>& tracks, const Uuid& clipID, double splitTime,
                                            double margin = splitMargin);

} // namespace cutova
