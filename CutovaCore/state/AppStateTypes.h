// The small vocabularies of the app state: the timeline tool, what snapping aligns to, and the
// style of a toast. Plain values; any thread.
#pragma once

#include "foundation/Json.h"
#include "model/ColorValue.h"

#include <QString>

namespace cutova {

enum class TimelineTool { select, razor };

CUTOVA_ENUM_RAW_VALUES(TimelineTool, {TimelineTool::select, "select"}, {TimelineTool::razor, "razor"})

// Listed in menu order; the raw value is also the menu label. Parse with enumFromRaw<SnapMode>
// (exact and case-sensitive: "Beats" is beatsOnly, "beats" is nothing).
enum class SnapMode { all, playheadOnly, markersOnly, edgesOnly, beatsOnly };

CUTOVA_ENUM_RAW_VALUES(SnapMode, {SnapMode::all, "All"}, {SnapMode::playheadOnly, "Playhead"},
                       {SnapMode::markersOnly, "Markers"}, {SnapMode::edgesOnly, "Edges"},
                       {SnapMode::beatsOnly, "Beats"})

enum class ToastStyle { info, success, error };

// The symbol drawn beside the message: "arrow.uturn.backward", "checkmark.circle.fill",
// "exclamationmark.triangle.fill".
QString iconName(ToastStyle style);
// White, the palette's success green (#4ADE80) and error red (#F87171).
ColorValue color(ToastStyle style);

} // namespace cutova
