// The ghosts of a clip or text overlay dragged towards another lane or the new-track zone: a
// dashed slot where it would land and a copy that follows the pointer vertically and the drag
// offset horizontally, drawn over the lanes from the engine's drag fields alone (no state of
// their own, no pointer events). Nothing is drawn within the item's own lane, or when the dragged
// item is gone (an undo during the drag). Geometry in lane coordinates ("trackLanes": x 0 at
// time 0, y 0 at the top of the lane stack). Main thread.
#pragma once

#include "model/Timeline.h"

#include <QPointF>
#include <QRectF>

#include <functional>
#include <optional>

class QPainter;

namespace cutova {

class TimelineViewModel;

struct ClipGhost {
    Uuid clipID;
    Uuid sourceTrackID;
    TrackType kind = TrackType::video;
    QRectF slot; // where the clip would land: the target lane, or the new track's 60 px
    QRectF copy; // the floating copy: the source lane's height, centred on the pointer
};

struct TextGhost {
    Uuid overlayID;
    QRectF slot; // 60 px high
    QRectF copy; // 56 px high, placed as if it were 60 (30 above the pointer)
};

std::optional<ClipGhost> clipGhost(const Timeline& timeline, const TimelineViewModel& viewModel, double zoom);
std::optional<TextGhost> textGhost(const Timeline& timeline, const TimelineViewModel& viewModel, double zoom);

// Draws both ghosts; `paintClip` draws the selected copy of a clip into a rectangle (the lanes'
// own clip painter). `laneToView` maps lane coordinates to the painted view's.
void paintDragGhosts(QPainter& painter, const Timeline& timeline, const TimelineViewModel& viewModel, double zoom,
                     QPointF laneToView,
                     const std::function<void(QPainter&, const Clip&, TrackType, const Uuid&, const QRectF&)>& paintClip);

} // namespace cutova
