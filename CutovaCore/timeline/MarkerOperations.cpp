/*
 * Adds, removes and looks up markers directly in the timeline's list, which is never sorted here.
 */
#include "timeline/MarkerOperations.h"

#include <algorithm>

namespace cutova {

Marker addMarker(Timeline& timeline, const std::optional<QString>& name, double time) {
    // Only an absent name gets the default; an empty one that was given is kept.
    Marker marker(name.value_or(QStringLiteral("Marker")), time, MarkerColor::red);
    timeline.markers.push_back(marker);
    return marker;
}

bool deleteMarker(Timeline& timeline, const Uuid& markerID) {
    return std::erase_if(timeline.markers, [&](const Marker& m) { return m.id == markerID; }) > 0;
}

std::optional<Marker> nextMarker(const Timeline& timeline, double playhead) {
    if (timeline.markers.empty()) return std::nullopt;
    std::vector<Marker> ordered = timeline.markers;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Marker& a, const Marker& b) { return a.timelineStart < b.timelineStart; });
    // With the playhead at 2 the threshold is 2.001, so the marker at 2 is passed over.
    const double threshold = playhead + nextMarkerMargin;
    for (const Marker& marker : ordered) {
        if (marker.timelineStart > threshold) return marker;
    }
    // Nothing lies further on, so the jump wraps around; the list is known not to be empty.
    return ordered.front();
}

double markerJumpTime(const Marker& marker) {
    return std::max(0.0, marker.timelineStart);
}

} // namespace cutova
