/*
 * Plugs the transition, clip drag and marquee tools into the lane view's gesture rule, keeps the
 * viewport repainted while they work, and draws the overlay layer above the lanes. State drives
 * both halves: the tools and the view model change observable fields, the subscriptions made in
 * the constructor turn those changes into repaints, and paint reads the fields back. Clip drag
 * fields lead to a gathered, partial repaint, while the other subscribed fields update the whole
 * viewport. An event filter on the viewport adds badge hover and ends a gesture whose button is
 * already up.
 */
#include "timeline/lanes/LaneEditing.h"

#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/DragGhosts.h"
#include "timeline/frame/TimeScale.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace cutova {

LaneEditing::LaneEditing(TrackLanesView& view, AppState& appState, TimelineViewModel& viewModel, TimeScale& scale)
    : QObject(&view), view_(view), appState_(appState), viewModel_(viewModel), scale_(scale) {
    // The raw pointer is taken before the move, because the gesture rule owns the tool from then
    // on. It stays valid as long as the rule does, since the rule offers no way to remove a tool.
    auto transitions = std::make_unique<TransitionHandleTool>(appState_, viewModel_, scale_, &view_.clipIndex());
    transitions_ = transitions.get();
    view_.gestures().addTool(std::move(transitions), transitionPriority);
    view_.gestures().addTool(std::make_unique<ClipDragTool>(appState_, viewModel_, scale_), clipDragPriority);
    auto marquee = std::make_unique<MarqueeTool>(appState_, viewModel_, scale_);
    marquee_ = marquee.get();
    view_.gestures().addTool(std::move(marquee), marqueePriority);
    drops_ = new LaneDrops(view_, appState_, viewModel_, scale_);
    view_.viewport()->installEventFilter(this);

    auto repaint = [this](const auto&) { view_.viewport()->update(); };
    auto dragged = [this](const auto&) { dragFieldChanged(); };
    viewModel_.isDraggingClip.subscribe(this, dragged);
    viewModel_.dragClipID.subscribe(this, dragged);
    viewModel_.dragOffset.subscribe(this, dragged);
    viewModel_.dragTargetTrackID.subscribe(this, dragged);
    viewModel_.dragWillCreateTrack.subscribe(this, dragged);
    viewModel_.dragCursorY.subscribe(this, dragged);
    viewModel_.snapIndicatorX.subscribe(this, dragged);
    viewModel_.isMarqueeActive.subscribe(this, repaint);
    viewModel_.marqueeEnd.subscribe(this, repaint);
    viewModel_.isDraggingTextOverlay.subscribe(this, repaint);
    viewModel_.dragTextOffset.subscribe(this, repaint);
    viewModel_.dragTextTargetTrackID.subscribe(this, repaint);
    viewModel_.dragTextWillCreateTrack.subscribe(this, repaint);
    viewModel_.dragTextCursorY.subscribe(this, repaint);
    appState_.selectedTransitionClipID.subscribe(this, repaint);
}

void LaneEditing::dragFieldChanged() {
    // A step that changes the offset, the cursor height and the target track calls this three
    // times. The first call queues a repaint and the other two return here.
    if (footprintPending_) return;
    footprintPending_ = true;
    // Queued, so the footprint is measured after the current step has written its fields. With
    // `this` as the context object, Qt drops the call if the object is destroyed first.
    QMetaObject::invokeMethod(this, &LaneEditing::repaintDragFootprint, Qt::QueuedConnection);
}

void LaneEditing::repaintDragFootprint() {
    // Cleared before measuring, so that a field changed from here on can queue the next repaint.
    footprintPending_ = false;
    const QRegion now = dragFootprint();
    // The previous area is repainted too, or the old picture of the drag would stay behind. When a
    // drag has ended, `now` no longer holds its clips and the last footprint alone erases them.
    view_.viewport()->update(now.united(lastDragFootprint_));
    lastDragFootprint_ = now;
}

QRegion LaneEditing::dragFootprint() const {
    QRegion region;
    const double height = view_.viewport()->height();
    const double scrollX = scale_.scrollX();
    if (const auto guide = viewModel_.snapIndicatorX.get())
        region += QRectF(*guide - scrollX - 2, 0, 4, height).toAlignedRect();
    const auto& project = appState_.currentProject.get();
    const LaneLayout* layout = view_.laneLayout();
    const auto& draggedID = viewModel_.dragClipID.get();
    if (!project || !layout || !viewModel_.isDraggingClip.get() || !draggedID) return region;
    // The clips drawn shifted: the dragged one, and the selection with it when it belongs to it.
    const UuidSet& selected = appState_.selectedClipIDs.get();
    const bool withSelection = selected.count(*draggedID) > 0;
    const double offset = viewModel_.dragOffset.get();
    const double yOffset = view_.verticalOffset();
    const double zoom = scale_.zoom();
    for (const LaneRow& row : layout->rows) {
        if (!row.isClipLane()) continue;
        const auto& tracks = row.kind == LaneRowKind::video ? project->timeline.videoTracks : project->timeline.audioTracks;
        if (row.index < 0 || row.index >= int(tracks.size())) continue;
        for (const Clip& clip : tracks[std::size_t(row.index)].clips) {
            if (clip.id != *draggedID && !(withSelection && selected.count(clip.id))) continue;
            // The strip spans the clip's old and new place. With x 100, w 50, offset 30 and no
            // scroll, `shifted` is 130, left is 100 and right is 180, so with the 2 px margins the
            // region runs from 98 to 182. An offset of -150 is held at 0.
            const double x = geometry::xPosition(clip.timelineStart, zoom);
            const double w = std::max(geometry::xPosition(clip.timelineDuration(), zoom), 4.0);
            const double shifted = std::max(x + offset, 0.0);
            const double left = std::min(x, shifted) - scrollX;
            const double right = std::max(x, shifted) + w - scrollX;
            region += QRectF(left - 2, row.y - yOffset, right - left + 4, row.height).toAlignedRect();
        }
    }
    if (const auto ghost = clipGhost(project->timeline, viewModel_, zoom)) {
        const QPointF laneToView(-scrollX, -yOffset);
        // Room for the copy's shadow and the slot's border.
        region += ghost->slot.translated(laneToView).adjusted(-4, -4, 4, 4).toAlignedRect();
        region += ghost->copy.translated(laneToView).adjusted(-8, -8, 8, 10).toAlignedRect();
    }
    return region.intersected(view_.viewport()->rect());
}

// Observes without consuming: each path returns false, so the viewport still receives the event.
bool LaneEditing::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_.viewport()) return false;
    if (event->type() == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // While a tool owns the gesture, hover is left alone, so the highlighted badge does not
        // change during a drag.
        if (view_.gestures().owner()) {
            // The release went elsewhere (a popup or another window took the pointer).
            if (!(mouse->buttons() & Qt::LeftButton)) view_.gestures().cancel();
        } else if (transitions_->hover(view_.hitAt(mouse->position(), mouse->modifiers()))) {
            view_.viewport()->update();
        }
    } else if (event->type() == QEvent::Leave && transitions_->hoveredClipID()) {
        transitions_->clearHover();
        view_.viewport()->update();
    }
    return false;
}

void LaneEditing::paint(QPainter& painter, const QRect& exposed) {
    const auto& project = appState_.currentProject.get();
    const LaneLayout* layout = view_.laneLayout();
    if (!project || !layout) return;
    const double yOffset = view_.verticalOffset();
    const double width = view_.viewport()->width();
    const double zoom = scale_.zoom();
    const auto& selectedTransition = appState_.selectedTransitionClipID.get();
    for (const LaneRow& row : layout->rows) {
        if (!row.isClipLane() || row.height <= 0) continue;
        const QRectF rect(0, row.y - yOffset, width, row.height);
        // A lane wholly above or below the exposed rectangle is skipped before its track is looked
        // up.
        if (rect.bottom() < exposed.top() || rect.top() > exposed.bottom()) continue;
        const auto& tracks = row.kind == LaneRowKind::video ? project->timeline.videoTracks : project->timeline.audioTracks;
        if (row.index < 0 || row.index >= int(tracks.size())) continue;
        const Track& track = tracks[std::size_t(row.index)];
        painter.save();
        painter.setClipRect(rect.intersected(QRectF(exposed)), Qt::IntersectClip);
        const double scrollX = scale_.scrollX();
        // The exposed range is moved from viewport to content x by adding the scroll, with 1 px to
        // spare on each side: at scroll 300, an exposed left of 10 asks for badges from 309.
        paintTransitionBadges(painter,
                              transitionBadgesNear(track, zoom, view_.clipIndex(), scrollX + exposed.left() - 1,
                                                   scrollX + exposed.right() + 1),
                              scrollX, rect.top(), rect.height(), exposed, selectedTransition, *transitions_);
        drops_->paintLane(painter, track, rect);
        painter.restore();
    }
    const QPointF laneToView(-scale_.scrollX(), -yOffset);
    // Drawn after the loop, outside the clip of a single lane, so a ghost may cross lanes and lies
    // above badges and drop highlights.
    paintDragGhosts(painter, project->timeline, viewModel_, zoom, laneToView,
                    [&](QPainter& p, const Clip& clip, TrackType kind, const Uuid& trackID, const QRectF& rect) {
                        view_.paintClipCopy(p, clip, kind, trackID, rect, exposed);
                    });
    paintMarquee(painter, viewModel_, laneToView);
}

} // namespace cutova
