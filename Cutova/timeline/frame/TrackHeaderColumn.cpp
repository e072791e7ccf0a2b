#include "timeline/frame/TrackHeaderColumn.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "timeline/frame/WaveformDrawing.h"
#include "model/TimelineColor.h"
#include "state/AppState.h"

#include <QPaintEvent>
#include <QPainter>

namespace cutova {

TrackHeaderColumn::TrackHeaderColumn(AppState& appState, QWidget* parent) : QWidget(parent), appState_(appState) {
    setObjectName(QStringLiteral("trackHeaderColumn"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedWidth(int(geometry::trackHeaderWidth));
}

void TrackHeaderColumn::setLaneLayout(const LaneLayout* layout) {
    layout_ = layout;
    update();
}

void TrackHeaderColumn::setVerticalOffset(double offset) {
    if (offset == offset_) return;
    offset_ = offset;
    update();
}

void TrackHeaderColumn::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect exposed = event->rect();
    fillInBands(painter, QRectF(exposed), CutovaColors::timelineBackground());
    const double top = geometry::rulerHeight;
    const double w = width();
    const auto& project = appState_.currentProject.get();
    if (layout_ && project) {
        const Timeline& timeline = project->timeline;
        painter.save();
        painter.setClipRect(QRectF(0, top, w, height() - top));
        painter.setFont(CutovaTypography::labelSmall());
        for (const LaneRow& row : layout_->rows) {
            const QRectF rect(0, top + row.y - offset_, w, row.height);
            if (rect.bottom() < exposed.top() || rect.top() > exposed.bottom() || row.height <= 0) continue;
            QString name;
            QString symbol;
            std::optional<TimelineColor> tag;
            switch (row.kind) {
            case LaneRowKind::text: {
                const TextTrack& t = timeline.textTracks[std::size_t(row.index)];
                name = t.name, symbol = QStringLiteral("textformat"), tag = t.color;
                break;
            }
            case LaneRowKind::video:
            case LaneRowKind::audio: {
                const auto& list = row.kind == LaneRowKind::video ? timeline.videoTracks : timeline.audioTracks;
                const Track& t = list[std::size_t(row.index)];
                name = t.name, tag = t.color;
                symbol = row.kind == LaneRowKind::video ? QStringLiteral("film") : QStringLiteral("waveform");
                break;
            }
            case LaneRowKind::adjustment: {
                const AdjustmentTrack& t = timeline.adjustmentTracks[std::size_t(row.index)];
                name = t.name, symbol = QStringLiteral("slider.horizontal.3"), tag = t.color;
                break;
            }
            case LaneRowKind::reorderBar: painter.fillRect(rect, CutovaColors::accent()); continue;
            case LaneRowKind::divider: painter.fillRect(rect, CutovaColors::border()); continue;
            default: continue;
            }
            if (tag) {
                const ColorValue c = color(*tag);
                fillInBands(painter, rect, QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), 0.15f));
            } else {
                fillInBands(painter, rect, CutovaColors::backgroundSecondary());
            }
            const QRectF icon(8, rect.top() + 6, 10, 10);
            IconRegistry::paint(painter, icon, symbol, CutovaColors::textTertiary(), 9);
            painter.setPen(CutovaColors::textSecondary());
            painter.drawText(QRectF(22, rect.top() + 2, w - 28, 18), Qt::AlignLeft | Qt::AlignVCenter,
                             QFontMetricsF(painter.font()).elidedText(name, Qt::ElideRight, w - 30));
            painter.fillRect(QRectF(0, rect.bottom() - 1, w, 1), CutovaColors::divider());
        }
        painter.restore();
    }
    // The band level with the ruler stays on top while the rows scroll under it.
    painter.fillRect(QRectF(0, 0, w, top), CutovaColors::backgroundSecondary());
    painter.fillRect(QRectF(0, top - 1, w, 1), CutovaColors::divider());
}

} // namespace cutova
