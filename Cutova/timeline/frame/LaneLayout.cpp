/*
 * Turns a timeline into a flat list of rows stacked by a running y, and answers lookups on that
 * list. layoutLanes appends the rows in display order through RowBuilder, with addClipTracks
 * serving both the video and the audio tracks. rowAt and laneOf then search the finished rows.
 * They return pointers into the layout's own vector, so a result is valid only while that layout
 * lives and its rows are unchanged.
 */
#include "timeline/frame/LaneLayout.h"

#include <algorithm>

namespace cutova {

namespace {

constexpr double kDropZoneHeight = geometry::defaultTrackHeight * 0.5;
constexpr double kReorderBarHeight = 2;

class RowBuilder {
  public:
    explicit RowBuilder(std::vector<LaneRow>& rows) : rows_(rows) {}
    void add(LaneRowKind kind, double height, std::optional<Uuid> trackID = std::nullopt, int index = -1) {
        // The row takes y_ before its height is added, so it starts exactly where the previous one
        // ended. rowAt's search depends on this order and on there being no gaps.
        rows_.push_back(LaneRow{kind, y_, height, std::move(trackID), index});
        y_ += height;
    }
    double y() const { return y_; }

  private:
    std::vector<LaneRow>& rows_;
    double y_ = 0;
};

bool reorderBarAbove(const TrackReorderState& reorder, TrackType type, int index, const Uuid& trackID) {
    // An unset type or insertIndex equals no value, so no bar appears while no reorder is under
    // way.
    return reorder.type == type && reorder.insertIndex == index && reorder.draggingTrackID != trackID;
}

void addClipTracks(RowBuilder& rows, const std::vector<Track>& tracks, TrackType type, LaneRowKind kind,
                   const TrackHeights& heights, const TrackReorderState& reorder) {
    for (int i = 0; i < int(tracks.size()); ++i) {
        const Uuid& id = tracks[std::size_t(i)].id;
        // The bar and the handle carry the same track ID as the lane, which is why laneOf has to
        // check the row kind as well.
        if (reorderBarAbove(reorder, type, i, id)) rows.add(LaneRowKind::reorderBar, kReorderBarHeight, id, i);
        rows.add(kind, geometry::laneHeight(heights, id), id, i);
        rows.add(LaneRowKind::resizeHandle, geometry::laneGap, id, i);
    }
    // The loop cannot reach the position after the last track: with three tracks it covers indexes
    // 0 to 2, and index 3 is handled here.
    if (reorder.type == type && reorder.insertIndex == int(tracks.size()))
        rows.add(LaneRowKind::reorderBar, kReorderBarHeight, std::nullopt, int(tracks.size()));
}

} // namespace

const LaneRow* LaneLayout::rowAt(double y) const {
    // Rows are sorted by y and touch: the last row starting at or above y.
    auto it = std::upper_bound(rows.begin(), rows.end(), y, [](double v, const LaneRow& row) { return v < row.y; });
    // The search finds the first row starting below y, and the step back gives the candidate.
    // Among rows sharing a y the last one wins, so a closed drop zone of height 0 yields to the
    // row after it.
    if (it == rows.begin()) return nullptr;
    --it;
    return y < it->bottom() ? &*it : nullptr;
}

const LaneRow* LaneLayout::laneOf(const Uuid& trackID) const {
    for (const LaneRow& row : rows)
        if (row.trackID == trackID &&
            (row.isClipLane() || row.kind == LaneRowKind::text || row.kind == LaneRowKind::adjustment))
            return &row;
    return nullptr;
}

LaneLayout layoutLanes(const Timeline* timeline, const TrackHeights& heights, const LaneLayoutOptions& options) {
    LaneLayout layout;
    layout.draggingTrackID = options.reorder.draggingTrackID;
    RowBuilder rows(layout.rows);
    if (timeline) {
        rows.add(LaneRowKind::topPadding, geometry::trackLanePadding);
        for (int i = 0; i < int(timeline->textTracks.size()); ++i)
            rows.add(LaneRowKind::text, geometry::textLaneHeight, timeline->textTracks[std::size_t(i)].id, i);
        addClipTracks(rows, timeline->videoTracks, TrackType::video, LaneRowKind::video, heights, options.reorder);
        // A closed zone still gets a row, with height 0, so its place in the stack can be found
        // either way.
        rows.add(LaneRowKind::videoDropZone, options.showVideoDropZone ? kDropZoneHeight : 0);
        for (int i = 0; i < int(timeline->adjustmentTracks.size()); ++i)
            rows.add(LaneRowKind::adjustment, geometry::defaultTrackHeight,
                     timeline->adjustmentTracks[std::size_t(i)].id, i);
        rows.add(LaneRowKind::divider, geometry::laneDivider);
        addClipTracks(rows, timeline->audioTracks, TrackType::audio, LaneRowKind::audio, heights, options.reorder);
        rows.add(LaneRowKind::audioDropZone, options.showAudioDropZone ? kDropZoneHeight : 0);

        // Both paddings are counted up front because the bottom one is not in the rows yet, and
        // the loop skips the top one to avoid counting it twice. Leaving out the reorder bar keeps
        // the filler's height steady during a reorder.
        double total = 2 * geometry::trackLanePadding + geometry::rulerHeight;
        for (const LaneRow& row : layout.rows)
            if (row.kind != LaneRowKind::topPadding && row.kind != LaneRowKind::reorderBar) total += row.height;
        layout.totalTracksHeight = total;
    }
    rows.add(LaneRowKind::bottomPadding, geometry::trackLanePadding);
    // With 500 available and a total of 480, only 20 is left, so the filler takes the default
    // track height instead. Without a timeline the total is 0 and the filler gets the whole
    // available height.
    rows.add(LaneRowKind::filler,
             std::max(options.availableHeight - layout.totalTracksHeight, geometry::defaultTrackHeight));
    layout.stackHeight = rows.y();
    return layout;
}

} // namespace cutova
