// Marquee selection on the free lane area. A press that no other lane tool takes is a click until
// it travels 4 px; released before that, it clears the selection and moves the playhead to the
// release point. Past 4 px it becomes a marquee for the rest of the drag, spanned from the press
// point: on every move the clips and text overlays it overlaps (touching edges do not count)
// become the selection, added to the selection of the moment it began when Ctrl was held then.
// Only what the user can edit is selected: clips of locked tracks and locked or hidden overlays
// stay out, so a following Delete or Cut cannot reach them. The engine holds the rectangle
// (`isMarqueeActive`, `marqueeOrigin`, `marqueeEnd`); `paintMarquee` draws it. Main thread.
#pragma once

#include "foundation/Uuid.h"
#include "timeline/HitTesting.h"
#include "timeline/lanes/LaneGesture.h"

#include <QRect>

class QPainter;

namespace cutova {

class AppState;
class TimeScale;
class TimelineViewModel;

class MarqueeTool : public LaneTool {
  public:
    static constexpr double marqueeThreshold = 4;

    MarqueeTool(AppState& appState, TimelineViewModel& viewModel, const TimeScale& scale);

    std::optional<double> claim(const LaneHit& press) override;
    void clickReleased(const LaneHit& press, const LaneHit& release) override;
    void dragStarted(const LaneHit& press, const LaneHit& now) override;
    void dragMoved(const LaneHit& press, const LaneHit& now) override;
    void dragEnded(const LaneHit& press, const LaneHit& now) override;
    void cancelled() override;

    bool isExtending() const { return extending_; }

  private:
    void selectHits();
    void finish();

    AppState& appState_;
    TimelineViewModel& viewModel_;
    const TimeScale& scale_;
    bool active_ = false;
    bool extending_ = false;
    UuidSet keptClipIDs_;
    UuidSet keptTextOverlayIDs_;
    UuidSet clipsBefore_, textOverlaysBefore_; // the selection a cancel puts back
};

// The hits the user may edit: clips on unlocked tracks, overlays neither locked nor hidden (by
// their own flag or their track's).
MarqueeHits editableHits(const Timeline& timeline, MarqueeHits hits);

// The dashed rectangle of a running marquee, at least 1 px wide and high; `laneToView` is the
// offset from lane coordinates to the painted view's.
void paintMarquee(QPainter& painter, const TimelineViewModel& viewModel, QPointF laneToView);

} // namespace cutova
