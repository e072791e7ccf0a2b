/*
 * Works out and paints how a clip or text overlay looks while it is dragged: a dashed slot where
 * it would land and a copy that follows the cursor vertically. clipGhost and textGhost derive both
 * rectangles in lane coordinates from the view model's drag state, or return nothing when there is
 * no drag to show. paintDragGhosts shifts them by laneToView and paints slot, shadow and copy in
 * that order. The content of a clip is left to the caller's paintClip.
 */
#include "timeline/frame/DragGhosts.h"

#include "design/DesignSystem.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/LaneColors.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace cutova {

namespace {

void paintSlot(QPainter& painter, const QRectF& slot, const QColor& tint) {
    QColor fill = tint;
    fill.setAlphaF(0.08f);
    QColor line = tint;
    line.setAlphaF(0.4f);
    QPainterPath shape;
    shape.addRoundedRect(slot, 4, 4);
    painter.fillPath(shape, fill);
    QPen pen(line, 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setDashPattern({4, 4}); // 6 px on, 6 px off at 1.5 px width
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The inset is half the pen width, so the 1.5 px line stays within the slot.
    painter.drawRoundedRect(slot.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
}

void paintShadow(QPainter& painter, const QRectF& rect) {
    // A soft shadow below the copy: a few widening, fading rounded rectangles.
    for (int i = 1; i <= 4; ++i) {
        QPainterPath shadow;
        // The last pass grows the shape by 4 px after moving it down by 2, so the shadow reaches 6
        // px below the copy but only 2 px above it.
        shadow.addRoundedRect(rect.translated(0, 2).adjusted(-i, -i, i, i), 4 + i, 4 + i);
        // Alpha falls with each pass: 31, 15, 10 and 7. The passes overlap, so the shadow is
        // darkest near the copy and fades outward.
        painter.fillPath(shadow, QColor(0, 0, 0, int(255 * 0.5 / 4 / i)));
    }
}

} // namespace

std::optional<ClipGhost> clipGhost(const Timeline& timeline, const TimelineViewModel& viewModel, double zoom) {
    if (!viewModel.isDraggingClip.get()) return std::nullopt;
    const auto& clipID = viewModel.dragClipID.get();
    if (!clipID) return std::nullopt;
    const auto& target = viewModel.dragTargetTrackID.get();
    // A drag needs either a target track or the intent to create one. When both are set, the
    // target decides the slot below.
    if (!target && !viewModel.dragWillCreateTrack.get()) return std::nullopt;
    const auto location = TimelineViewModel::locateClip(*clipID, timeline);
    if (!location) return std::nullopt;
    const Track& source = location->isAudio ? timeline.audioTracks[location->trackIndex]
                                            : timeline.videoTracks[location->trackIndex];
    const Clip& clip = source.clips[location->clipIndex];

    // Slot and copy share this x, which stops at the timeline's start: a clip at 100 dragged by
    // -150 gives 0, not -50.
    const double x = std::max(geometry::xPosition(clip.timelineStart, zoom) + viewModel.dragOffset.get(), 0.0);
    // Keeps a very short clip visible at low zoom.
    const double w = std::max(geometry::xPosition(clip.timelineDuration(), zoom), 1.0);
    QRectF slot;
    if (target) {
        const double height = viewModel.trackHeight(*target);
        slot = QRectF(x, viewModel.laneCenterY(*target) - height / 2, w, height);
    } else {
        // With no target, the slot starts where the lanes of the source's type end and takes the
        // default height.
        slot = QRectF(x, viewModel.laneAreaEndY(source.type), w, geometry::defaultTrackHeight);
    }
    // The copy keeps the height of the lane it came from, while the slot takes the target's. The
    // two can differ during a drag between tracks.
    const double h = viewModel.trackHeight(source.id);
    return ClipGhost{clip.id, source.id, source.type, slot, QRectF(x, viewModel.dragCursorY.get() - h / 2, w, h)};
}

std::optional<TextGhost> textGhost(const Timeline& timeline, const TimelineViewModel& viewModel, double zoom) {
    if (!viewModel.isDraggingTextOverlay.get()) return std::nullopt;
    const auto& overlayID = viewModel.dragTextOverlayID.get();
    if (!overlayID) return std::nullopt;
    const auto& target = viewModel.dragTextTargetTrackID.get();
    if (!target && !viewModel.dragTextWillCreateTrack.get()) return std::nullopt;
    const auto location = TimelineViewModel::locateTextOverlay(*overlayID, timeline);
    if (!location) return std::nullopt;
    const TextOverlay& overlay = timeline.textTracks[location->trackIndex].overlays[location->overlayIndex];
    const double lane = geometry::defaultTrackHeight;
    const double x = std::max(geometry::xPosition(overlay.timelineStart, zoom) + viewModel.dragTextOffset.get(), 0.0);
    const double w = std::max(geometry::xPosition(overlay.duration, zoom), 1.0);
    // textLaneY is treated as the lane's centre, hence the half lane taken off; textLanesBottom is
    // used directly as the top edge.
    const double slotTop = target ? viewModel.textLaneY(*target) - lane / 2 : viewModel.textLanesBottom();
    return TextGhost{overlay.id, QRectF(x, slotTop, w, lane),
                     QRectF(x, viewModel.dragTextCursorY.get() - lane / 2, w, lane - 4)};
}

void paintDragGhosts(QPainter& painter, const Timeline& timeline, const TimelineViewModel& viewModel, double zoom,
                     QPointF laneToView,
                     const std::function<void(QPainter&, const Clip&, TrackType, const Uuid&, const QRectF&)>& paintClip) {
    if (const auto ghost = clipGhost(timeline, viewModel, zoom)) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        paintSlot(painter, ghost->slot.translated(laneToView), CutovaColors::accent());
        const QRectF copy = ghost->copy.translated(laneToView);
        // Painted before the clip path is set, because the shadow lies mostly outside the copy and
        // would be cut away.
        paintShadow(painter, copy);
        QPainterPath clip;
        clip.addRoundedRect(copy, 4, 4);
        // Intersecting keeps any clip the caller has already set on the painter. The restore below
        // removes this one before the text ghost is painted.
        painter.setClipPath(clip, Qt::IntersectClip);
        painter.fillPath(clip, CutovaColors::trackBackground()); // the copy floats above what it covers
        if (const Clip* dragged = timeline.findClip(ghost->clipID))
            paintClip(painter, *dragged, ghost->kind, ghost->sourceTrackID, copy);
        painter.restore();
    }
    if (const auto ghost = textGhost(timeline, viewModel, zoom)) {
        // textGhost has just found this ID in the same timeline, so the location holds a value.
        const auto location = TimelineViewModel::locateTextOverlay(ghost->overlayID, timeline);
        const TextOverlay& overlay = timeline.textTracks[location->trackIndex].overlays[location->overlayIndex];
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QColor purple = systemPurple();
        paintSlot(painter, ghost->slot.translated(laneToView), purple);
        const QRectF copy = ghost->copy.translated(laneToView);
        paintShadow(painter, copy);
        QPainterPath block;
        block.addRoundedRect(copy, 4, 4);
        // The block's own colour: its tag's, or the purple of untagged text.
        QColor fill = overlay.color ? tagDisplayColor(*overlay.color, 0.6) : purple;
        fill.setAlphaF(0.6f);
        painter.fillPath(block, fill);
        painter.setPen(QPen(CutovaColors::accent(), 2));
        // drawPath also fills with the current brush. paintSlot left that at NoBrush, so only the
        // outline is added here.
        painter.drawPath(block);
        painter.setPen(Qt::white);
        painter.setFont(CutovaTypography::labelSmall());
        // The text area is inset by 6 px on the left and 4 on the right, which matches the 10
        // taken off for eliding: a copy 100 px wide leaves 90 for the text.
        painter.drawText(copy.adjusted(6, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(painter.font()).elidedText(overlay.text, Qt::ElideRight, copy.width() - 10));
        painter.restore();
    }
}

} // namespace cutova
