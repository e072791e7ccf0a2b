#include "timeline/lanes/ClipPainter.h"
#include "timeline/lanes/SteppedRoundedFill.h"

#include "design/DesignSystem.h"
#include "model/TimelineColor.h"
#include "timeline/frame/WaveformDrawing.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <optional>
#include <vector>

namespace cutova {

void paintClipSelection(QPainter& painter, const QRectF& body) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(CutovaColors::accent(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body.adjusted(1, 1, -1, -1), 4, 4);
    painter.restore();
}

namespace {

// `color` composed over the opaque `ground` by the painter's raster engine, on a row of the
// device's own pixel format: the colour every pixel of a translucent fill over that ground comes
// out as. None where the painter is not a plain raster painter on a 32-bit image, or where the
// engine's row does not come out even (then the fill stays translucent).
std::optional<QColor> composedOver(QPainter& painter, const QColor& ground, const QColor& color) {
    if (!ground.isValid() || ground.alpha() != 255 || !painter.paintEngine() ||
        painter.paintEngine()->type() != QPaintEngine::Raster || painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return std::nullopt;
    const QPaintDevice* device = painter.paintEngine()->paintDevice();
    if (!device || device->devType() != QInternal::Image) return std::nullopt;
    const QImage::Format format = static_cast<const QImage*>(device)->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) return std::nullopt;
    if (color.alpha() == 255) return color;
    struct Composed {
        QRgb ground, color;
        QImage::Format format;
        std::optional<QColor> result;
    };
    static std::vector<Composed> known; // a handful of lane and clip colours; main thread
    const QRgb g = ground.rgba(), c = color.rgba();
    for (const Composed& k : known)
        if (k.ground == g && k.color == c && k.format == format) return k.result;
    // Wide enough for the engine's vector loop and its scalar tail; every pixel must agree.
    QImage row(67, 1, format);
    row.fill(ground);
    {
        QPainter p(&row);
        p.fillRect(QRect(0, 0, row.width(), 1), color);
    }
    std::optional<QColor> result = QColor::fromRgba(row.pixel(0, 0));
    for (int x = 1; x < row.width(); ++x)
        if (row.pixel(x, 0) != row.pixel(0, 0)) result.reset();
    if (known.size() > 64) known.clear();
    known.push_back({g, c, format, result});
    return result;
}

} // namespace

void fillClipBody(QPainter& painter, const QRectF& body, const QColor& color, const QColor& ground) {
    const auto opaque = composedOver(painter, ground, color);
    fillSteppedRoundedRect(painter, body, 4, opaque.value_or(color));
}

QColor clipColor(const Clip& clip, TrackType type) {
    if (clip.color) {
        const ColorValue c = color(*clip.color);
        return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), 0.6f);
    }
    return type == TrackType::audio ? CutovaColors::audioClip() : CutovaColors::videoClip();
}

const BlockClipPainter::Label& BlockClipPainter::label(const QString& name) const {
    auto it = labels_.find(name);
    if (it != labels_.end()) return it->second;
    if (labels_.size() > 4096) labels_.clear(); // names come from users: keep the table bounded
    Label entry;
    entry.text = QStaticText(name);
    entry.text.setTextFormat(Qt::PlainText);
    entry.text.prepare(QTransform(), CutovaTypography::labelSmall());
    const QFontMetricsF metrics(CutovaTypography::labelSmall());
    entry.width = metrics.horizontalAdvance(name);
    entry.height = metrics.height();
    return labels_.emplace(name, std::move(entry)).first->second;
}

void BlockClipPainter::paintName(QPainter& painter, const QRectF& clipRect, const QRectF& exposed,
                                 const QString& name) const {
    const double maxText = std::max(0.0, clipRect.width() - 4 - 8);
    if (maxText > 0 && clipRect.left() + 2 < exposed.right()) {
        const QFont& font = CutovaTypography::labelSmall();
        const Label& full = label(name);
        QStaticText elided;
        const QStaticText* text = &full.text;
        double width = full.width;
        if (full.width > maxText) { // narrower than its name: shortened, laid out for this paint only
            elided = QStaticText(QFontMetricsF(font).elidedText(name, Qt::ElideRight, maxText));
            elided.setTextFormat(Qt::PlainText);
            elided.prepare(QTransform(), font);
            text = &elided;
            width = elided.size().width();
        }
        const QRectF box(clipRect.left() + 2, clipRect.top() + 2, width + 8, full.height + 2);
        painter.setPen(Qt::NoPen);
        if (painter.testRenderHint(QPainter::Antialiasing)) {
            painter.setBrush(QColor(0, 0, 0, int(255 * 0.75)));
            painter.drawRoundedRect(box, 2, 2);
        } else {
            fillSteppedRoundedRect(painter, box, 2, QColor(0, 0, 0, int(255 * 0.75)));
        }
        if (painter.font() != font) painter.setFont(font); // setting it resolves it again
        painter.setPen(Qt::white);
        painter.drawStaticText(QPointF(box.left() + 4, box.top() + 1), *text);
    }
}

void BlockClipPainter::paint(QPainter& painter, const ClipPaintItem& item) const {
    // Drawn without antialiasing: Qt's raster engine hands a fill of more than about a hundred
    // spans (an antialiased rounded rectangle or envelope of a lane's height) to its thread pool
    // and waits, which made a paint of 200 clips 4-8 times slower on a busy machine.
    // Rounded corners need the clip's own edges; the rest of a clip far wider than the view is
    // drawn only across the view (plus a little, so the corners of a clip ending just outside
    // stay where they are).
    const QRectF view = item.exposed.adjusted(-8, 0, 8, 0);
    const QRectF body(std::max(item.rect.left(), view.left()), item.rect.top(),
                      std::min(item.rect.right(), view.right()) - std::max(item.rect.left(), view.left()),
                      item.rect.height());
    if (body.width() <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    fillClipBody(painter, body, clipColor(item.clip, item.trackType), item.ground);
    painter.setClipRect(body.adjusted(1, 0, -1, 0), Qt::IntersectClip);

    if (item.trackType == TrackType::audio) {
        if (!item.waveform.empty())
            paintWaveform(painter, item.rect, item.exposed, item.clip.id, item.waveform, item.peaks,
                          QColor(255, 255, 255, int(255 * 0.55)));
        else
            paintWaveformPlaceholder(painter, item.rect, item.exposed, QColor(255, 255, 255, int(255 * 0.4)));
    }

    paintName(painter, item.rect, item.exposed, item.clip.displayName());
    painter.restore();

    if (item.isSelected) paintClipSelection(painter, body);
}

} // namespace cutova
