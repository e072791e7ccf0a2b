// The lane area of the timeline: every text, video, adjustment and audio lane of the project in
// ONE custom-painted scroll area, never a widget per clip. The rows come from the container's
// LaneLayout (the header column walks the same one); times become x through the container's
// TimeScale (the ruler, the playhead and the hit tests use the same one). Content wider than Qt's
// widget limit scrolls virtually: the scroll bars carry the offset and the paint draws the time
// window they show.
//
// Architecture, for the views that build on this one:
//  - Painting: `paintEvent` draws only what is exposed, row by row: lane backgrounds, the clips
//    the per-track LaneClipIndex finds in the visible window (plus the 200-px margin, selected
//    and dragged clips), lock veils, drop zones, the snap guide and the playhead line. A clip is
//    drawn by the replaceable ClipPainter (`setClipPainter`); richer clips replace the painter,
//    not the view. Further layers (transition badges, markers, ghosts, marquee) draw in
//    `paintOverlays`, which later views extend.
//  - Input: one LaneGestureRule (`gestures()`) decides on every press which LaneTool owns it and
//    when its drag begins; selection, trims, drags, handles and the marquee are tools.
//  - Zoom: Ctrl + wheel and the touchpad's pinch both run one begin/update/end path
//    (`zoomGesture...` signals) that the container turns into the effective zoom.
//  - Repaint scoping: the playhead observes the clock alone and repaints its own few pixels;
//    selection and drag changes repaint the lanes; project changes rebuild the clip index.
// Owned by the timeline container; main thread only.
#pragma once

#include "timeline/frame/LaneLayout.h"
#include "timeline/frame/TimeScale.h"
#include "timeline/frame/WaveformDrawing.h"
#include "timeline/lanes/ClipPainter.h"
#include "timeline/lanes/LaneClipIndex.h"
#include "timeline/lanes/LaneGesture.h"

#include <QAbstractScrollArea>
#include <QTimer>

#include <functional>

#include <memory>

namespace cutova {

class AppState;
class LaneEditing;
class TimelineViewModel;

class TrackLanesView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    TrackLanesView(AppState& appState, TimelineViewModel& viewModel, TimeScale& scale,
                   QWidget* parent = nullptr);
    ~TrackLanesView() override;

    // The rows and the content width (the larger of the timeline's width and the view's) to draw;
    // the container sets them whenever they change.
    void setLaneLayout(const LaneLayout* layout);
    const LaneLayout* laneLayout() const { return layout_; }
    void setContentWidth(double width);
    double contentWidth() const { return contentWidth_; }
    // Puts the horizontal scroll bar at a content x (clamped to the content).
    void scrollToX(double x);
    double verticalOffset() const;

    void setClipPainter(std::unique_ptr<ClipPainter> painter);
    // Replaces the drawing of the text lanes (row, its rectangle in the viewport, the exposed part).
    using RowPainter = std::function<void(QPainter&, const LaneRow&, const QRectF&, const QRect&)>;
    void setTextLanePainter(RowPainter painter);
    // Repaints the lane row holding the clip (the whole view when there is none).
    void updateLaneOfClip(const std::optional<Uuid>& clipID);
    LaneGestureRule& gestures() { return gestures_; }
    LaneHit hitAt(QPointF viewPos, Qt::KeyboardModifiers modifiers = {}) const;
    const LaneClipIndex& clipIndex() const { return index_; }
    // The clip drags, drops, transition handles, ghosts and marquee.
    LaneEditing& editing() { return *editing_; }
    // Draws a selected copy of a clip into a view rectangle with the lanes' clip painter (ghosts).
    void paintClipCopy(QPainter& painter, const Clip& clip, TrackType trackType, const Uuid& trackID,
                       const QRectF& rect, const QRect& exposed);

    // The viewport rectangle the playhead line covers at a time.
    QRect playheadRect(double time) const;
    // The cursor of the current tool over the lanes (a tool's own hover cursor takes precedence).
    void setToolCursor(const QCursor& cursor);
    // How long Ctrl + wheel may pause before its zoom gesture ends (releasing Ctrl ends it too).
    void setWheelZoomIdle(int milliseconds) { wheelZoomEnd_.setInterval(milliseconds); }

  signals:
    void horizontalOffsetChanged(double x);
    void verticalOffsetChanged(double y);
    void viewportResized(int width, int height);
    void zoomGestureBegan(double anchorViewX);
    void zoomGestureChanged(double magnification);
    void zoomGestureEnded(double magnification);
    void hoverChanged(bool isOver);
    // After a paint of the whole view: whether every clip it drew had its filmstrip (video and
    // image clips) and its waveform (audio and video clips) to draw.
    void wholeViewPainted(bool withClipMedia);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Layers over the lanes (snap guide, playhead line); later views add theirs here.
    virtual void paintOverlays(QPainter& painter, const QRect& exposed);

  private:
    // How a clip lane's background is drawn: its colour, the opacity of a muted (or not soloed)
    // track and the dimming of a track whose header is being dragged.
    struct LaneLook {
        QColor fill;
        double opacity = 1;
        double dragDim = 1;
    };
    const Track* trackOfLane(const LaneRow& row) const;
    LaneLook laneLook(const Track& track) const;
    void paintBackground(QPainter& painter, const QRect& exposed);
    void paintClipLane(QPainter& painter, const LaneRow& row, const QRectF& rowRect, const QRect& exposed);
    void paintTextLane(QPainter& painter, const LaneRow& row, const QRectF& rowRect, const QRect& exposed);
    void paintAdjustmentLane(QPainter& painter, const LaneRow& row, const QRectF& rowRect, const QRect& exposed);
    void updateScrollRanges();
    void playheadMoved(double time);
    void endWheelZoom();
    // While a gesture runs, Escape cancels it wherever the keyboard focus is, before the window's
    // shortcuts see the key.
    void watchEscape(bool on);

    AppState& appState_;
    TimelineViewModel& viewModel_;
    TimeScale& scale_;
    const LaneLayout* layout_ = nullptr;
    double contentWidth_ = 0;
    LaneClipIndex index_;
    std::unique_ptr<ClipPainter> clipPainter_;
    RowPainter textLanePainter_;
    WaveformPeakCache peaks_;
    int clipsDrawnWithoutMedia_ = 0; // in the paint under way
    LaneGestureRule gestures_;
    QRect playheadRect_;
    bool wheelZooming_ = false;
    double wheelMagnification_ = 1;
    QTimer wheelZoomEnd_;
    QCursor toolCursor_;
    std::optional<double> snapGuideX_; // content x of the snap guide last drawn
    bool nativeZooming_ = false;
    double nativeMagnification_ = 1;
    LaneEditing* editing_ = nullptr; // a child of this view
    bool watchingEscape_ = false;
};

} // namespace cutova
