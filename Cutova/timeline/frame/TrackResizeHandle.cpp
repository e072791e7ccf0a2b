/*
 * Lets the user change a track's lane height by dragging, through a widget of its own and through
 * a tool that works on the lane area. Both follow the same path: a press is remembered, the start
 * of the drag reads the track's current height, and each move sends the view model a height worked
 * out from those two fixed values. Neither adds up steps between moves, so a skipped move event
 * loses nothing. The tool finds its track from the layout at the press and holds its id until the
 * drag ends or is cancelled.
 */
#include "timeline/frame/TrackResizeHandle.h"

#include "design/DesignSystem.h"
#include "timeline/TimelineViewModel.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace cutova {

TrackResizeHandle::TrackResizeHandle(TimelineViewModel& viewModel, const Uuid& trackID, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), trackID_(trackID) {
    setObjectName(QStringLiteral("trackResizeHandle"));
    setFixedHeight(hitHeight);
    setCursor(Qt::SizeVerCursor);
    setAttribute(Qt::WA_Hover, true);
}

void TrackResizeHandle::paintEvent(QPaintEvent*) {
    // The drag flag keeps the bar lit when a fast drag takes the pointer off the widget.
    if (!isHovered_ && !isDragging_) return;
    QColor fill = CutovaColors::accent();
    fill.setAlphaF(0.5f);
    QPainter(this).fillRect(QRectF(0, 2, width(), 4), fill);
}

void TrackResizeHandle::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void TrackResizeHandle::leaveEvent(QEvent* event) {
    isHovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void TrackResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Global positions, mapped from the local ones: they keep a pointer's sub-pixel travel.
    pressGlobal_ = mapToGlobal(event->position());
    event->accept();
}

void TrackResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressGlobal_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    const QPointF now = mapToGlobal(event->position());
    if (!isDragging_) {
        // A drag begins once the pointer has travelled 1 px; a press that stays put resizes nothing.
        const QPointF travel = now - *pressGlobal_;
        // Sideways travel counts too: 1 px to the side starts a drag, though the height stays as
        // it was.
        if (std::hypot(travel.x(), travel.y()) < 1) return;
        isDragging_ = true;
        dragStartHeight_ = viewModel_.trackHeight(trackID_);
        update();
    }
    // Start height 60, press at y 400 and pointer at y 425 ask for 85.
    viewModel_.setTrackHeight(resizedTrackHeight(dragStartHeight_, pressGlobal_->y(), now.y()), trackID_);
}

void TrackResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    pressGlobal_.reset();
    isDragging_ = false;
    // The handle may have moved away from under the pointer while the lane grew.
    isHovered_ = rect().contains(mapFromGlobal(event->globalPosition().toPoint()));
    update();
}

// --- the lane area's handles

TrackResizeTool::TrackResizeTool(TimelineViewModel& viewModel, std::function<const LaneLayout*()> layout)
    : viewModel_(viewModel), layout_(std::move(layout)) {}

std::optional<Uuid> TrackResizeTool::handleAt(double laneY) const {
    const LaneLayout* layout = layout_ ? layout_() : nullptr;
    if (!layout) return std::nullopt;
    // The exact y goes first, so a handle right under the pointer wins over a neighbour 2 px away.
    for (double y : {laneY, laneY - 2, laneY + 2})
        if (const LaneRow* row = layout->rowAt(y); row && row->kind == LaneRowKind::resizeHandle && row->trackID)
            return row->trackID;
    return std::nullopt;
}

std::optional<double> TrackResizeTool::claim(const LaneHit& press) {
    // A press that misses stores an empty id, which turns the other drag calls into no-ops.
    trackID_ = handleAt(press.lanePos.y());
    if (!trackID_) return std::nullopt;
    return 1.0;
}

void TrackResizeTool::dragStarted(const LaneHit& press, const LaneHit& now) {
    if (!trackID_) return;
    startHeight_ = viewModel_.trackHeight(*trackID_);
    // Applies the travel already made before the drag began.
    dragMoved(press, now);
}

void TrackResizeTool::dragMoved(const LaneHit& press, const LaneHit& now) {
    // The viewport stays put while the lanes grow: its y measures the pointer's travel.
    if (trackID_) viewModel_.setTrackHeight(resizedTrackHeight(startHeight_, press.viewPos.y(), now.viewPos.y()), *trackID_);
}

void TrackResizeTool::dragEnded(const LaneHit& press, const LaneHit& now) {
    // The final position must be applied before the id is cleared, since dragMoved needs it.
    dragMoved(press, now);
    trackID_.reset();
}

void TrackResizeTool::cancelled() {
    trackID_.reset();
}

std::optional<QCursor> TrackResizeTool::hoverCursor(const LaneHit& hover) const {
    if (handleAt(hover.lanePos.y())) return QCursor(Qt::SizeVerCursor);
    return std::nullopt;
}

} // namespace cutova
