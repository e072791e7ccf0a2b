/*
 * Turns a press off any clip into either a click or a selection rectangle. claim accepts the press
 * with a travel threshold, and dragStarted records the selection and opens the rectangle in the
 * view model. Moves then shift its far corner while selectHits recomputes the selection, and both
 * the end and a cancel close it through finish. active_ makes moves and ends without a started
 * drag do nothing.
 */
#include "timeline/frame/MarqueeTool.h"

#include "design/DesignSystem.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/TimeScale.h"

#include <QPainter>

#include <algorithm>

namespace cutova {

MarqueeTool::MarqueeTool(AppState& appState, TimelineViewModel& viewModel, const TimeScale& scale)
    : appState_(appState), viewModel_(viewModel), scale_(scale) {}

std::optional<double> MarqueeTool::claim(const LaneHit& press) {
    if (press.clipID) return std::nullopt;
    return marqueeThreshold;
}

void MarqueeTool::clickReleased(const LaneHit& press, const LaneHit& release) {
    (void)press;
    appState_.deselectAll();
    viewModel_.seek(viewModel_.nearestFrame(geometry::time(release.lanePos.x(), scale_.zoom())));
}

void MarqueeTool::dragStarted(const LaneHit& press, const LaneHit& now) {
    active_ = true;
    extending_ = now.modifiers & Qt::ControlModifier;
    // Two snapshots are taken: the kept sets are the base that hits are added to, and the before
    // sets are what a cancel restores. With A selected and a drag over B, the result is B alone,
    // or A and B with Ctrl; a cancel gives A in both cases. Ctrl is read only here, so pressing or
    // releasing it later in the drag changes nothing.
    keptClipIDs_ = extending_ ? appState_.selectedClipIDs.get() : UuidSet{};
    keptTextOverlayIDs_ = extending_ ? appState_.selectedTextOverlayIDs.get() : UuidSet{};
    clipsBefore_ = appState_.selectedClipIDs.get();
    textOverlaysBefore_ = appState_.selectedTextOverlayIDs.get();
    viewModel_.marqueeOrigin = press.lanePos;
    viewModel_.marqueeEnd = now.lanePos;
    // Set last, so anything that reacts to the flag finds both corners of this drag in place.
    viewModel_.isMarqueeActive = true;
}

void MarqueeTool::dragMoved(const LaneHit& press, const LaneHit& now) {
    (void)press;
    if (!active_) return;
    viewModel_.marqueeEnd = now.lanePos;
    selectHits();
}

void MarqueeTool::dragEnded(const LaneHit& press, const LaneHit& now) {
    (void)press, (void)now;
    if (!active_) return;
    // dragStarted selects nothing itself, so a release with no move in between gets its selection
    // here.
    selectHits();
    finish();
}

void MarqueeTool::cancelled() {
    // The selection goes back to what it was before the rectangle was drawn.
    if (active_) {
        if (appState_.selectedClipIDs.get() != clipsBefore_) appState_.selectedClipIDs = clipsBefore_;
        if (appState_.selectedTextOverlayIDs.get() != textOverlaysBefore_)
            appState_.selectedTextOverlayIDs = textOverlaysBefore_;
    }
    finish();
}

void MarqueeTool::finish() {
    active_ = false;
    viewModel_.isMarqueeActive = false;
}

void MarqueeTool::selectHits() {
    const auto& project = appState_.currentProject.get();
    MarqueeHits hits;
    if (project) hits = editableHits(project->timeline, viewModel_.marqueeHits(viewModel_.marqueeRect(), scale_.zoom()));
    // Starts from the kept set rather than the current selection, so a clip drops out again when
    // the rectangle shrinks away from it. Without a project there are no hits and only the kept
    // set remains.
    UuidSet clips = keptClipIDs_;
    clips.insert(hits.clipIDs.begin(), hits.clipIDs.end());
    UuidSet overlays = keptTextOverlayIDs_;
    overlays.insert(hits.textOverlayIDs.begin(), hits.textOverlayIDs.end());
    // Written only when the set differs, so a move that changes no hit leaves the selection
    // property untouched.
    if (appState_.selectedClipIDs.get() != clips) appState_.selectedClipIDs = std::move(clips);
    if (appState_.selectedTextOverlayIDs.get() != overlays) appState_.selectedTextOverlayIDs = std::move(overlays);
    if (appState_.selectedTransitionClipID.get()) appState_.selectedTransitionClipID = std::nullopt;
    if (appState_.selectedMarkerID.get()) appState_.selectedMarkerID = std::nullopt;
}

// Works by removal: it walks the items that may not be edited and erases their IDs, which does
// nothing for those that were not hit.
MarqueeHits editableHits(const Timeline& timeline, MarqueeHits hits) {
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (const Track& track : *tracks)
            if (track.isLocked)
                for (const Clip& clip : track.clips)
                    hits.clipIDs.erase(clip.id);
    for (const TextTrack& track : timeline.textTracks)
        for (const TextOverlay& overlay : track.overlays)
            if (track.isLocked || track.isHidden || overlay.isLocked || overlay.isHidden)
                hits.textOverlayIDs.erase(overlay.id);
    return hits;
}

void paintMarquee(QPainter& painter, const TimelineViewModel& viewModel, QPointF laneToView) {
    if (!viewModel.isMarqueeActive.get()) return;
    const QRectF rect = viewModel.marqueeRect();
    // A purely horizontal or vertical drag has a rectangle with no height or width, which would
    // fill nothing without this minimum.
    const QRectF drawn(rect.topLeft() + laneToView, QSizeF(std::max(rect.width(), 1.0), std::max(rect.height(), 1.0)));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QColor fill = CutovaColors::accent();
    fill.setAlphaF(0.1f);
    painter.fillRect(drawn, fill);
    QColor line = CutovaColors::accent();
    line.setAlphaF(0.8f);
    QPen pen(line, 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setDashPattern({4, 3});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The 1-px pen is centred on its path, so the half-pixel inset keeps the outline within the
    // filled area.
    painter.drawRect(drawn.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

} // namespace cutova
