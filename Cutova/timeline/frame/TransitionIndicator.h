// The transition badges of the video and audio lanes and their duration handles. A badge shows a
// clip's in-transition centred on the cut with the clip before it (start order; the first clip
// of a lane shows none): as wide as the transition lasts (at least 20 px), with the type's symbol
// and, above 40 px, its length ("1.0s"). A click selects the transition. While a badge is hovered
// or selected or resized it shows a handle at each end; dragging one 10 px or more changes the
// duration live by twice the pointer's travel in time (the badge stays centred on the cut, so
// the dragged edge follows the pointer), from 0.1 s up to the longest transition the two clips'
// media allow (at most 3 s). A drag is one "Adjust Transition" undo step, recorded at its first
// change, and one composition rebuild, at its end. Main thread.
#pragma once

#include "model/Track.h"
#include "timeline/lanes/LaneClipIndex.h"
#include "timeline/lanes/LaneGesture.h"

#include <QRectF>

#include <vector>

class QPainter;

namespace cutova {

class AppState;
class TimeScale;
class TimelineViewModel;

struct TransitionBadge {
    Uuid clipID; // the clip holding the transition
    TransitionType type = TransitionType::crossDissolve;
    double duration = 0;
    double x = 0;     // leading edge, content x
    double width = 0; // max(duration in px, 20)
};

inline constexpr double transitionHandleWidth = 6;
inline constexpr double transitionMinBadgeWidth = 20;

// The badges of a track at the zoom, in start order. `sorted` (the lane index's entries of the
// track, by start) saves the sort when given.
std::vector<TransitionBadge> transitionBadges(const Track& track, double zoom,
                                              const std::vector<LaneClipIndex::Entry>* sorted = nullptr);
// The same badges, those that may reach into content x [fromX, toX] (a few more at most): the
// lane's index finds the cuts near that window, so a paint costs the badges in view, not the
// transitions of the track.
std::vector<TransitionBadge> transitionBadgesNear(const Track& track, double zoom, const LaneClipIndex& index,
                                                  double fromX, double toX);

class TransitionHandleTool : public LaneTool {
  public:
    enum class Part { body, leadingHandle, trailingHandle };

    TransitionHandleTool(AppState& appState, TimelineViewModel& viewModel, const TimeScale& scale,
                         const LaneClipIndex* index = nullptr);

    // The badge and the part of it under a point of a clip lane (handle hit areas reach 4 px
    // past the handle on every side).
    std::optional<std::pair<TransitionBadge, Part>> hitTest(const LaneHit& hit) const;

    std::optional<double> claim(const LaneHit& press) override;
    void clicked(const LaneHit& press) override;
    void dragStarted(const LaneHit& press, const LaneHit& now) override;
    void dragMoved(const LaneHit& press, const LaneHit& now) override;
    void dragEnded(const LaneHit& press, const LaneHit& now) override;
    void cancelled() override;
    std::optional<QCursor> hoverCursor(const LaneHit& hover) const override;

    // The pointer moved without a gesture: true when the hovered badge changed.
    bool hover(const LaneHit& hit);
    void clearHover() { hovered_.reset(); }
    const std::optional<Uuid>& hoveredClipID() const { return hovered_; }
    const std::optional<Uuid>& draggedClipID() const { return dragClipID_; }
    double dragStartDuration() const { return dragStartDuration_; }

  private:
    void select(const Uuid& clipID);
    void reset();

    AppState& appState_;
    TimelineViewModel& viewModel_;
    const TimeScale& scale_;
    const LaneClipIndex* index_;
    std::optional<Uuid> hovered_;
    // The press's badge and part, between claim and the gesture's end.
    std::optional<Uuid> pressClipID_;
    Part pressPart_ = Part::body;
    std::optional<Uuid> dragClipID_; // a handle drag under way
    double dragStartDuration_ = 0;
    double maxDuration_ = 3;
};

// Draws the badges of one clip lane whose top in view coordinates is `laneTop`.
void paintTransitionBadges(QPainter& painter, const std::vector<TransitionBadge>& badges, double scrollX,
                           double laneTop, double laneHeight, const QRect& exposed,
                           const std::optional<Uuid>& selectedClipID, const TransitionHandleTool& tool);

} // namespace cutova
