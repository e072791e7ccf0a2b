// The value side of markers: placing one, removing one, and which marker the next-marker jump lands
// on. Pure functions over a timeline; main thread in practice. The list keeps the order in which
// markers were added; jumps order a copy by time.
//
//   markers 5 s, 2 s, 9 s (stored so); playhead 2 -> 5 -> 9 -> back to 2
#pragma once

#include "model/Timeline.h"

#include <optional>

namespace cutova {

// A marker at the playhead or further on by no more than this counts as passed.
inline constexpr double nextMarkerMargin = 0.001;

// Appends a red marker named `name` ("Marker" when none is given) at `time`, unclamped; returns it.
Marker addMarker(Timeline& timeline, const std::optional<QString>& name, double time);

// Removes every marker with the id; the rest keep their order. False when none had it.
bool deleteMarker(Timeline& timeline, const Uuid& markerID);

// The first marker after `playhead` + `nextMarkerMargin` in time order (equal times in stored
// order), else the earliest marker; none without markers.
std::optional<Marker> nextMarker(const Timeline& timeline, double playhead);

// Where a jump to the marker puts the playhead: its time, raised to 0.
double markerJumpTime(const Marker& marker);

} // namespace cutova
