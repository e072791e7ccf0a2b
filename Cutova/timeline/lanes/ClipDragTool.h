// The clip drag of the lanes: with the select tool, a press on a clip that travels 10 px moves
// the clip. While the pointer moves only the engine's drag fields change (offset, snapped through
// the engine; pointer y; the other lane of the clip's kind under the pointer, or the new-track
// zone below the last lane of its kind); the lanes, the ghost and the snap guide draw from them.
// The release decides from the pointer alone and commits exactly one engine move, its own undo
// step: to another track, to a new track, the selection by the same time on its lanes ("Move
// Items"), or the clip alone ("Move Clip"). Release, Escape, focus loss and a lost release all
// return every drag field to idle. A press released within 10 px selects the clip's group (Ctrl
// or Shift toggles it). Main thread.
#pragma once

#include "model/Track.h"
#include "timeline/lanes/LaneGesture.h"

namespace cutova {

class AppState;
class TimeScale;
class TimelineViewModel;

class ClipDragTool : public LaneTool {
  public:
    static constexpr double dragThreshold = 10;

    ClipDragTool(AppState& appState, TimelineViewModel& viewModel, const TimeScale& scale);

    std::optional<double> claim(const LaneHit& press) override;
    void clicked(const LaneHit& press) override;
    void dragStarted(const LaneHit& press, const LaneHit& now) override;
    void dragMoved(const LaneHit& press, const LaneHit& now) override;
    void dragEnded(const LaneHit& press, const LaneHit& now) override;
    void cancelled() override;

  private:
    struct Dragged {
        Uuid clipID;
        Uuid trackID;
        TrackType kind = TrackType::video;
        double start = 0;    // the clip's start when the drag began, seconds
        double duration = 0; // its timeline duration
    };
    // The start the pointer proposes, snapped when the engine finds a candidate (which also sets
    // or clears the snap guide); none when the snap found nothing.
    double proposedStart(double translation, std::optional<double>& snapped) const;
    bool overOwnLane(double y) const;
    void reset();

    AppState& appState_;
    TimelineViewModel& viewModel_;
    const TimeScale& scale_;
    std::optional<Dragged> dragged_;
};

} // namespace cutova
