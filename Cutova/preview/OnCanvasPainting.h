// The drawing the on-canvas layers (OnCanvasOverlays.h) share: handle dots, turned outlines,
// snap guides and dashed pens in the overlay's coordinates, and the names of their undo steps.
// Main thread only.
#pragma once

#include "preview/OnCanvasGeometry.h"

#include <QColor>
#include <QPen>
#include <QString>

#include <optional>

class QPainter;

namespace cutova::canvas {

extern const QString kChangeEffect;
extern const QString kEditText;
extern const QColor kGuideYellow;
extern const QColor kGuideGreen;

// A handle dot `diameter` across with its soft black shadow and an optional outline.
void drawHandle(QPainter& p, QPointF centre, double diameter, const QColor& fill, std::optional<QColor> outline,
                double shadowDrop);
// The outline of a turned box (or of the ellipse in it), inside its bounds or centred on them.
void drawTurnedOutline(QPainter& p, const TurnedBox& box, QPen pen, bool ellipse, bool inside);
void drawGuide(QPainter& p, QPointF from, QPointF to, const QColor& color, double width);
// A pen dashed 6 on, 4 off in points.
QPen dashedPen(const QColor& color, double width);
bool isFinitePoint(QPointF p);

} // namespace cutova::canvas
