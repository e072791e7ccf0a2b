/*
 * Follows one clip through a drag by copying its identity and start into dragged_, then deriving
 * each position from that copy and the pointer's distance from the press. The pointer moves
 * publish a preview through the view model's drag fields, while the release works out start and
 * lane again and then asks for the move. The order matters: dragStarted must have filled dragged_
 * before the position helpers run, and reset empties it together with the preview.
 */
#include "timeline/lanes/ClipDragTool.h"

#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/TimeScale.h"

#include <algorithm>
#include <cmath>

namespace cutova {

ClipDragTool::ClipDragTool(AppState& appState, TimelineViewModel& viewModel, const TimeScale& scale)
    : appState_(appState), viewModel_(viewModel), scale_(scale) {}

// No value declines the press. A press accepted here has a clip ID, which clicked relies on when
// it dereferences press.clipID without a test of its own.
std::optional<double> ClipDragTool::claim(const LaneHit& press) {
    if (!press.clipID || !press.row || !press.row->isClipLane()) return std::nullopt;
    if (appState_.currentTool.get() != TimelineTool::select) return std::nullopt;
    return dragThreshold;
}

void ClipDragTool::clicked(const LaneHit& press) {
    const bool extend = press.modifiers & (Qt::ControlModifier | Qt::ShiftModifier);
    appState_.selectClipGroup(*press.clipID, extend);
}

// Works in pixels and converts back to time: at 50 px per second a clip at 4 s sits at 200 px, so
// a 25 px drag proposes 225 px, or 4.5 s. Needs dragged_ to be set.
double ClipDragTool::proposedStart(double translation, std::optional<double>& snapped) const {
    const double zoom = scale_.zoom();
    const double startX = geometry::xPosition(dragged_->start, zoom);
    const double proposed = geometry::time(startX + translation, zoom);
    snapped = viewModel_.snapClipStart(dragged_->clipID, proposed, dragged_->duration, zoom);
    return snapped.value_or(proposed);
}

// Both edges count as inside: a lane 60 px high centred on y 100 covers 70 to 130.
bool ClipDragTool::overOwnLane(double y) const {
    const double center = viewModel_.laneCenterY(dragged_->trackID);
    return std::fabs(y - center) <= viewModel_.trackHeight(dragged_->trackID) / 2;
}

void ClipDragTool::dragStarted(const LaneHit& press, const LaneHit& now) {
    // Emptied first, so that an early return below leaves no earlier clip for dragMoved and
    // dragEnded to act on.
    dragged_.reset();
    const auto& project = appState_.currentProject.get();
    if (!project || !press.clipID || appState_.currentTool.get() != TimelineTool::select) return;
    const auto location = TimelineViewModel::locateClip(*press.clipID, project->timeline);
    if (!location) return;
    const Track& track = location->isAudio ? project->timeline.audioTracks[location->trackIndex]
                                           : project->timeline.videoTracks[location->trackIndex];
    const Clip& clip = track.clips[location->clipIndex];
    // Values are copied, so later steps hold no reference into the project's tracks and keep
    // measuring from the start the clip had when the drag began.
    dragged_ = Dragged{clip.id, track.id, track.type, clip.timelineStart, clip.timelineDuration()};
    dragMoved(press, now);
}

void ClipDragTool::dragMoved(const LaneHit& press, const LaneHit& now) {
    if (!dragged_) return;
    const double zoom = scale_.zoom();
    const double translation = now.lanePos.x() - press.lanePos.x();
    const double startX = geometry::xPosition(dragged_->start, zoom);
    std::optional<double> snapped;
    // Only the snap result is wanted here. Without a snap the offset is simply the pointer's
    // travel, so the returned start is ignored.
    proposedStart(translation, snapped);
    // A snap replaces the travel: a clip at 200 px that snaps to a time at 230 px is shown 30 px
    // along, even if the pointer moved 27.
    double offset = snapped ? geometry::xPosition(*snapped, zoom) - startX : translation;
    offset = std::max(offset, -startX); // never shown before time 0

    const double y = now.lanePos.y();
    viewModel_.isDraggingClip = true;
    viewModel_.dragClipID = dragged_->clipID;
    viewModel_.dragOffset = offset;
    viewModel_.dragCursorY = y;
    if (overOwnLane(y)) {
        viewModel_.dragTargetTrackID = std::nullopt;
        viewModel_.dragWillCreateTrack = false;
        return;
    }
    const auto target = viewModel_.dragTargetTrack(y, dragged_->kind);
    // A target equal to the clip's own track counts as no target, and the new-track test below
    // then decides.
    if (target && *target != dragged_->trackID) {
        viewModel_.dragTargetTrackID = target;
        viewModel_.dragWillCreateTrack = false;
        return;
    }
    viewModel_.dragTargetTrackID = std::nullopt;
    viewModel_.dragWillCreateTrack = viewModel_.dragWillCreateTrackAt(y, dragged_->kind);
}

void ClipDragTool::dragEnded(const LaneHit& press, const LaneHit& now) {
    if (!dragged_) return reset();
    // Copied because reset empties dragged_ before the move is made. The start and the lane test
    // must also be worked out before that point, as both helpers read dragged_.
    const Dragged dragged = *dragged_;
    std::optional<double> snapped;
    const double newStart = proposedStart(now.lanePos.x() - press.lanePos.x(), snapped);
    const double y = now.lanePos.y();
    const bool ownLane = overOwnLane(y);
    const auto target = ownLane ? std::nullopt : viewModel_.dragTargetTrack(y, dragged.kind);
    // The drag fields go first: the move rebuilds the lanes, which must no longer draw a drag.
    reset();
    if (target && *target != dragged.trackID) {
        viewModel_.moveClipToTrack(dragged.clipID, *target, newStart);
    } else if (!ownLane && viewModel_.dragWillCreateTrackAt(y, dragged.kind)) {
        viewModel_.moveClipToNewTrack(dragged.clipID, newStart);
    } else {
        const UuidSet& selected = appState_.selectedClipIDs.get();
        const UuidSet& overlays = appState_.selectedTextOverlayIDs.get();
        // The dragged clip must itself be selected, along with another clip or a text overlay. An
        // unselected clip moves alone even when three others are selected.
        const bool group = selected.count(dragged.clipID) && (selected.size() >= 2 || !overlays.empty());
        // The group gets a shift, not a start: from 4 s to 5.5 s moves every item by 1.5 s. The
        // sets are copied so that the call does not work on references into the app state.
        if (group)
            viewModel_.moveItems(UuidSet(selected), UuidSet(overlays), newStart - dragged.start);
        else
            viewModel_.moveClip(dragged.clipID, newStart);
    }
}

void ClipDragTool::cancelled() {
    reset();
}

// Also clears the snap guide, which proposedStart may have left showing. Calling it with no drag
// in progress is allowed, and dragEnded does so.
void ClipDragTool::reset() {
    dragged_.reset();
    viewModel_.clearSnapIndicator();
    viewModel_.isDraggingClip = false;
    viewModel_.dragClipID = std::nullopt;
    viewModel_.dragOffset = 0.0;
    viewModel_.dragTargetTrackID = std::nullopt;
    viewModel_.dragWillCreateTrack = false;
    viewModel_.dragCursorY = 0.0;
}

} // namespace cutova
