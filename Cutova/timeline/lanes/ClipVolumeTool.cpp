// The volume line of an audio clip: its nodes and the line between them.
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

// --- the volume line

class VolumeTool : public LaneTool {
  public:
    // With nodes true the tool answers presses and hovers on volume nodes only; with false it
    // takes the flat line of clips without nodes, and it alone handles double-clicks and context
    // menus.
    VolumeTool(ClipEditor& editor, bool nodes) : editor_(editor), nodes_(nodes) {}

    // What a press landed on. claim stores it in target_, and the click and drag handlers work
    // from it until endDrag clears it or the next claim replaces it.
    struct Target {
        ClipEditor::ClipAt at;
        std::optional<VolumeKeyframe> node; // a node press; none: the flat line
    };

    // Shared by claim and hoverCursor, so the cursor changes exactly where a press would be taken.
    // The razor, a clip without audio content or shown detail, and a duration that is not above
    // zero (NaN included) give no target.
    std::optional<Target> targetAt(const LaneHit& hit) const {
        if (razorActive(editor_.appState()) || !hit.clipID) return std::nullopt;
        const auto at = editor_.clipAt(hit, *hit.clipID);
        if (!at || !hasAudioContent(*at->clip, at->lane) || !clipShowsDetail(editor_, *at->clip)) return std::nullopt;
        const Clip& clip = *at->clip;
        const QRectF& frame = at->frames.volume;
        if (!(clip.mediaDuration > 0)) return std::nullopt;
        const QPointF p = hit.viewPos;
        // Once a clip has keyframes only its nodes can be grabbed; a press on the line between
        // them gives no target. The flat line is a target only while there are none.
        if (clip.hasVolumeKeyframes()) {
            const auto node = nodeNearPoint(keysByTime(clip.volumeKeyframes), clip.mediaDuration, frame, p,
                                       volumeNodeHitRadius(frame.width()),
                                       [&](const VolumeKeyframe& k) { return volumeY(k.volume, frame.height()); });
            if (!node) return std::nullopt;
            return Target{*at, node};
        }
        if (p.x() < frame.left() || p.x() > frame.right()) return std::nullopt;
        // The line is grabbed strictly within the hit radius above or below its drawn height; a
        // press exactly at the radius misses.
        if (std::abs(p.y() - (frame.top() + volumeY(clip.volume, frame.height()))) >= kVolumeLineHitRadius)
            return std::nullopt;
        return Target{*at, std::nullopt};
    }

    // Node presses return a higher number than line presses. A target of the other sort is
    // refused, which splits presses between the two variants of the tool.
    std::optional<double> claim(const LaneHit& press) override {
        target_ = targetAt(press);
        if (!target_ || target_->node.has_value() != nodes_) return std::nullopt;
        return nodes_ ? 2.0 : 1.0;
    }
    std::optional<QCursor> hoverCursor(const LaneHit& hover) const override {
        const auto target = targetAt(hover);
        if (!target || target->node.has_value() != nodes_) return std::nullopt;
        return QCursor(nodes_ ? Qt::OpenHandCursor : Qt::SizeVerCursor);
    }

    void clicked(const LaneHit& press) override {
        if (!target_) return;
        const Uuid clipID = target_->at.clip->id;
        if (target_->node) { // the node is selected with its clip; the click goes no further
            editor_.state().selectedVolumeKeyframe = KeyframeSelection{clipID, target_->node->id};
            editor_.appState().selectClip(clipID);
        } else { // the band is the clip's own surface: a click there selects as on the clip
            // Ctrl or Shift extends the selection instead of replacing it.
            const bool extend = (press.modifiers & (Qt::ControlModifier | Qt::ShiftModifier)) != 0;
            editor_.appState().selectClipGroup(clipID, extend);
        }
        editor_.repaint();
    }

    // Only a node drag begins here. The flat line waits in dragMoved until the pointer has really
    // moved, so a slightly shaky click does not start a volume change.
    void dragStarted(const LaneHit& press, const LaneHit&) override {
        if (!target_ || !target_->node) return;
        auto& s = editor_.state();
        const Uuid clipID = target_->at.clip->id;
        const VolumeKeyframe& k = *target_->node;
        s.draggingVolumeKeyframe = KeyframeSelection{clipID, k.id};
        s.selectedVolumeKeyframe = KeyframeSelection{clipID, k.id};
        editor_.appState().selectClip(clipID);
        editor_.viewModel().beginVolumeKeyframeDrag(clipID);
        // The starting time and value are kept so that an axis lock can hold one of them still.
        drag_ = NodeDrag{clipID, k.id, k.time, k.volume, std::nullopt};
        (void)press;
    }

    void dragMoved(const LaneHit& press, const LaneHit& now) override {
        if (!target_) return;
        // The clip is looked up again on every move because the live edits change it; a move that
        // finds no clip is ignored.
        const auto at = editor_.clipAt(now, target_->at.clip->id);
        if (!at) return;
        const QRectF& frame = at->frames.volume;
        const double duration = at->clip->mediaDuration;
        const QPointF p = now.viewPos;
        if (!target_->node) { // the flat line: taken once the pointer is 3 px from where it began
            auto& s = editor_.state();
            // draggingVolumeClipID marks the change as begun, so beginVolumeChange runs once per
            // drag. A move of (2, 2) is 2.8 px and is ignored; (3, 1) is 3.2 px and starts it.
            // After that the distance no longer matters, and the pointer may return to its start.
            if (s.draggingVolumeClipID != at->clip->id) {
                const QPointF d = now.viewPos - press.viewPos;
                if (std::hypot(d.x(), d.y()) <= 3) return;
                s.draggingVolumeClipID = at->clip->id;
                editor_.viewModel().beginVolumeChange(at->clip->id);
            }
            editor_.viewModel().setClipVolumeLive(at->clip->id, volumeAtY(p.y() - frame.top(), frame.height()));
            editor_.repaint();
            return;
        }
        if (!drag_) return;
        // The axis is chosen from the movement since the press, at the first move with Shift held.
        // Nothing clears it before the drag ends, so letting go of Shift does not free the node.
        if ((now.modifiers & Qt::ShiftModifier) && !drag_->axis)
            drag_->axis = lockedAxis(now.viewPos.x() - press.viewPos.x(), now.viewPos.y() - press.viewPos.y());
        // The position across the frame is scaled to the media duration: with left 100, width 200
        // and duration 10, a pointer at x 150 gives 2.5.
        double t = (p.x() - frame.left()) / frame.width() * duration;
        double v = volumeAtY(p.y() - frame.top(), frame.height());
        // A lock on time holds the volume at its starting value, and a lock on value holds the
        // time.
        if (drag_->axis == DragAxis::time) v = drag_->startValue;
        if (drag_->axis == DragAxis::value) t = drag_->startTime;
        editor_.viewModel().moveVolumeKeyframe(drag_->clipID, drag_->keyframeID, t, v);
        editor_.repaint();
    }

    void dragEnded(const LaneHit&, const LaneHit&) override { endDrag(false); }
    void cancelled() override { endDrag(true); }

    // Adds a node at the pointer. On a clip without keyframes the double-click must hit the flat
    // line and starts the automation; otherwise it may fall anywhere in the volume frame.
    bool doubleClicked(const LaneHit& hit) override {
        if (nodes_ || razorActive(editor_.appState()) || !hit.clipID) return false;
        const auto at = editor_.clipAt(hit, *hit.clipID);
        if (!at || !hasAudioContent(*at->clip, at->lane) || !clipShowsDetail(editor_, *at->clip)) return false;
        const Clip& clip = *at->clip;
        const QRectF& frame = at->frames.volume;
        // The frame is widened up and down by the hit radius so that a flat line drawn at its very
        // edge can still be hit from just outside.
        if (!frame.adjusted(0, -kVolumeLineHitRadius, 0, kVolumeLineHitRadius).contains(hit.viewPos) ||
            !(clip.mediaDuration > 0))
            return false;
        const QPointF p = hit.viewPos;
        const double t = (p.x() - frame.left()) / frame.width() * clip.mediaDuration;
        const double v = volumeAtY(p.y() - frame.top(), frame.height());
        std::optional<Uuid> added;
        if (!clip.hasVolumeKeyframes()) {
            if (std::abs(p.y() - (frame.top() + volumeY(clip.volume, frame.height()))) >= kVolumeLineHitRadius)
                return false;
            added = editor_.viewModel().addVolumeAutomation(clip.id, t, v);
        } else {
            if (!frame.contains(p)) return false;
            const bool nearNode =
                nodeNearPoint(keysByTime(clip.volumeKeyframes), clip.mediaDuration, frame, p,
                         volumeNodeHitRadius(frame.width()),
                         [&](const VolumeKeyframe& k) { return volumeY(k.volume, frame.height()); })
                    .has_value();
            // Close to an existing node nothing is added, but the double-click still counts as
            // handled.
            if (!nearNode) added = editor_.viewModel().addVolumeKeyframe(clip.id, true, t, v);
        }
        if (added) {
            const Uuid clipID = clip.id; // the clip reference dies with the edit
            editor_.state().selectedVolumeKeyframe = KeyframeSelection{clipID, *added};
            editor_.appState().selectClip(clipID);
        }
        editor_.repaint();
        return true;
    }

    // Offered only on clips that already have keyframes, and only inside the volume frame itself,
    // without the extra margin a double-click gets.
    bool contextMenuRequested(const LaneHit& hit, const QPoint& globalPos) override {
        if (nodes_ || razorActive(editor_.appState()) || !hit.clipID) return false;
        const auto at = editor_.clipAt(hit, *hit.clipID);
        if (!at || !hasAudioContent(*at->clip, at->lane) || !at->clip->hasVolumeKeyframes() ||
            !at->frames.volume.contains(hit.viewPos))
            return false;
        QMenu* menu = editor_.volumeMenu(at->clip->id, &editor_.lanes());
        // popup returns at once and the menu outlives this call, so it has to delete itself when
        // it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(globalPos);
        return true;
    }

  private:
    // Ends the drag: a release keeps what it changed, a cancel puts it back.
    void endDrag(bool cancel) {
        auto& s = editor_.state();
        // Read before the resets below, which erase the evidence. A flat-line press that never
        // passed 3 px began no live drag, so there is none to end or cancel.
        const bool wasDragging = s.draggingVolumeClipID.has_value() || drag_.has_value();
        s.draggingVolumeClipID.reset();
        s.draggingVolumeKeyframe.reset();
        drag_.reset();
        target_.reset();
        if (wasDragging) cancel ? editor_.viewModel().cancelLiveDrag() : editor_.viewModel().endLiveDrag();
        editor_.repaint();
    }

    ClipEditor& editor_;
    bool nodes_;
    std::optional<Target> target_;
    std::optional<NodeDrag> drag_;
};

} // namespace

// The flag chooses the variant: true for the nodes, false for the flat line together with
// double-clicks and the context menu.
std::unique_ptr<LaneTool> makeVolumeTool(ClipEditor& editor, bool nodes) {
    return std::make_unique<VolumeTool>(editor, nodes);
}

} // namespace cutova
