#include "preview/OnCanvasPainting.h"

#include <QPainter>

#include <cmath>

namespace cutova::canvas {

const QString kChangeEffect = QStringLiteral("Change Effect");
const QString kEditText = QStringLiteral("Edit Text");

// A white handle dot with its soft black shadow and an optional outline.
void drawHandle(QPainter& p, QPointF centre, double diameter, const QColor& fill, std::optional<QColor> outline,
                double shadowDrop) {
    const double r = diameter / 2;
    p.setPen(Qt::NoPen);
    // The 2-point blur as one soft ring: cheap enough to draw on every pointer step.
    p.setBrush(QColor(0, 0, 0, int(255 * 0.15)));
    p.drawEllipse(centre + QPointF(0, shadowDrop), r + 1.5, r + 1.5);
    p.setBrush(fill);
    if (outline) p.setPen(QPen(*outline, 1.5));
    p.drawEllipse(centre, r, r);
}

// The outline of a turned box (or of the ellipse in it), inside its bounds or centred on them.
// Upright and solid it
// is drawn with `pen`; turned or dashed, with a one-pixel cosmetic pen of the same colour and
// dashes, which Qt draws without rasterising a stroked outline: a turned or dashed 1.5-point
// outline costs a millisecond or more on every pointer step.
void drawTurnedOutline(QPainter& p, const TurnedBox& box, QPen pen, bool ellipse, bool inside) {
    const double w = box.size.width(), h = box.size.height();
    const bool plain = std::fmod(std::abs(box.angle), 90.0) < 1e-9 && pen.style() == Qt::SolidLine;
    const double inset = !inside ? 0 : plain ? pen.widthF() / 2 : 0.5;
    if (!plain) {
        const double width = pen.widthF();
        if (pen.style() == Qt::CustomDashLine) {
            QVector<qreal> pattern = pen.dashPattern();
            for (qreal& v : pattern) v *= width; // back to points, one pixel per unit
            pen.setWidthF(1);
            pen.setDashPattern(pattern);
        } else {
            pen.setWidthF(1);
        }
        pen.setCosmetic(true);
    }
    p.save();
    p.translate(box.centre);
    p.rotate(box.angle);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen);
    const QRectF outline(-w / 2 + inset, -h / 2 + inset, std::max(w - 2 * inset, 0.0), std::max(h - 2 * inset, 0.0));
    if (ellipse)
        p.drawEllipse(outline);
    else
        p.drawRect(outline);
    p.restore();
}

void drawGuide(QPainter& p, QPointF from, QPointF to, const QColor& color, double width) {
    p.setPen(QPen(color, width));
    p.drawLine(from, to);
}

// A pen dashed 6 on, 4 off in points: Qt measures dashes in pen widths.
QPen dashedPen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setDashPattern({6 / width, 4 / width});
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

bool isFinitePoint(QPointF p) {
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

const QColor kGuideYellow(255, 214, 10);
const QColor kGuideGreen(48, 209, 88);

} // namespace cutova::canvas
