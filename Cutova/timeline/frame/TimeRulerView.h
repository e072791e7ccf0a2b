// The time ruler pinned above the lanes: ticks and "m:ss" labels at the zoom's interval, the
// marked in/out range, and the playhead's head, drawn through the container's TimeScale so they
// stand over the same x as the lanes. Pressing and dragging here scrubs the playhead: the ruler
// only reports the content x of the pointer (`scrubChanged`, `scrubEnded`); the container applies
// the scrub. Draws only the exposed ticks. Owned by the timeline container; main thread only.
#pragma once

#include "timeline/frame/TimeScale.h"

#include <QWidget>

#include <functional>

class QPainter;

namespace cutova {

class AppState;

class TimeRulerView : public QWidget {
    Q_OBJECT
  public:
    TimeRulerView(AppState& appState, const TimeScale& scale, QWidget* parent = nullptr);

    // The width of the lane content: ticks run from time 0 to the time at this x.
    void setContentWidth(double width);
    // The rectangle the playhead's head covers at a time.
    QRect playheadRect(double time) const;
    // Layers drawn over the ticks and the marked range, under the playhead (the marker flags).
    using OverlayPainter = std::function<void(QPainter& painter, const QRect& exposed)>;
    void setOverlayPainter(OverlayPainter painter) { overlayPainter_ = std::move(painter); }

  signals:
    void scrubChanged(double contentX);
    void scrubEnded(double contentX);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void playheadMoved(double time);

    AppState& appState_;
    const TimeScale& scale_;
    double contentWidth_ = 0;
    QRect playheadRect_;
    bool scrubbing_ = false;
    OverlayPainter overlayPainter_;
};

} // namespace cutova
