/*
 * Makes sure keyframes are in time order before evaluateKeyframes reads them, and supplies the
 * value for an empty list.
 */
#include "timeline/KeyframeInterpolation.h"

#include <algorithm>

namespace cutova {

namespace {

template <class Keyframe> double interpolated(const std::vector<Keyframe>& keys, double time, double empty) {
    if (keys.empty()) return empty;
    // Keys already in order, equal times included, are evaluated without a copy.
    if (std::is_sorted(keys.begin(), keys.end(),
                       [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; })) {
        return evaluateKeyframes<Keyframe>(keys, time, empty);
    }
    // The caller's list is const and keeps its stored order; only this copy is sorted.
    std::vector<Keyframe> sorted = keys;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
    return evaluateKeyframes<Keyframe>(sorted, time, empty);
}

} // namespace

double interpolatedVolume(const std::vector<VolumeKeyframe>& keys, double time) {
    return interpolated(keys, time, 1.0);
}

double interpolatedValue(const std::vector<PropertyKeyframe>& keys, double time) {
    return interpolated(keys, time, 0.0);
}

} // namespace cutova
