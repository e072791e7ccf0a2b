#include "timeline/lanes/ClipPainter.h"

#include "design/DesignSystem.h"
#include "model/TimelineColor.h"
#include "timeline/frame/WaveformDrawing.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace cutova {

namespace {

QColor clipColor(const Clip& clip, TrackType type) {
    if (clip.color) {
        const ColorValue c = color(*clip.color);
        return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), 0.6f);
    }
    return type == TrackType::audio ? CutovaColors::audioClip() : CutovaColors::videoClip();
}

} // namespace

void BlockClipPainter::paint(QPainter& painter, const ClipPaintItem& item) const {
    // Rounded corners need the clip's own edges; the rest of a clip far wider than the view is
    // drawn only across the view (plus a little, so the corners of a clip ending just outside
    // stay where they are).
    const QRectF view = item.exposed.adjusted(-8, 0, 8, 0);
    const QRectF body(std::max(item.rect.left(), view.left()), item.rect.top(),
                      std::min(item.rect.right(), view.right()) - std::max(item.rect.left(), view.left()),
                      item.rect.height());
    if (body.width() <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(body, 4, 4);
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.fillRect(body, clipColor(item.clip, item.trackType));

    if (item.trackType == TrackType::audio) {
        if (!item.waveform.empty())
            paintWaveform(painter, item.rect, item.exposed, item.clip.id, item.waveform, item.peaks,
                          QColor(255, 255, 255, int(255 * 0.55)));
        else
            paintWaveformPlaceholder(painter, item.rect, item.exposed, QColor(255, 255, 255, int(255 * 0.4)));
    }

    // Name label, top left.
    const QString name = item.clip.displayName();
    const QFont& font = CutovaTypography::labelSmall();
    const QFontMetricsF metrics(font);
    const double maxText = std::max(0.0, item.rect.width() - 4 - 8);
    const QString shown = metrics.elidedText(name, Qt::ElideRight, maxText);
    if (!shown.isEmpty() && item.rect.left() + 2 < item.exposed.right()) {
        const QRectF label(item.rect.left() + 2, item.rect.top() + 2, metrics.horizontalAdvance(shown) + 8,
                           metrics.height() + 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, int(255 * 0.75)));
        painter.drawRoundedRect(label, 2, 2);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(label.adjusted(4, 1, -4, -1), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
    painter.restore();

    if (item.isSelected) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(CutovaColors::accent(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(body.adjusted(1, 1, -1, -1), 4, 4);
        painter.restore();
    }
}

} // namespace cutova
