// The editor's timeline panel: the toolbar on top, then the header column beside the pinned
// ruler and the lane area. It owns what its children share: the TimeScale (effective zoom and
// horizontal scroll), the LaneLayout (rows and heights for lanes and headers alike), the pinch
// state (committed-zoom mirror `baseZoom`, live factor, whether a pinch runs), the ruler scrub's
// throttle, the media-drag hover flag and the track-reorder state. It keeps the engine told of
// the visible lane area (available width, scroll offset, visible width) and computes the split
// availability for the toolbar. It edits nothing itself: every change goes through the engine
// or the app state. Built by the editor window; main thread only.
#pragma once

#include "timeline/frame/LaneLayout.h"
#include "timeline/frame/TimeScale.h"
#include "timeline/frame/TimelineFrameMath.h"

#include <QWidget>

#include <optional>

namespace cutova {

class AppState;
class ClipContextMenuController;
class MarkersOverlay;
class TimeRulerView;
class TimelineToolbarView;
class TimelineViewModel;
class TrackHeaderColumn;
class TrackLanesView;

class TimelineView : public QWidget {
    Q_OBJECT
  public:
    TimelineView(TimelineViewModel& viewModel, AppState& appState, QWidget* parent = nullptr);
    ~TimelineView() override;

    TimelineToolbarView* toolbar() const { return toolbar_; }
    TrackHeaderColumn* headerColumn() const { return headers_; }
    TimeRulerView* ruler() const { return ruler_; }
    TrackLanesView* lanes() const { return lanes_; }
    ClipContextMenuController* clipMenus() const { return clipMenus_; }
    MarkersOverlay* markers() const { return markers_; }
    const TimeScale& scale() const { return scale_; }
    const LaneLayout& laneLayout() const { return layout_; }

    double effectiveZoom() const { return scale_.zoom(); }
    double baseZoom() const { return baseZoom_; }
    bool isMagnifying() const { return isMagnifying_; }
    double zoomGestureScale() const { return zoomGestureScale_; }
    bool isHoveringContent() const { return isHoveringContent_; }
    bool canSplit() const { return canSplit_; }

    // A media drag over the empty area below the lanes (opens the matching drop zone).
    void setMediaDragHover(bool hovering);
    void setTrackReorder(TrackReorderState reorder);
    // The scrub throttle's clock, seconds on any monotonic scale (tests drive it).
    void setScrubClock(ScrubThrottle::Clock clock);

    // The zoom gesture's one path: Ctrl + wheel and the touchpad's pinch both come here.
    void beginZoomGesture(double anchorViewX);
    void updateZoomGesture(double magnification);
    void endZoomGesture(double magnification);
    // The ruler scrub, at a content x.
    void scrubTo(double contentX);
    void endScrub(double contentX);

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void relayout();
    void updateContentWidth();
    void applyEffectiveZoom(double anchorViewX);
    void zoomLevelChanged();
    void updateCursor();
    void updateCanSplit();
    void reportVisibleArea();
    void reportAvailableWidth();

    TimelineViewModel& viewModel_;
    AppState& appState_;
    TimeScale scale_;
    LaneLayout layout_;
    TimelineToolbarView* toolbar_ = nullptr;
    TrackHeaderColumn* headers_ = nullptr;
    TimeRulerView* ruler_ = nullptr;
    TrackLanesView* lanes_ = nullptr;
    QWidget* body_ = nullptr;
    ClipContextMenuController* clipMenus_ = nullptr;
    MarkersOverlay* markers_ = nullptr;

    double baseZoom_ = 1.0;
    bool isMagnifying_ = false;
    double zoomGestureScale_ = 1.0;
    double gestureAnchorX_ = 0;
    std::optional<double> pendingAnchorX_;
    bool isHoveringTimeline_ = false;
    bool isHoveringContent_ = false;
    TrackReorderState reorder_;
    ScrubThrottle scrubThrottle_;
    std::optional<double> lastAppliedScrubX_;
    bool canSplit_ = false;
};

} // namespace cutova
