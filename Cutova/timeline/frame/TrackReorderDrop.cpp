#include "timeline/frame/TrackReorderDrop.h"

#include "timeline/TimelineViewModel.h"

#include <algorithm>

namespace cutova {

std::optional<ReorderTarget> reorderTargetAt(const LaneLayout& layout, double laneY) {
    const LaneRow* row = layout.rowAt(laneY);
    if (!row) return std::nullopt;
    if (row->kind == LaneRowKind::resizeHandle || row->kind == LaneRowKind::reorderBar) {
        // The line after the last track belongs to no row.
        if (!row->trackID) return std::nullopt;
        row = layout.laneOf(*row->trackID);
        if (!row) return std::nullopt;
    }
    if (row->kind == LaneRowKind::video) return ReorderTarget{TrackType::video, row->index};
    if (row->kind == LaneRowKind::audio) return ReorderTarget{TrackType::audio, row->index};
    return std::nullopt;
}

void reorderDropEntered(TrackReorderState& state, const ReorderTarget& row) {
    if (!state.draggingTrackID) return;
    state.insertIndex = row.index;
    state.type = row.type;
}

void reorderDropExited(TrackReorderState& state, const ReorderTarget& row) {
    if (state.insertIndex == row.index && state.type == row.type) {
        state.insertIndex.reset();
        state.type.reset();
    }
}

bool performReorderDrop(TrackReorderState& state, const ReorderTarget& row, const QString& droppedText,
                        const std::vector<Uuid>& rowTracks, TimelineViewModel& viewModel) {
    const std::optional<Uuid> dragged = state.draggingTrackID;
    state = TrackReorderState{};
    // Only the header drag's own payload moves a track: a tile or an effect dropped here while a
    // stale drag state lingered must not.
    if (!dragged || parseUuid(droppedText.trimmed()) != dragged) return false;
    if (std::find(rowTracks.begin(), rowTracks.end(), *dragged) == rowTracks.end()) return false;
    viewModel.reorderTrack(*dragged, row.index);
    return true;
}

} // namespace cutova
