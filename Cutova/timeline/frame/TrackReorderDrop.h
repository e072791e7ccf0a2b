// The drop handling of the header column's video and audio rows while a track header is dragged:
// which row a point names, and what entering, leaving and dropping on a row does to the reorder
// state (the dragged track's id, the row the insertion line stands above, and its kind). The
// container owns that state; the column and the lane stack draw from it. Pure; main thread.
//
//   first of three dropped on the third row: 2, 3, 1     third on the first row: 3, 1, 2
#pragma once

#include "timeline/frame/LaneLayout.h"

#include <QString>

#include <optional>
#include <vector>

namespace cutova {

class TimelineViewModel;

// A video or audio row of the column: its kind and its index among the tracks of that kind.
struct ReorderTarget {
    TrackType type = TrackType::video;
    int index = 0;
    bool operator==(const ReorderTarget&) const = default;
};

// The row at a lane-stack y: a video or audio header, its resize handle and the insertion line
// above it all belong to the row. Text and adjustment headers, paddings and drop zones are no
// targets.
std::optional<ReorderTarget> reorderTargetAt(const LaneLayout& layout, double laneY);

// The pointer entered a row: during a header drag the insertion line moves above it (the dragged
// track's kind is not tested, so a video header shows the line over an audio row).
void reorderDropEntered(TrackReorderState& state, const ReorderTarget& row);
// The pointer left a row: the line goes only when it still stands at that row.
void reorderDropExited(TrackReorderState& state, const ReorderTarget& row);
// A drop on a row: moves the dragged track to the row's index when the dropped text is the
// dragged track's id and that track is among `rowTracks` (the tracks of the row's kind), then
// clears the state in every case. True when the drop was taken.
bool performReorderDrop(TrackReorderState& state, const ReorderTarget& row, const QString& droppedText,
                        const std::vector<Uuid>& rowTracks, TimelineViewModel& viewModel);

} // namespace cutova
