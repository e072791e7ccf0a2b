// The thin bar below a video or audio track that the user drags up or down to change the track's
// lane height: the header column puts one under each header (this widget), the lane area one
// under each lane (TrackResizeTool). Both keep the height at the press plus the pointer's whole
// vertical travel, so the bar moving with the growing lane does not feed back; the engine clamps
// it to 30 ... 200 px and records no undo step. The widget is 8 px tall (the 4-px bar grown by
// 2 px above and below) and carries the up-down cursor itself, so no cursor is pushed anywhere
// and none can be left behind. Main thread only.
#pragma once

#include "foundation/Uuid.h"
#include "timeline/frame/LaneLayout.h"
#include "timeline/lanes/LaneGesture.h"

#include <QWidget>

#include <functional>

namespace cutova {

class TimelineViewModel;

// The height a resize drag asks for: the height at its start plus the travel since the press.
// Moving down makes the track taller. The engine clamps.
inline double resizedTrackHeight(double startHeight, double pressY, double currentY) {
    return startHeight + (currentY - pressY);
}

class TrackResizeHandle : public QWidget {
    Q_OBJECT
  public:
    static constexpr int hitHeight = 8; // the 4-px bar and 2 px on either side
    TrackResizeHandle(TimelineViewModel& viewModel, const Uuid& trackID, QWidget* parent = nullptr);

    const Uuid& trackID() const { return trackID_; }
    bool isHovered() const { return isHovered_; }
    bool isDragging() const { return isDragging_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    TimelineViewModel& viewModel_;
    Uuid trackID_;
    bool isHovered_ = false;
    bool isDragging_ = false;
    std::optional<QPointF> pressGlobal_;
    double dragStartHeight_ = 0;
};

// The same handle under each lane of the lane area, as a tool of its gesture rule: it claims a
// press within 2 px of a handle row (drag threshold 1 px) and shows the up-down cursor there.
class TrackResizeTool : public LaneTool {
  public:
    TrackResizeTool(TimelineViewModel& viewModel, std::function<const LaneLayout*()> layout);
    std::optional<double> claim(const LaneHit& press) override;
    void dragStarted(const LaneHit& press, const LaneHit& now) override;
    void dragMoved(const LaneHit& press, const LaneHit& now) override;
    void dragEnded(const LaneHit& press, const LaneHit& now) override;
    void cancelled() override;
    std::optional<QCursor> hoverCursor(const LaneHit& hover) const override;

    // The track whose handle lies within 2 px of a lane-stack y, if any.
    std::optional<Uuid> handleAt(double laneY) const;

  private:
    TimelineViewModel& viewModel_;
    std::function<const LaneLayout*()> layout_;
    std::optional<Uuid> trackID_;
    double startHeight_ = 0;
};

} // namespace cutova
