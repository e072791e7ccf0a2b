// The editing gestures of the lane area, plugged into the lane view's one gesture rule and drawn
// in its overlay layer: the clip drag (ClipDragTool), the transition badges and their duration
// handles (TransitionHandleTool), the marquee (MarqueeTool), the drops (LaneDrops), and the drag
// ghosts. It also watches the viewport's pointer for the badges' hover and for a gesture whose
// release was lost (a move arriving with the button up cancels it, so no drag field stays set).
// A clip drag step repaints only what moved: the dragged clips where they were and are, the
// ghost, and the snap guide's columns, gathered once per turn of the event loop however many drag
// fields the step changed. Built and owned by the lane view; main thread.
#pragma once

#include "timeline/frame/MarqueeTool.h"
#include "timeline/frame/TransitionIndicator.h"
#include "timeline/lanes/ClipDragTool.h"
#include "timeline/lanes/LaneDrops.h"

#include <QObject>
#include <QRegion>

class QPainter;

namespace cutova {

class AppState;
class TimeScale;
class TimelineViewModel;
class TrackLanesView;

class LaneEditing : public QObject {
    Q_OBJECT
  public:
    // Priorities in the lane view's gesture rule: the badges' handles over everything on a clip,
    // the clip drag just above the plain clip selection, the marquee below all.
    static constexpr int transitionPriority = 40;
    static constexpr int clipDragPriority = 1;
    static constexpr int marqueePriority = -100;

    LaneEditing(TrackLanesView& view, AppState& appState, TimelineViewModel& viewModel, TimeScale& scale);

    LaneDrops& drops() { return *drops_; }
    TransitionHandleTool& transitions() { return *transitions_; }
    MarqueeTool& marquee() { return *marquee_; }

    // Badges and drop highlights per lane, then the ghosts and the marquee.
    void paint(QPainter& painter, const QRect& exposed);

    // The viewport area the clip drag and the snap guide cover now (view coordinates).
    QRegion dragFootprint() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void dragFieldChanged();
    void repaintDragFootprint();

    TrackLanesView& view_;
    AppState& appState_;
    TimelineViewModel& viewModel_;
    TimeScale& scale_;
    TransitionHandleTool* transitions_ = nullptr; // owned by the gesture rule
    MarqueeTool* marquee_ = nullptr;              // owned by the gesture rule
    LaneDrops* drops_ = nullptr;                  // a child of the view
    QRegion lastDragFootprint_;
    bool footprintPending_ = false;
};

} // namespace cutova
