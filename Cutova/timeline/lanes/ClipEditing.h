// Editing clips where they lie on the lanes: the clip drawing (ClipViewPainter) and the tools of
// the lane view's one gesture rule that act on a clip: trim handles with the main track's ripple
// preview, the razor, and the three keyframe editors drawn on a clip (the effect keyframe band,
// the volume line and the speed curve) with their double clicks, easing menus and Delete key.
//
// The drawing and the tools share one ClipEditState: the gesture in progress, the hovered clip and
// the selected keyframe of each editor. Nothing of the project lives here; every change is one
// engine operation, so a trim is one "Trim Clip" step at its release and a keyframe drag one step
// at its first move and one composition rebuild at its end.
//
// `ClipEditor::install` fills a lane view: it replaces the view's clip painter and adds the
// tools. Owned by the lane view (a child object); main thread only.
#pragma once

#include "foundation/Uuid.h"
#include "timeline/frame/TimeScale.h"
#include "timeline/lanes/ClipGeometry.h"
#include "timeline/lanes/LaneGesture.h"

#include <QObject>
#include <QRectF>

#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace cutova {

class AppState;
class TimelineViewModel;
class TrackLanesView;

// The rectangles of one clip's layers, in the lane view's coordinates.
struct ClipFrames {
    QRectF clip;     // the whole clip: its lane's height, at its drawn width
    QRectF body;     // inset 2 px at top and bottom
    double strip = 0; // height of the audio strip under a video clip's filmstrip (0 on audio lanes)
    QRectF volume;   // the volume line's frame: the strip on a video lane, the body on an audio lane
    QRectF band;     // the effect keyframe band: 14 px at the bottom, above the strip
    QRectF speed;    // the speed curve: the body
};
ClipFrames clipFrames(const Clip& clip, TrackType lane, const QRectF& clipRect, double laneHeight);

// A selected keyframe belongs to one clip; the selection of another clip's editor is stale.
struct KeyframeSelection {
    Uuid clipID;
    Uuid keyframeID;
};

struct ClipEditState {
    std::optional<Uuid> hoveredClipID;
    std::optional<Uuid> razorClipID; // the razor line's clip and its content x
    double razorX = 0;

    // The trim in progress (none: no trim).
    std::optional<Uuid> trimClipID;
    std::optional<ClipTrimEdge> trimEdge;
    double trimDelta = 0;
    TrimBounds trimBounds;
    double lastTrimPreviewTime = 0;
    double lastTrimPreviewDelta = 0;

    // The volume line.
    std::optional<Uuid> draggingVolumeClipID; // the flat line is being dragged
    std::optional<KeyframeSelection> draggingVolumeKeyframe;
    std::optional<KeyframeSelection> selectedVolumeKeyframe;
    // The speed curve.
    std::optional<KeyframeSelection> draggingSpeedKeyframe;
    std::optional<KeyframeSelection> selectedSpeedKeyframe;
    // The effect keyframe band.
    std::optional<KeyframeSelection> draggingPropertyKeyframe;
    std::optional<KeyframeSelection> selectedPropertyKeyframe;

    bool isTrimming(const Uuid& clipID) const { return trimClipID == clipID && trimEdge.has_value(); }
};

class ClipEditor : public QObject {
    Q_OBJECT
  public:
    // Replaces the lane view's clip painter and adds the clip tools to its gesture rule.
    static ClipEditor* install(TrackLanesView& lanes, const TimeScale& scale, AppState& appState,
                               TimelineViewModel& viewModel);

    const ClipEditState& state() const { return state_; }
    ClipEditState& state() { return state_; }
    // The clock that throttles trim preview frames, seconds on any monotonic scale (tests set it).
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
    double now() const { return clock_(); }

    // The clip under a lane point with its track and drawn rectangle (view coordinates), for the
    // tools' hit tests: none off the clip lanes.
    struct ClipAt {
        const Clip* clip = nullptr;
        TrackType lane = TrackType::video;
        Uuid trackID;
        ClipFrames frames;
    };
    std::optional<ClipAt> clipAt(const LaneHit& hit, const Uuid& clipID) const;
    std::optional<ClipAt> clipUnder(const LaneHit& hit) const;
    // The clips of the hit's lane whose edges lie within `reach` px of the point's x.
    std::vector<ClipAt> clipsNear(const LaneHit& hit, double reach) const;
    double zoom() const { return scale_.zoom(); }

    // The context menus of the keyframe editors, built from the current state (not shown).
    QMenu* volumeMenu(const Uuid& clipID, QWidget* parent);
    QMenu* speedMenu(const Uuid& clipID, QWidget* parent);
    QMenu* propertyMenu(const Uuid& clipID, QWidget* parent);

    // Deletes the selected keyframe of an editor when its clip is selected and the key went to no
    // text field: true when one was deleted. A stale selection is dropped without an edit.
    bool deleteSelectedKeyframe(QObject* keyTarget);

    TrackLanesView& lanes() { return lanes_; }
    AppState& appState() { return appState_; }
    TimelineViewModel& viewModel() { return viewModel_; }
    void repaint();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    ClipEditor(TrackLanesView& lanes, const TimeScale& scale, AppState& appState, TimelineViewModel& viewModel);
    std::optional<ClipAt> clipAtIndex(const LaneRow& row, int index) const;

    TrackLanesView& lanes_;
    const TimeScale& scale_;
    AppState& appState_;
    TimelineViewModel& viewModel_;
    ClipEditState state_;
    std::function<double()> clock_;
};

} // namespace cutova
