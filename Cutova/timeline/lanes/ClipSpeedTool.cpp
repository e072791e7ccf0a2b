// The speed curve of a clip: its nodes and their drags.
#include "timeline/lanes/ClipEditingTools.h"

#include "design/PlainButton.h"
#include "state/AppState.h"
#include "timeline/ClipLookup.h"
#include "timeline/ClipMediaMapping.h"
#include "timeline/TimelineViewModel.h"
#include "timeline/lanes/AdjustmentLayerBlocks.h"
#include "timeline/lanes/ClipViewPainter.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

using namespace clipedit;

// --- the speed curve

class SpeedTool : public LaneTool {
  public:
    explicit SpeedTool(ClipEditor& editor) : editor_(editor) {}

    // The gate for presses, hovers, double clicks and menus: it yields the clip only while the
    // razor is off and the point lies in the speed frame of a video clip that has speed keyframes
    // and shows its detail.
    std::optional<ClipEditor::ClipAt> overlayAt(const LaneHit& hit) const {
        if (razorActive(editor_.appState()) || !hit.clipID) return std::nullopt;
        auto at = editor_.clipAt(hit, *hit.clipID);
        if (!at || at->lane != TrackType::video || !at->clip->hasSpeedKeyframes() || !clipShowsDetail(editor_, *at->clip) ||
            !at->frames.speed.contains(hit.viewPos))
            return std::nullopt;
        return at;
    }
    // Looks for the node in the same frame the curve is laid out in: time runs across the width,
    // speedY gives the height. The keys are put in time order first, and the reach of a node
    // depends on how wide the frame is. The result is a copy of the keyframe.
    std::optional<SpeedKeyframe> nodeAt(const ClipEditor::ClipAt& at, QPointF p) const {
        const QRectF& frame = at.frames.speed;
        return nodeNearPoint(keysByTime(at.clip->speedKeyframes), at.clip->mediaDuration, frame, p,
                        speedNodeHitRadius(frame.width()),
                        [&](const SpeedKeyframe& k) { return speedY(k.speed, frame.height()); });
    }

    // Remembers the clip and node under the press, which clicked and dragStarted later read. A
    // press on the curve but off its nodes is declined.
    std::optional<double> claim(const LaneHit& press) override {
        const auto at = overlayAt(press);
        if (!at) return std::nullopt;
        node_ = nodeAt(*at, press.viewPos);
        if (!node_) return std::nullopt;
        clipID_ = at->clip->id;
        return 2.0;
    }
    std::optional<QCursor> hoverCursor(const LaneHit& hover) const override {
        const auto at = overlayAt(hover);
        if (at && nodeAt(*at, hover.viewPos)) return QCursor(Qt::OpenHandCursor);
        return std::nullopt;
    }
    // Reads node_ without a check, so it may run only after claim has accepted the press.
    void clicked(const LaneHit&) override {
        editor_.state().selectedSpeedKeyframe = KeyframeSelection{clipID_, node_->id};
        editor_.appState().selectClip(clipID_);
        editor_.repaint();
    }
    void dragStarted(const LaneHit& press, const LaneHit&) override {
        // The clip's length follows its speeds, so the frame the node is drawn in changes width
        // as the node moves: the pointer's travel is measured in the frame as it stood at the press.
        const auto at = editor_.clipAt(press, clipID_);
        // If the clip can no longer be found the width is 0, and dragMoved then moves nothing.
        pressWidth_ = at ? at->frames.speed.width() : 0;
        auto& s = editor_.state();
        s.draggingSpeedKeyframe = KeyframeSelection{clipID_, node_->id};
        s.selectedSpeedKeyframe = KeyframeSelection{clipID_, node_->id};
        editor_.appState().selectClip(clipID_);
        editor_.viewModel().beginSpeedKeyframeDrag(clipID_);
        // The time and speed are those at the press, so each move is worked out from the start and
        // rounding does not pile up. No axis is locked yet.
        drag_ = NodeDrag{clipID_, node_->id, node_->time, node_->speed, std::nullopt};
    }
    void dragMoved(const LaneHit& press, const LaneHit& now) override {
        if (!drag_) return;
        // The clip is looked up again on each move because its length and frame may have changed
        // since the last one.
        const auto at = editor_.clipAt(now, drag_->clipID);
        if (!at || !(at->clip->mediaDuration > 0)) return;
        const QRectF& frame = at->frames.speed;
        // The axis is chosen while Shift is down and, once set, is kept for the rest of the drag,
        // even after Shift is let go.
        if ((now.modifiers & Qt::ShiftModifier) && !drag_->axis)
            drag_->axis = lockedAxis(now.viewPos.x() - press.viewPos.x(), now.viewPos.y() - press.viewPos.y());
        if (!(pressWidth_ > 0)) return;
        // Time is relative to the press: with a frame 200 px wide at the press and 10 s of media,
        // 50 px to the right adds 2.5 s to the start time.
        double t = drag_->startTime + (now.viewPos.x() - press.viewPos.x()) / pressWidth_ * at->clip->mediaDuration;
        // Speed is absolute, unlike time: it is read from the pointer's height in the present
        // frame.
        double s = speedAtY(now.viewPos.y() - frame.top(), frame.height());
        if (drag_->axis == DragAxis::time) s = drag_->startValue;
        if (drag_->axis == DragAxis::value) t = drag_->startTime;
        editor_.viewModel().moveSpeedKeyframe(drag_->clipID, drag_->keyframeID, t, s);
        editor_.repaint();
    }
    void dragEnded(const LaneHit&, const LaneHit&) override { endDrag(false); }
    void cancelled() override { endDrag(true); }

    // On a node this only selects it; elsewhere on the curve it adds a node at the point. It
    // returns true for every hit on the overlay, also when the media has no length and nothing is
    // added.
    bool doubleClicked(const LaneHit& hit) override {
        const auto at = overlayAt(hit);
        if (!at) return false;
        if (const auto node = nodeAt(*at, hit.viewPos)) { // a node keeps its selection
            editor_.state().selectedSpeedKeyframe = KeyframeSelection{at->clip->id, node->id};
            editor_.repaint();
            return true;
        }
        const QRectF& frame = at->frames.speed;
        // A point 75 px into a 300 px frame of 12 s media gives 3 s. The width cannot be 0 here,
        // since overlayAt found the point inside the frame.
        if (at->clip->mediaDuration > 0)
            editor_.viewModel().addSpeedKeyframe(at->clip->id, true,
                                                 (hit.viewPos.x() - frame.left()) / frame.width() *
                                                     at->clip->mediaDuration,
                                                 speedAtY(hit.viewPos.y() - frame.top(), frame.height()));
        return true;
    }
    bool contextMenuRequested(const LaneHit& hit, const QPoint& globalPos) override {
        const auto at = overlayAt(hit);
        if (!at) return false;
        QMenu* menu = editor_.speedMenu(at->clip->id, &editor_.lanes());
        // popup returns at once, while the menu is still open, so the menu has to delete itself
        // when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(globalPos);
        return true;
    }

  private:
    // Ends the drag: a release keeps what it changed, a cancel puts it back.
    void endDrag(bool cancel) {
        // Read before drag_ is reset, so that the view model's live drag is ended only if one was
        // begun. The node's selection is left as it is.
        const bool wasDragging = drag_.has_value();
        editor_.state().draggingSpeedKeyframe.reset();
        drag_.reset();
        if (wasDragging) cancel ? editor_.viewModel().cancelLiveDrag() : editor_.viewModel().endLiveDrag();
        editor_.repaint();
    }

    ClipEditor& editor_;
    Uuid clipID_;
    // A copy taken by claim, so its time and speed stay those of the press while the clip itself
    // changes.
    std::optional<SpeedKeyframe> node_;
    double pressWidth_ = 0; // the speed frame's width when the drag began
    std::optional<NodeDrag> drag_;
};

} // namespace

// The tool holds a reference to the editor, which must outlive it.
std::unique_ptr<LaneTool> makeSpeedTool(ClipEditor& editor) { return std::make_unique<SpeedTool>(editor); }

} // namespace cutova
