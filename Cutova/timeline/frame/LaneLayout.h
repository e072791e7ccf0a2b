// The rows of the timeline's lane area from top to bottom, with their heights: one layout built
// from the timeline that the lane view, the header column and every vertical hit test walk, so a
// header always stands level with its lane. Pure values; any thread.
//
// y is measured in the lane stack ("trackLanes": 0 at the top of the stack, below the 28-px
// ruler band), as the engine's lane geometry (TimelineGeometry.h) measures it:
//
//   0     top padding          20
//   20    text lane i          60 each
//         reorder bar          2, only at the reorder insertion point of video tracks
//         video lane + handle  its height, then 4
//         "+ Video Track"      30 while open
//         adjustment lane      60 each
//         divider              1
//         audio lane + handle  its height, then 4   (and its reorder bar, as for video)
//         "+ Audio Track"      30 while open
//         bottom padding       20
//         filler               max(available height - totalTracksHeight, 60)
//
// Without a project only the bottom padding and the filler are there.
#pragma once

#include "foundation/Uuid.h"
#include "model/Timeline.h"
#include "timeline/TimelineGeometry.h"

#include <optional>
#include <vector>

namespace cutova {

enum class LaneRowKind {
    topPadding,
    text,
    reorderBar,
    video,
    resizeHandle,
    videoDropZone,
    adjustment,
    divider,
    audio,
    audioDropZone,
    bottomPadding,
    filler,
};

struct LaneRow {
    LaneRowKind kind = LaneRowKind::filler;
    double y = 0;
    double height = 0;
    std::optional<Uuid> trackID; // the track of a lane, its handle or the bar above it
    int index = -1;              // the track's index in its list
    double bottom() const { return y + height; }
    bool isClipLane() const { return kind == LaneRowKind::video || kind == LaneRowKind::audio; }
    bool operator==(const LaneRow&) const = default;
};

// A reorder of the tracks under way (the header column's drag): the bar shows above the track at
// `insertIndex` among the tracks of `type`, or after the last one.
struct TrackReorderState {
    std::optional<Uuid> draggingTrackID;
    std::optional<int> insertIndex;
    std::optional<TrackType> type;
};

struct LaneLayoutOptions {
    bool showVideoDropZone = false;
    bool showAudioDropZone = false;
    TrackReorderState reorder;
    double availableHeight = 0; // the panel below the toolbar, ruler band included
};

struct LaneLayout {
    std::vector<LaneRow> rows;
    // The ruler band, the paddings and every track row (reorder bars not counted); 0 without a
    // project.
    double totalTracksHeight = 0;
    // The whole stack, filler included (what scrolls vertically below the ruler band).
    double stackHeight = 0;
    // The track whose header is being dragged to reorder it: its lane and header are dimmed.
    std::optional<Uuid> draggingTrackID;

    // The row whose span [y, bottom) holds y; null above or below the stack.
    const LaneRow* rowAt(double y) const;
    // The lane row of a track (text, video, audio or adjustment); null when absent.
    const LaneRow* laneOf(const Uuid& trackID) const;
};

LaneLayout layoutLanes(const Timeline* timeline, const TrackHeights& heights, const LaneLayoutOptions& options);

} // namespace cutova
