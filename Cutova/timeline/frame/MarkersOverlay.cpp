/*
 * Draws the markers in the ruler and over the lanes, and handles the pointer on their flags.
 * Painting, hit testing and tooltips all go through flags(), which rebuilds the list from the
 * current project, scale, selection and hover, so no position is cached. The constructor hooks the
 * overlay into the ruler as its painter and into the ruler and the viewport as an event filter.
 * Ruler events are resolved by flagAt into a jump, a hover, a menu or a tooltip. Changes of
 * project, selection or hover repaint both surfaces together.
 */
#include "timeline/frame/MarkersOverlay.h"

#include "design/DesignSystem.h"
#include "design/IconRegistry.h"
#include "state/AppState.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/frame/TimeRulerView.h"
#include "timeline/frame/TimeScale.h"
#include "timeline/frame/WaveformDrawing.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>

#include <algorithm>

namespace cutova {

namespace {

constexpr double kFlagWidth = 20;

// The lines over the lanes: paints only, never takes the pointer.
class MarkerLinesLayer : public QWidget {
  public:
    MarkerLinesLayer(const MarkersOverlay& overlay, QWidget* parent) : QWidget(parent), overlay_(overlay) {
        setObjectName(QStringLiteral("markerLines"));
        // The layer covers the whole viewport, so without this attribute it would take the presses
        // and moves meant for the lanes beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Qt then fills no background before paintEvent, so the lanes stay visible between the
        // lines.
        setAttribute(Qt::WA_NoSystemBackground);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        overlay_.paintLines(painter, event->rect(), height());
    }

  private:
    const MarkersOverlay& overlay_;
};

} // namespace

QColor markerColor(MarkerColor color) {
    switch (color) {
    case MarkerColor::red: return designColor("EF4444");
    case MarkerColor::orange: return designColor("F97316");
    case MarkerColor::yellow: return designColor("EAB308");
    case MarkerColor::green: return designColor("22C55E");
    case MarkerColor::blue: return designColor("3B82F6");
    case MarkerColor::purple: return designColor("A855F7");
    }
    // Reached only by a value outside the named cases, which gets the same colour as red.
    return designColor("EF4444");
}

MarkersOverlay::MarkersOverlay(AppState& appState, TimelineViewModel& viewModel, const TimeScale& scale,
                               TimeRulerView& ruler, QWidget* lanesViewport, QObject* parent)
    : QObject(parent), appState_(appState), viewModel_(viewModel), scale_(scale), ruler_(ruler),
      lanesViewport_(lanesViewport), rulerAlive_(&ruler) {
    // The layer is a child of the viewport, so Qt deletes it along with the viewport.
    lines_ = new MarkerLinesLayer(*this, lanesViewport_);
    lines_->setGeometry(lanesViewport_->rect());
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    lines_->show();
    lanesViewport_->installEventFilter(this);
    ruler_.installEventFilter(this);
    // Without tracking, Qt sends moves only while a button is held, and plain hovering would never
    // tint a flag.
    ruler_.setMouseTracking(true);
    ruler_.setOverlayPainter([this](QPainter& painter, const QRect& exposed) { paintFlags(painter, exposed); });
    appState_.currentProject.subscribe(this, [this](const auto&) {
        // A hovered marker that went away is hovered no more.
        const auto all = flags();
        if (hovered_ && std::none_of(all.begin(), all.end(), [&](const MarkerFlag& f) { return f.id == *hovered_; }))
            hovered_.reset();
        repaint();
    });
    appState_.selectedMarkerID.subscribe(this, [this](const auto&) { repaint(); });
}

// The ruler's painter captures this overlay, so it must be removed while the ruler still exists.
// rulerAlive_ becomes null when the ruler is destroyed, which the plain reference cannot show.
MarkersOverlay::~MarkersOverlay() {
    // The container may have taken the ruler down first.
    if (rulerAlive_) ruler_.setOverlayPainter({});
}

std::vector<MarkerFlag> MarkersOverlay::flags() const {
    std::vector<MarkerFlag> out;
    const auto& project = appState_.currentProject.get();
    if (!project) return out;
    // A 28-px ruler gives a box 24 px high; a ruler under 4 px gives 0 rather than a negative
    // height.
    const double boxHeight = std::max(ruler_.height() - 4.0, 0.0);
    const auto& selected = appState_.selectedMarkerID.get();
    for (const Marker& marker : project->timeline.markers) {
        MarkerFlag flag;
        flag.id = marker.id;
        flag.name = marker.name;
        flag.x = scale_.viewX(marker.timelineStart);
        flag.box = QRectF(flag.x - kFlagWidth / 2, 0, kFlagWidth, boxHeight);
        flag.color = markerColor(marker.color);
        // An empty selection or hover compares unequal to every ID, so no separate check is
        // needed.
        flag.isSelected = selected == marker.id;
        flag.isHovered = hovered_ == marker.id;
        out.push_back(std::move(flag));
    }
    return out;
}

std::optional<Uuid> MarkersOverlay::flagAt(QPointF rulerPos) const {
    const auto all = flags();
    // Walks backwards because later flags are painted over earlier ones. With flags at x 100 and
    // 110 the boxes span 90 to 110 and 100 to 120, and a press at 105 takes the second.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->box.contains(rulerPos)) return it->id;
    return std::nullopt;
}

QMenu* MarkersOverlay::buildMenu(const Uuid& markerID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("markerMenu"));
    // The menu may still be open when the view model goes away, so its actions hold a guarded
    // pointer and check it before the call.
    QPointer<TimelineViewModel> vm(&viewModel_);
    QAction* jump = menu->addAction(QStringLiteral("Jump to Marker"));
    connect(jump, &QAction::triggered, menu, [vm, markerID] {
        if (vm) vm->jumpToMarker(markerID);
    });
    menu->addSeparator();
    QAction* remove = menu->addAction(IconRegistry::icon(u"trash", 14, CutovaColors::error()), QStringLiteral("Delete Marker"));
    remove->setProperty("destructive", true);
    connect(remove, &QAction::triggered, menu, [vm, markerID] {
        if (vm) vm->deleteMarker(markerID);
    });
    return menu;
}

void MarkersOverlay::paintFlags(QPainter& painter, const QRect& exposed) const {
    const double rulerHeight = ruler_.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const MarkerFlag& flag : flags()) {
        // Skips flags outside the exposed area. The extra pixel leaves room for antialiased edges,
        // and QRect::right() is itself one less than the true right edge.
        if (flag.box.right() < exposed.left() - 1 || flag.box.left() > exposed.right() + 1) continue;
        const QRectF box = flag.box;
        if (flag.isSelected) {
            QColor fill = CutovaColors::accent();
            fill.setAlphaF(0.3f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(box, 2, 2);
            painter.setPen(QPen(CutovaColors::accent(), 1.5));
            painter.setBrush(Qt::NoBrush);
            // The 1.5-px pen is centred on its path, so insetting by half its width keeps the
            // outline inside the box.
            painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 2, 2);
        } else if (flag.isHovered) {
            QColor fill = flag.color;
            fill.setAlphaF(0.15f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(box, 2, 2);
        }
        IconRegistry::paint(painter, box, u"bookmark.fill", flag.color, 10, QFont::DemiBold);
        // The line starts below the flag, in the last pixels of the ruler band.
        const double width = flag.isSelected ? 2 : 1;
        QColor line = flag.color;
        line.setAlphaF(flag.isSelected ? 1.0f : flag.isHovered ? 0.8f : 0.6f);
        painter.fillRect(QRectF(flag.x - width / 2, box.bottom(), width, std::max(rulerHeight - box.bottom(), 0.0)), line);
    }
    painter.restore();
}

void MarkersOverlay::paintLines(QPainter& painter, const QRect& exposed, double height) const {
    for (const MarkerFlag& flag : flags()) {
        const double width = flag.isSelected ? 2 : 1;
        // flag.x was computed for the ruler and is used here unchanged, so the ruler and the
        // lanes' viewport must share the same left edge for line and flag to meet.
        const QRectF line(flag.x - width / 2, 0, width, height);
        if (!line.intersects(QRectF(exposed))) continue;
        QColor color = flag.color;
        color.setAlphaF(flag.isSelected ? 1.0f : flag.isHovered ? 0.8f : 0.6f);
        // Dashed, so that a marker is never taken for the playhead's solid line.
        QPen pen(color, width, Qt::CustomDashLine, Qt::FlatCap);
        // Qt measures dashes in pen widths, so dividing by the width keeps them at 4 px on and 3
        // px off. At width 2 the pattern is 2 and 1.5, which again gives 4 and 3 px.
        pen.setDashPattern({4 / width, 3 / width});
        painter.save();
        painter.setPen(pen);
        painter.drawLine(QPointF(flag.x, 0), QPointF(flag.x, height));
        painter.restore();
    }
}

void MarkersOverlay::setHovered(std::optional<Uuid> id) {
    // Called on every mouse move over the ruler, so an unchanged hover returns before it costs a
    // repaint.
    if (id == hovered_) return;
    hovered_ = id;
    repaint();
}

void MarkersOverlay::repaint() {
    ruler_.update();
    lines_->update();
}

// Returning true consumes the event and returning false lets the watched widget handle it as
// usual. Viewport events are only observed; ruler events are consumed where a flag or a tooltip is
// concerned.
bool MarkersOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lanesViewport_) {
        // No layout manages the layer, so its size has to follow the viewport by hand.
        if (event->type() == QEvent::Resize) lines_->setGeometry(lanesViewport_->rect());
        // A child added later is stacked above its siblings and would cover the lines until the
        // layer is raised again.
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::Resize) lines_->raise();
        return false;
    }
    if (watched != &ruler_) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press, so it is treated the same; otherwise
    // that press would reach the ruler. Any button on a flag is consumed, but only the left one
    // jumps.
    case QEvent::MouseButtonDblClick: {
        auto* press = static_cast<QMouseEvent*>(event);
        const auto id = flagAt(press->position());
        if (!id) return false;
        // A flag takes its clicks: the ruler does not scrub under it.
        if (press->button() == Qt::LeftButton) viewModel_.jumpToMarker(*id);
        return true;
    }
    case QEvent::MouseButtonRelease: return flagAt(static_cast<QMouseEvent*>(event)->position()).has_value();
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        setHovered(flagAt(move->position()));
        return false;
    }
    // No more moves arrive once the pointer is outside the ruler, so the hover has to be cleared
    // here.
    case QEvent::Leave: setHovered(std::nullopt); return false;
    case QEvent::ContextMenu: {
        auto* request = static_cast<QContextMenuEvent*>(event);
        const auto id = flagAt(request->pos());
        if (!id) return false;
        QMenu* menu = buildMenu(*id, &ruler_);
        // popup() returns at once, so the menu cannot be deleted here and has to delete itself
        // when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(request->globalPos());
        return true;
    }
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto id = flagAt(help->pos());
        if (!id) {
            QToolTip::hideText();
            return true;
        }
        // Passing the flag's box makes Qt hide the tooltip as soon as the pointer leaves that box.
        for (const MarkerFlag& flag : flags())
            if (flag.id == *id) QToolTip::showText(help->globalPos(), flag.name, &ruler_, flag.box.toRect());
        return true;
    }
    default: return false;
    }
}

} // namespace cutova
