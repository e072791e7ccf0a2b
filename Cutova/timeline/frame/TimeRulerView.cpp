/*
 * Paints the ruler strip and turns left-button drags into scrub signals. Painting goes from
 * background to ticks, marked range, overlay and playhead, with times mapped to x by the shared
 * TimeScale. Mark changes repaint the whole widget, while playhead moves repaint just the old and
 * new head rectangles. The view is not told when the scale's zoom or scroll changes, so its owner
 * has to request that repaint.
 */
#include "timeline/frame/TimeRulerView.h"

#include "design/DesignSystem.h"
#include "state/AppState.h"
#include "timeline/frame/TimelineFrameMath.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace cutova {

// Both the state and the scale are held by reference and must outlive the view.
TimeRulerView::TimeRulerView(AppState& appState, const TimeScale& scale, QWidget* parent)
    : QWidget(parent), appState_(appState), scale_(scale) {
    setObjectName(QStringLiteral("timeRuler"));
    // Tells Qt not to clear the background first, which obliges paintEvent to fill the whole
    // exposed rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedHeight(int(geometry::rulerHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto repaint = [this](const auto&) { update(); };
    appState_.markInTime.subscribe(this, repaint);
    appState_.markOutTime.subscribe(this, repaint);
    appState_.playheadClock.time.subscribe(this, [this](double time) { playheadMoved(time); });
}

void TimeRulerView::setContentWidth(double width) {
    contentWidth_ = width;
    update();
}

// The 13 px leave room around the 10 px head: at x 200.7 the head covers 195.7 to 205.7 and the
// rectangle pixels 194 to 206. Clamping to 100 px beyond either edge gives far-off times one
// shared rectangle: in an 800 px view, x 5000 and x 9000 both become 900.
QRect TimeRulerView::playheadRect(double time) const {
    const double x = std::clamp(scale_.viewX(time), -100.0, double(width()) + 100.0);
    return QRect(int(std::floor(x)) - 6, 0, 13, height());
}

void TimeRulerView::playheadMoved(double time) {
    const QRect next = playheadRect(time);
    // Steps that stay within one pixel, or stay far outside the view, cost no repaint.
    if (next == playheadRect_) return;
    update(playheadRect_);
    update(next);
    playheadRect_ = next;
}

void TimeRulerView::paintEvent(QPaintEvent* event) {
    const QRect exposed = event->rect();
    QPainter painter(this);
    painter.fillRect(exposed, CutovaColors::backgroundSecondary());
    const double h = height();
    const double scrollX = scale_.scrollX();
    const double zoom = scale_.zoom();

    // Ticks whose label may reach into the exposed area (a label runs about 40 px right of its tick).
    const QFont& font = CutovaTypography::monoSmall();
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const auto& project = appState_.currentProject.get();
    // Without a project the rate is 0, which makes rulerLabel write tenths instead of frames.
    const double frameRate = project ? project->settings.frameRate : 0;
    for (const RulerTick& tick :
         rulerTicks(zoom, contentWidth_, exposed.left() + scrollX - 60, exposed.right() + scrollX + 1)) {
        // Ticks come in content x, so the scroll offset is taken off again for drawing.
        const double x = tick.x - scrollX;
        painter.setPen(QPen(CutovaColors::textTertiary(), 1));
        // The half pixel centres the 1 px pen on a pixel column, keeping the tick sharp.
        painter.drawLine(QPointF(x + 0.5, h - 8), QPointF(x + 0.5, h));
        const QString label = rulerLabel(tick.time, frameRate);
        // drawText takes the baseline; half of ascent minus descent below the middle centres the
        // text vertically.
        painter.drawText(QPointF(x + 4, h * 0.5 + (metrics.ascent() - metrics.descent()) / 2), label);
    }

    // The marked range and the in and out lines.
    const auto& in = appState_.markInTime.get();
    const auto& out = appState_.markOutTime.get();
    const QColor accent = CutovaColors::accent();
    if (in && out) {
        QColor band = accent;
        band.setAlphaF(0.15f);
        const double xIn = scale_.viewX(*in);
        // An out mark before the in mark gives a band of width 0, while both lines below are still
        // drawn.
        painter.fillRect(QRectF(xIn, 0, std::max(scale_.viewX(*out) - xIn, 0.0), h), band);
    }
    if (in) painter.fillRect(QRectF(scale_.viewX(*in) - 1, 0, 2, h), accent);
    if (out) painter.fillRect(QRectF(scale_.viewX(*out) - 1, 0, 2, h), accent);

    if (overlayPainter_) overlayPainter_(painter, exposed);

    // The playhead's head over the ruler band and its line through it.
    const double time = appState_.playheadClock.time.get();
    // Stored on painting as well, because a zoom or scroll moves the head without a call to
    // playheadMoved; the next move then clears the place where it was last drawn.
    playheadRect_ = playheadRect(time);
    if (playheadRect_.intersects(exposed)) {
        const double x = scale_.viewX(time);
        // Switched on this late so that the slanted sides of the head are smoothed while the ticks
        // above stay crisp.
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath head;
        head.moveTo(x, 8);
        head.lineTo(x - 5, 0);
        head.lineTo(x + 5, 0);
        head.closeSubpath();
        painter.fillPath(head, CutovaColors::playhead());
        painter.fillRect(QRectF(x - 0.75, 8, 1.5, h - 8), CutovaColors::playhead());
    }
}

void TimeRulerView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    scrubbing_ = true;
    // Emitted on the press itself, so a plain click moves the playhead too. With a scroll of 300,
    // a press at view x 40 reports 340.
    emit scrubChanged(scale_.contentXAtViewX(event->position().x()));
}

void TimeRulerView::mouseMoveEvent(QMouseEvent* event) {
    // Qt keeps sending moves to the pressed widget outside its bounds, so the reported x can be
    // negative or past the content; it is not clamped here.
    if (scrubbing_) emit scrubChanged(scale_.contentXAtViewX(event->position().x()));
}

void TimeRulerView::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button during a scrub leaves the scrub running.
    if (event->button() != Qt::LeftButton || !scrubbing_) return QWidget::mouseReleaseEvent(event);
    scrubbing_ = false;
    emit scrubEnded(scale_.contentXAtViewX(event->position().x()));
}

} // namespace cutova
