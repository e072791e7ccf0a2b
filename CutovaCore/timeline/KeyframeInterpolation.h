// The value of a clip's volume curve or of an effect parameter's keyframes at a time, as the
// editing operations read them (splitting puts a keyframe carrying this value at the cut). Pure
// functions; any thread.
#pragma once

#include "model/Keyframe.h"

#include <vector>

namespace cutova {

// The list is taken in time order (equal times keep their stored order); before the first and
// after the last keyframe their value holds; between two, the earlier one's easing shapes the way.
//   volume keys (0 s: 0, linear) (2 s: 1) at 1 s -> 0.5;  no keys -> 1
double interpolatedVolume(const std::vector<VolumeKeyframe>& keys, double time);
// The same for parameter keyframes, except that an empty list gives 0.
double interpolatedValue(const std::vector<PropertyKeyframe>& keys, double time);

} // namespace cutova
