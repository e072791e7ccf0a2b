#include "timeline/lanes/ClipEditing.h"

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

// Priorities in the lane view's gesture rule, front layer first: what is drawn above takes the
// press. Trim handles come before the volume line's band so that an audio clip's edges stay
// trimmable where the band crosses them; the volume nodes, drawn above the handles, come first.
constexpr int kSpeedNodePriority = 60;
constexpr int kPropertyBandPriority = 50;
constexpr int kVolumeNodePriority = 45;
constexpr int kTrimPriority = 40;
constexpr int kVolumeLinePriority = 35;
constexpr int kRazorPriority = 30;
constexpr int kClipBodyPriority = 20;
constexpr int kAdjustmentLayerPriority = 20; // its own lanes: meets no other tool

double editorPx(double seconds, double zoom) {
    return seconds * geometry::pixelsPerSecond(zoom);
}

bool razorActive(AppState& app) {
    return app.currentTool.get() == TimelineTool::razor;
}

bool clipShowsDetail(ClipEditor& editor, const Clip& clip) {
    return !(editor.state().isTrimming(clip.id) && editor.appState().isHighPerformanceTrimEnabled.get());
}

template <class Keyframe> std::vector<Keyframe> keysByTime(std::vector<Keyframe> keys) {
    std::stable_sort(keys.begin(), keys.end(), [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
    return keys;
}

// The keyframe of K whose node lies nearest to the point, nearer than `radius`; ties: the earlier.
template <class Keyframe, class YOf>
std::optional<Keyframe> nodeNearPoint(const std::vector<Keyframe>& sorted, double duration, const QRectF& frame,
                                 QPointF point, double radius, YOf yOf) {
    std::optional<Keyframe> best;
    double bestDistance = radius;
    for (const Keyframe& k : sorted) {
        const double x = duration > 0 ? frame.left() + k.time / duration * frame.width() : frame.left();
        const QPointF d = point - QPointF(x, frame.top() + yOf(k));
        const double distance = std::hypot(d.x(), d.y());
        if (distance < bestDistance) {
            best = k;
            bestDistance = distance;
        }
    }
    return best;
}

// The timeline time at which a media offset of the clip plays.
double clipTimelineTimeOf(const Clip& clip, double mediaOffset) {
    return clip.timelineStart + clip.timelineOffset(mediaOffset);
}

// --- the clip body: hover, and a press on it deselects the volume and speed keyframes

class ClipBodyTool : public LaneTool {
  public:
    explicit ClipBodyTool(ClipEditor& editor) : editor_(editor) {}
    std::optional<double> claim(const LaneHit& press) override {
        auto& s = editor_.state();
        if (press.clipID && (s.selectedVolumeKeyframe || s.selectedSpeedKeyframe)) {
            s.selectedVolumeKeyframe.reset();
            s.selectedSpeedKeyframe.reset();
            editor_.repaint();
        }
        return std::nullopt; // the click itself is the clip selection's
    }
    void hovered(const LaneHit& hover) override {
        const auto before = editor_.state().hoveredClipID;
        if (before == hover.clipID) return;
        editor_.state().hoveredClipID = hover.clipID;
        if (before) editor_.lanes().updateLaneOfClip(before);
        if (hover.clipID) editor_.lanes().updateLaneOfClip(hover.clipID);
    }
    void left() override {
        const auto before = editor_.state().hoveredClipID;
        if (!before) return;
        editor_.state().hoveredClipID.reset();
        editor_.lanes().updateLaneOfClip(before);
    }

  private:
    ClipEditor& editor_;
};

// --- the razor: the cut line under the pointer, a click splits there

class RazorTool : public LaneTool {
  public:
    explicit RazorTool(ClipEditor& editor) : editor_(editor) {}
    std::optional<double> claim(const LaneHit& press) override {
        if (!razorActive(editor_.appState()) || !press.clipID) return std::nullopt;
        return 1e9; // a razor press never becomes a drag
    }
    void clicked(const LaneHit& press) override {
        const auto at = editor_.clipAt(press, *press.clipID);
        if (!at) return;
        const double x = press.viewPos.x() - at->frames.clip.left();
        // Not snapped; the engine cuts only well inside the clip, and records nothing otherwise.
        TimelineViewModel& vm = editor_.viewModel();
        vm.splitClip(at->clip->id, vm.nearestFrame(at->clip->timelineStart + geometry::time(x, editor_.zoom())));
    }
    void hovered(const LaneHit& hover) override {
        auto& s = editor_.state();
        std::optional<Uuid> clip;
        double x = 0;
        if (razorActive(editor_.appState()) && hover.clipID)
            if (const auto at = editor_.clipAt(hover, *hover.clipID)) {
                clip = at->clip->id;
                x = hover.viewPos.x() - at->frames.clip.left();
            }
        if (clip == s.razorClipID && (!clip || x == s.razorX)) return;
        const auto before = s.razorClipID;
        s.razorClipID = clip;
        s.razorX = x;
        if (before && before != clip) editor_.lanes().updateLaneOfClip(before);
        if (clip) editor_.lanes().updateLaneOfClip(clip);
    }
    void left() override {
        const auto before = editor_.state().razorClipID;
        if (!before) return;
        editor_.state().razorClipID.reset();
        editor_.lanes().updateLaneOfClip(before);
    }

  private:
    ClipEditor& editor_;
};

// --- trim handles

class TrimTool : public LaneTool {
  public:
    explicit TrimTool(ClipEditor& editor) : editor_(editor) {}

    struct Target {
        Uuid clipID;
        ClipTrimEdge edge;
    };
    // The handle under a point: of a hovered or selected clip, 8 px either side of its edge; where
    // two clips meet, the one whose body holds the point.
    std::optional<Target> handleAt(const LaneHit& hit) const {
        if (razorActive(editor_.appState()) || !hit.row || !hit.row->isClipLane()) return std::nullopt;
        const double x = hit.viewPos.x();
        const UuidSet& selected = editor_.appState().selectedClipIDs.get();
        std::optional<Target> found;
        bool foundInside = false;
        for (const auto& at : editor_.clipsNear(hit, 8)) {
            const Uuid& id = at.clip->id;
            const bool shown = selected.count(id) || hit.clipID == id || editor_.state().hoveredClipID == id;
            if (!shown) continue;
            const QRectF& body = at.frames.body;
            const bool inside = x >= body.left() && x < body.right();
            std::optional<ClipTrimEdge> edge;
            if (x >= body.left() - 8 && x < body.left() + 8)
                edge = ClipTrimEdge::leading;
            else if (x >= body.right() - 8 && x <= body.right() + 8)
                edge = ClipTrimEdge::trailing;
            if (!edge) continue;
            if (!found || (inside && !foundInside)) {
                found = Target{id, *edge};
                foundInside = inside;
            }
        }
        return found;
    }

    std::optional<double> claim(const LaneHit& press) override {
        target_ = handleAt(press);
        if (!target_) return std::nullopt;
        return 0.0;
    }
    std::optional<QCursor> hoverCursor(const LaneHit& hover) const override {
        if (handleAt(hover)) return QCursor(Qt::SizeHorCursor);
        return std::nullopt;
    }

    void dragStarted(const LaneHit& press, const LaneHit& now) override {
        TimelineViewModel& vm = editor_.viewModel();
        const auto clip = vm.findClip(target_->clipID);
        if (!clip) return;
        auto& s = editor_.state();
        editor_.appState().selectClipGroup(clip->id, false);
        vm.beginTrimPreview(*clip);
        vm.isTrimming = true;
        const TrimLimits limits = vm.trimLimits(clip->id);
        s.trimClipID = clip->id;
        s.trimEdge = target_->edge;
        s.trimBounds = trimBounds(*clip, target_->edge, editor_.zoom(), limits.before, limits.after,
                                  editor_.appState().isMagnetEnabled.get());
        s.trimDelta = 0;
        s.lastTrimPreviewTime = 0;
        s.lastTrimPreviewDelta = 0;
        clip_ = *clip;
        dragMoved(press, now);
    }

    void dragMoved(const LaneHit& press, const LaneHit& now) override {
        auto& s = editor_.state();
        if (!s.trimClipID || !clip_) return;
        TimelineViewModel& vm = editor_.viewModel();
        const double d = delta(press, now);
        s.trimDelta = d;
        if (editor_.appState().isMagnetEnabled.get() && vm.isOnMainTrack(clip_->id)) {
            vm.trimRippleClipID = clip_->id;
            vm.trimRippleDelta = *s.trimEdge == ClipTrimEdge::leading ? -d : d;
        } else {
            vm.trimRippleClipID = std::nullopt;
            vm.trimRippleDelta = 0.0;
        }
        const double time = editor_.now();
        if (std::abs(d - s.lastTrimPreviewDelta) >= kTrimPreviewMinDelta &&
            time - s.lastTrimPreviewTime >= kTrimPreviewMinInterval) {
            s.lastTrimPreviewTime = time;
            s.lastTrimPreviewDelta = d;
            vm.requestTrimPreviewFrame(trimPreviewMediaTime(*clip_, *s.trimEdge, d, editor_.zoom()));
        }
        editor_.lanes().updateLaneOfClip(clip_->id);
    }

    void dragEnded(const LaneHit& press, const LaneHit& now) override {
        auto& s = editor_.state();
        if (!s.trimClipID || !clip_) return finish();
        TimelineViewModel& vm = editor_.viewModel();
        const double d = delta(press, now);
        const ClipTrimEdge edge = *s.trimEdge;
        const Uuid id = clip_->id;
        vm.setPlayheadTime(edgeTime() + geometry::time(d, editor_.zoom()));
        if (auto* preview = vm.previewVM()) preview->endTrimPreview();
        vm.trimRippleClipID = std::nullopt;
        vm.trimRippleDelta = 0.0;
        // A release where the edge did not move changes nothing and records no step.
        if (std::abs(d) > 1e-9) {
            if (edge == ClipTrimEdge::leading)
                vm.trimClipLeading(id, d, editor_.zoom());
            else
                vm.trimClipTrailing(id, d, editor_.zoom());
        }
        finish();
    }

    void cancelled() override {
        TimelineViewModel& vm = editor_.viewModel();
        if (editor_.state().trimClipID) {
            if (auto* preview = vm.previewVM()) preview->endTrimPreview();
            vm.trimRippleClipID = std::nullopt;
            vm.trimRippleDelta = 0.0;
        }
        finish();
    }

  private:
    double edgeTime() const {
        return editor_.state().trimEdge == ClipTrimEdge::leading ? clip_->timelineStart : clip_->timelineEnd();
    }
    // The edge's displacement: the pointer's travel in the lane content, clamped, then snapped.
    double delta(const LaneHit& press, const LaneHit& now) const {
        const auto& s = editor_.state();
        const double zoom = editor_.zoom();
        double d = clampTrim(now.lanePos.x() - press.lanePos.x(), s.trimBounds);
        const double edge = edgeTime();
        if (const auto snapped = editor_.viewModel().snapTrimEdge(clip_->id, edge + geometry::time(d, zoom), zoom))
            d = clampTrim(editorPx(*snapped - edge, zoom), s.trimBounds);
        return d;
    }
    void finish() {
        auto& s = editor_.state();
        TimelineViewModel& vm = editor_.viewModel();
        vm.clearSnapIndicator();
        vm.isTrimming = false;
        s.trimClipID.reset();
        s.trimEdge.reset();
        s.trimDelta = 0;
        s.trimBounds = {};
        clip_.reset();
        target_.reset();
        editor_.repaint();
    }

    ClipEditor& editor_;
    std::optional<Target> target_;
    std::optional<Clip> clip_; // the clip as the trim began
};

// --- node drags shared by the volume and speed editors

struct NodeDrag {
    Uuid clipID;
    Uuid keyframeID;
    double startTime = 0;
    double startValue = 0;
    std::optional<DragAxis> axis;
};

// --- the volume line

class VolumeTool : public LaneTool {
  public:
    VolumeTool(ClipEditor& editor, bool nodes) : editor_(editor), nodes_(nodes) {}

    struct Target {
        ClipEditor::ClipAt at;
        std::optional<VolumeKeyframe> node; // a node press; none: the flat line
    };

    std::optional<Target> targetAt(const LaneHit& hit) const {
        if (razorActive(editor_.appState()) || !hit.clipID) return std::nullopt;
        const auto at = editor_.clipAt(hit, *hit.clipID);
        if (!at || !hasAudioContent(*at->clip, at->lane) || !clipShowsDetail(editor_, *at->clip)) return std::nullopt;
        const Clip& clip = *at->clip;
        const QRectF& frame = at->frames.volume;
        if (!(clip.mediaDuration > 0)) return std::nullopt;
        const QPointF p = hit.viewPos;
        if (clip.hasVolumeKeyframes()) {
            const auto node = nodeNearPoint(keysByTime(clip.volumeKeyframes), clip.mediaDuration, frame, p,
                                       volumeNodeHitRadius(frame.width()),
                                       [&](const VolumeKeyframe& k) { return volumeY(k.volume, frame.height()); });
            if (!node) return std::nullopt;
            return Target{*at, node};
        }
        if (p.x() < frame.left() || p.x() > frame.right()) return std::nullopt;
        if (std::abs(p.y() - (frame.top() + volumeY(clip.volume, frame.height()))) >= kVolumeLineHitRadius)
            return std::nullopt;
        return Target{*at, std::nullopt};
    }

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
            const bool extend = (press.modifiers & (Qt::ControlModifier | Qt::ShiftModifier)) != 0;
            editor_.appState().selectClipGroup(clipID, extend);
        }
        editor_.repaint();
    }

    void dragStarted(const LaneHit& press, const LaneHit&) override {
        if (!target_ || !target_->node) return;
        auto& s = editor_.state();
        const Uuid clipID = target_->at.clip->id;
        const VolumeKeyframe& k = *target_->node;
        s.draggingVolumeKeyframe = KeyframeSelection{clipID, k.id};
        s.selectedVolumeKeyframe = KeyframeSelection{clipID, k.id};
        editor_.appState().selectClip(clipID);
        editor_.viewModel().beginVolumeKeyframeDrag(clipID);
        drag_ = NodeDrag{clipID, k.id, k.time, k.volume, std::nullopt};
        (void)press;
    }

    void dragMoved(const LaneHit& press, const LaneHit& now) override {
        if (!target_) return;
        const auto at = editor_.clipAt(now, target_->at.clip->id);
        if (!at) return;
        const QRectF& frame = at->frames.volume;
        const double duration = at->clip->mediaDuration;
        const QPointF p = now.viewPos;
        if (!target_->node) { // the flat line: taken once the pointer is 3 px from where it began
            auto& s = editor_.state();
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
        if ((now.modifiers & Qt::ShiftModifier) && !drag_->axis)
            drag_->axis = lockedAxis(now.viewPos.x() - press.viewPos.x(), now.viewPos.y() - press.viewPos.y());
        double t = (p.x() - frame.left()) / frame.width() * duration;
        double v = volumeAtY(p.y() - frame.top(), frame.height());
        if (drag_->axis == DragAxis::time) v = drag_->startValue;
        if (drag_->axis == DragAxis::value) t = drag_->startTime;
        editor_.viewModel().moveVolumeKeyframe(drag_->clipID, drag_->keyframeID, t, v);
        editor_.repaint();
    }

    void dragEnded(const LaneHit&, const LaneHit&) override {
        auto& s = editor_.state();
        const bool wasDragging = s.draggingVolumeClipID.has_value() || drag_.has_value();
        s.draggingVolumeClipID.reset();
        s.draggingVolumeKeyframe.reset();
        drag_.reset();
        target_.reset();
        if (wasDragging) cancelling_ ? editor_.viewModel().cancelLiveDrag() : editor_.viewModel().endLiveDrag();
        editor_.repaint();
    }
    void cancelled() override {
        cancelling_ = true;
        dragEnded({}, {});
        cancelling_ = false;
    }

    bool doubleClicked(const LaneHit& hit) override {
        if (nodes_ || razorActive(editor_.appState()) || !hit.clipID) return false;
        const auto at = editor_.clipAt(hit, *hit.clipID);
        if (!at || !hasAudioContent(*at->clip, at->lane) || !clipShowsDetail(editor_, *at->clip)) return false;
        const Clip& clip = *at->clip;
        const QRectF& frame = at->frames.volume;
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

    bool contextMenuRequested(const LaneHit& hit, const QPoint& globalPos) override {
        if (nodes_ || razorActive(editor_.appState()) || !hit.clipID) return false;
        const auto at = editor_.clipAt(hit, *hit.clipID);
        if (!at || !hasAudioContent(*at->clip, at->lane) || !at->clip->hasVolumeKeyframes() ||
            !at->frames.volume.contains(hit.viewPos))
            return false;
        QMenu* menu = editor_.volumeMenu(at->clip->id, &editor_.lanes());
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(globalPos);
        return true;
    }

  private:
    ClipEditor& editor_;
    bool nodes_;
    std::optional<Target> target_;
    std::optional<NodeDrag> drag_;
    bool cancelling_ = false; // a cancel puts back what the drag changed
};

// --- the speed curve

class SpeedTool : public LaneTool {
  public:
    explicit SpeedTool(ClipEditor& editor) : editor_(editor) {}

    std::optional<ClipEditor::ClipAt> overlayAt(const LaneHit& hit) const {
        if (razorActive(editor_.appState()) || !hit.clipID) return std::nullopt;
        auto at = editor_.clipAt(hit, *hit.clipID);
        if (!at || at->lane != TrackType::video || !at->clip->hasSpeedKeyframes() || !clipShowsDetail(editor_, *at->clip) ||
            !at->frames.speed.contains(hit.viewPos))
            return std::nullopt;
        return at;
    }
    std::optional<SpeedKeyframe> nodeAt(const ClipEditor::ClipAt& at, QPointF p) const {
        const QRectF& frame = at.frames.speed;
        return nodeNearPoint(keysByTime(at.clip->speedKeyframes), at.clip->mediaDuration, frame, p,
                        speedNodeHitRadius(frame.width()),
                        [&](const SpeedKeyframe& k) { return speedY(k.speed, frame.height()); });
    }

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
    void clicked(const LaneHit&) override {
        editor_.state().selectedSpeedKeyframe = KeyframeSelection{clipID_, node_->id};
        editor_.appState().selectClip(clipID_);
        editor_.repaint();
    }
    void dragStarted(const LaneHit& press, const LaneHit&) override {
        // The clip's length follows its speeds, so the frame the node is drawn in changes width
        // as the node moves: the pointer's travel is measured in the frame as it stood at the press.
        const auto at = editor_.clipAt(press, clipID_);
        pressWidth_ = at ? at->frames.speed.width() : 0;
        auto& s = editor_.state();
        s.draggingSpeedKeyframe = KeyframeSelection{clipID_, node_->id};
        s.selectedSpeedKeyframe = KeyframeSelection{clipID_, node_->id};
        editor_.appState().selectClip(clipID_);
        editor_.viewModel().beginSpeedKeyframeDrag(clipID_);
        drag_ = NodeDrag{clipID_, node_->id, node_->time, node_->speed, std::nullopt};
    }
    void dragMoved(const LaneHit& press, const LaneHit& now) override {
        if (!drag_) return;
        const auto at = editor_.clipAt(now, drag_->clipID);
        if (!at || !(at->clip->mediaDuration > 0)) return;
        const QRectF& frame = at->frames.speed;
        if ((now.modifiers & Qt::ShiftModifier) && !drag_->axis)
            drag_->axis = lockedAxis(now.viewPos.x() - press.viewPos.x(), now.viewPos.y() - press.viewPos.y());
        if (!(pressWidth_ > 0)) return;
        double t = drag_->startTime + (now.viewPos.x() - press.viewPos.x()) / pressWidth_ * at->clip->mediaDuration;
        double s = speedAtY(now.viewPos.y() - frame.top(), frame.height());
        if (drag_->axis == DragAxis::time) s = drag_->startValue;
        if (drag_->axis == DragAxis::value) t = drag_->startTime;
        editor_.viewModel().moveSpeedKeyframe(drag_->clipID, drag_->keyframeID, t, s);
        editor_.repaint();
    }
    void dragEnded(const LaneHit&, const LaneHit&) override {
        const bool wasDragging = drag_.has_value();
        editor_.state().draggingSpeedKeyframe.reset();
        drag_.reset();
        if (wasDragging) cancelling_ ? editor_.viewModel().cancelLiveDrag() : editor_.viewModel().endLiveDrag();
        editor_.repaint();
    }
    void cancelled() override {
        cancelling_ = true;
        dragEnded({}, {});
        cancelling_ = false;
    }

    bool doubleClicked(const LaneHit& hit) override {
        const auto at = overlayAt(hit);
        if (!at) return false;
        if (const auto node = nodeAt(*at, hit.viewPos)) { // a node keeps its selection
            editor_.state().selectedSpeedKeyframe = KeyframeSelection{at->clip->id, node->id};
            editor_.repaint();
            return true;
        }
        const QRectF& frame = at->frames.speed;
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
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(globalPos);
        return true;
    }

  private:
    ClipEditor& editor_;
    Uuid clipID_;
    std::optional<SpeedKeyframe> node_;
    double pressWidth_ = 0; // the speed frame's width when the drag began
    std::optional<NodeDrag> drag_;
    bool cancelling_ = false; // a cancel puts back what the drag changed
};

// --- the effect keyframe band

class PropertyBandTool : public LaneTool {
  public:
    explicit PropertyBandTool(ClipEditor& editor) : editor_(editor) {}

    struct Target {
        Uuid clipID;
        std::vector<FlatKeyframe> flat;
        std::size_t index = 0;
    };
    std::optional<Target> targetAt(const LaneHit& hit) const {
        if (!hit.clipID) return std::nullopt;
        const auto at = editor_.clipAt(hit, *hit.clipID);
        if (!at || !clipShowsDetail(editor_, *at->clip)) return std::nullopt;
        const Clip& clip = *at->clip;
        const QRectF& band = at->frames.band;
        auto flat = flatKeyframes(clip);
        if (flat.empty() || !(clip.mediaDuration > 0)) return std::nullopt;
        // Pick circles of radius 8 on the band's centre line.
        const double dy = hit.viewPos.y() - band.center().y();
        if (std::abs(dy) >= kPropertyHitRadius) return std::nullopt;
        for (std::size_t group : diamondGroups(flat)) {
            const double cx = band.left() + flat[group].keyframe.time / clip.mediaDuration * band.width();
            if (std::hypot(hit.viewPos.x() - cx, dy) < kPropertyHitRadius) {
                const auto index =
                    propertyKeyframeAt(flat, clip.mediaDuration, hit.viewPos.x() - band.left(), band.width());
                if (!index) return std::nullopt;
                return Target{clip.id, std::move(flat), *index};
            }
        }
        return std::nullopt;
    }

    std::optional<double> claim(const LaneHit& press) override {
        target_ = targetAt(press);
        if (!target_) return std::nullopt;
        return 1.0;
    }
    void clicked(const LaneHit&) override {
        const FlatKeyframe& k = target_->flat[target_->index];
        editor_.state().selectedPropertyKeyframe = KeyframeSelection{target_->clipID, k.keyframe.id};
        seekTo(k.keyframe.time);
        editor_.appState().selectClip(target_->clipID);
        editor_.repaint();
    }
    void dragStarted(const LaneHit&, const LaneHit&) override {
        auto& s = editor_.state();
        const FlatKeyframe& k = target_->flat[target_->index];
        s.draggingPropertyKeyframe = KeyframeSelection{target_->clipID, k.keyframe.id};
        s.selectedPropertyKeyframe = KeyframeSelection{target_->clipID, k.keyframe.id};
        seekTo(k.keyframe.time);
        editor_.appState().selectClip(target_->clipID);
        editor_.viewModel().beginPropertyKeyframeDrag(target_->clipID);
        // The other parameters of the same effect at the same time move with it.
        siblings_.clear();
        for (const FlatKeyframe& other : target_->flat)
            if (other.effectID == k.effectID && other.parameter != k.parameter &&
                std::abs(other.keyframe.time - k.keyframe.time) < kKeyframeSameTime)
                siblings_.push_back({other.parameter, other.keyframe.id});
        dragging_ = true;
    }
    void dragMoved(const LaneHit&, const LaneHit& now) override {
        if (!dragging_) return;
        const auto at = editor_.clipAt(now, target_->clipID);
        if (!at || !(at->clip->mediaDuration > 0)) return;
        const double duration = at->clip->mediaDuration;
        const QRectF& band = at->frames.band;
        const double time = std::clamp((now.viewPos.x() - band.left()) / band.width() * duration, 0.0, duration);
        const FlatKeyframe& k = target_->flat[target_->index];
        TimelineViewModel& vm = editor_.viewModel();
        const auto live = TimelineViewModel::Refresh::saveOnly;
        vm.movePropertyKeyframe(target_->clipID, k.effectID, k.parameter, k.keyframe.id, time, std::nullopt, live);
        for (const auto& [parameter, id] : siblings_)
            vm.movePropertyKeyframe(target_->clipID, k.effectID, parameter, id, time, std::nullopt, live);
        seekTo(time);
        editor_.repaint();
    }
    void dragEnded(const LaneHit&, const LaneHit&) override {
        const bool wasDragging = dragging_;
        dragging_ = false;
        siblings_.clear();
        editor_.state().draggingPropertyKeyframe.reset();
        if (wasDragging) cancelling_ ? editor_.viewModel().cancelLiveDrag() : editor_.viewModel().endLiveDrag();
        editor_.repaint();
    }
    void cancelled() override {
        cancelling_ = true;
        dragEnded({}, {});
        cancelling_ = false;
    }

    bool contextMenuRequested(const LaneHit& hit, const QPoint& globalPos) override {
        const auto target = targetAt(hit);
        if (!target) return false;
        QMenu* menu = editor_.propertyMenu(target->clipID, &editor_.lanes());
        if (menu->isEmpty()) { // nothing selected on this clip: no menu opens
            delete menu;
            return true;
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(globalPos);
        return true;
    }

  private:
    void seekTo(double mediaOffset) {
        if (const auto clip = editor_.viewModel().findClip(target_->clipID))
            editor_.viewModel().seek(clipTimelineTimeOf(*clip, mediaOffset));
    }

    ClipEditor& editor_;
    std::optional<Target> target_;
    std::vector<std::pair<QString, Uuid>> siblings_;
    bool dragging_ = false;
    bool cancelling_ = false; // a cancel puts back what the drag changed
};

template <class Keyframe>
const Keyframe* findSelectedKeyframe(const std::vector<Keyframe>& keys, const std::optional<KeyframeSelection>& selection,
                             const Uuid& clipID) {
    if (!selection || selection->clipID != clipID) return nullptr;
    for (const Keyframe& k : keys)
        if (k.id == selection->keyframeID) return &k;
    return nullptr;
}

// "Easing: <current>" with the four modes, the current one checked.
void addKeyframeEasingMenu(QMenu& menu, EasingMode current, const std::function<void(EasingMode)>& choose) {
    QMenu* easing = menu.addMenu(QStringLiteral("Easing: ") + rawValue(current));
    for (EasingMode mode : {EasingMode::linear, EasingMode::easeIn, EasingMode::easeOut, EasingMode::easeInOut})
        addCheckedItem(*easing, rawValue(mode), mode == current, [choose, mode] { choose(mode); });
}

bool isTextInputWidget(QWidget* widget) {
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
           qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget);
}

} // namespace

// --- the editor

ClipEditor::ClipEditor(TrackLanesView& lanes, const TimeScale& scale, AppState& appState, TimelineViewModel& viewModel)
    : QObject(&lanes), lanes_(lanes), scale_(scale), appState_(appState), viewModel_(viewModel) {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    clock_ = [timer] { return double(timer->nsecsElapsed()) / 1e9; };
    qApp->installEventFilter(this);
    appState_.currentTool.subscribe(this, [this](TimelineTool) {
        state_.razorClipID.reset();
        repaint();
    });
    appState_.isHighPerformanceTrimEnabled.subscribe(this, [this](bool) { repaint(); });
    viewModel_.beatDetectionInProgress.subscribe(this, [this](const UuidSet&) { repaint(); });
    appState_.selectedAdjustmentLayerID.subscribe(this, [this](const std::optional<Uuid>&) { repaint(); });
}

ClipEditor* ClipEditor::install(TrackLanesView& lanes, const TimeScale& scale, AppState& appState,
                                TimelineViewModel& viewModel) {
    auto* editor = new ClipEditor(lanes, scale, appState, viewModel);
    lanes.setClipPainter(std::make_unique<ClipViewPainter>(editor->state_, appState, viewModel));
    LaneGestureRule& rule = lanes.gestures();
    rule.addTool(std::make_unique<SpeedTool>(*editor), kSpeedNodePriority);
    rule.addTool(std::make_unique<PropertyBandTool>(*editor), kPropertyBandPriority);
    rule.addTool(std::make_unique<VolumeTool>(*editor, true), kVolumeNodePriority);
    rule.addTool(std::make_unique<TrimTool>(*editor), kTrimPriority);
    rule.addTool(std::make_unique<VolumeTool>(*editor, false), kVolumeLinePriority);
    rule.addTool(std::make_unique<RazorTool>(*editor), kRazorPriority);
    rule.addTool(std::make_unique<ClipBodyTool>(*editor), kClipBodyPriority);
    rule.addTool(makeAdjustmentLayerTool(lanes, scale, appState, viewModel), kAdjustmentLayerPriority);
    return editor;
}

void ClipEditor::repaint() {
    lanes_.viewport()->update();
}

std::optional<ClipEditor::ClipAt> ClipEditor::clipAtIndex(const LaneRow& row, int index) const {
    const auto& project = appState_.currentProject.get();
    if (!project || !row.isClipLane()) return std::nullopt;
    const auto& tracks = row.kind == LaneRowKind::video ? project->timeline.videoTracks : project->timeline.audioTracks;
    if (row.index < 0 || row.index >= int(tracks.size())) return std::nullopt;
    const Track& track = tracks[std::size_t(row.index)];
    if (index < 0 || index >= int(track.clips.size())) return std::nullopt;
    const Clip& clip = track.clips[std::size_t(index)];
    ClipAt at;
    at.clip = &clip;
    at.lane = track.type;
    at.trackID = track.id;
    const double zoom = scale_.zoom();
    const double x = std::max(scale_.contentX(clip.timelineStart), 0.0) - scale_.scrollX();
    const double y = row.y - lanes_.verticalOffset();
    const bool trimming = state_.isTrimming(clip.id);
    QRectF rect(x, y, drawnWidth(displayWidth(clip, zoom, std::nullopt, 0)), row.height);
    if (trimming) {
        if (state_.trimEdge == ClipTrimEdge::leading && viewModel_.trimRippleClipID.get() != clip.id)
            rect.moveLeft(rect.left() + state_.trimDelta);
        rect.setWidth(drawnWidth(displayWidth(clip, zoom, state_.trimEdge, state_.trimDelta)));
    }
    at.frames = clipFrames(clip, track.type, rect, viewModel_.trackHeight(track.id));
    return at;
}

std::optional<ClipEditor::ClipAt> ClipEditor::clipAt(const LaneHit& hit, const Uuid& clipID) const {
    if (!hit.row) {
        // The pointer left the lanes during a drag: the clip's own lane still places it.
        const auto& project = appState_.currentProject.get();
        if (!project || !lanes_.laneLayout()) return std::nullopt;
        const auto location = locateClip(clipID, project->timeline);
        if (!location) return std::nullopt;
        const auto& tracks = location->isAudio ? project->timeline.audioTracks : project->timeline.videoTracks;
        if (const LaneRow* row = lanes_.laneLayout()->laneOf(tracks[location->trackIndex].id)) {
            LaneHit placed = hit;
            placed.row = *row;
            return clipAt(placed, clipID);
        }
        return std::nullopt;
    }
    const auto& project = appState_.currentProject.get();
    if (!project) return std::nullopt;
    if (hit.row->isClipLane()) {
        const auto& tracks =
            hit.row->kind == LaneRowKind::video ? project->timeline.videoTracks : project->timeline.audioTracks;
        if (hit.row->index >= 0 && hit.row->index < int(tracks.size())) {
            const Track& track = tracks[std::size_t(hit.row->index)];
            // The clip under the point is found by the lane's index; others by their id.
            if (hit.clipID == clipID)
                if (const auto index = lanes_.clipIndex().clipAt(track, hit.time, appState_.selectedClipIDs.get());
                    index && track.clips[std::size_t(*index)].id == clipID)
                    return clipAtIndex(*hit.row, *index);
            for (std::size_t i = 0; i < track.clips.size(); ++i)
                if (track.clips[i].id == clipID) return clipAtIndex(*hit.row, int(i));
        }
    }
    // The pointer is over another row (a drag moved off the clip's lane): find the clip's lane.
    LaneHit elsewhere = hit;
    elsewhere.row.reset();
    return clipAt(elsewhere, clipID);
}

std::optional<ClipEditor::ClipAt> ClipEditor::clipUnder(const LaneHit& hit) const {
    if (!hit.clipID) return std::nullopt;
    return clipAt(hit, *hit.clipID);
}

std::vector<ClipEditor::ClipAt> ClipEditor::clipsNear(const LaneHit& hit, double reach) const {
    std::vector<ClipAt> near;
    const auto& project = appState_.currentProject.get();
    if (!project || !hit.row || !hit.row->isClipLane()) return near;
    const auto& tracks =
        hit.row->kind == LaneRowKind::video ? project->timeline.videoTracks : project->timeline.audioTracks;
    if (hit.row->index < 0 || hit.row->index >= int(tracks.size())) return near;
    const Track& track = tracks[std::size_t(hit.row->index)];
    // The lane's index finds the clips around the point by binary search (with its culling margin
    // and the selected clips, which the edge test below sorts out).
    const double x = hit.lanePos.x();
    for (int index : lanes_.clipIndex().visibleClips(track, scale_.zoom(), x - reach, 2 * reach,
                                                     appState_.selectedClipIDs.get(), std::nullopt))
        if (auto at = clipAtIndex(*hit.row, index)) {
            const QRectF& body = at->frames.body;
            const double left = body.left() + scale_.scrollX(), right = body.right() + scale_.scrollX();
            if (std::abs(left - x) <= reach || std::abs(right - x) <= reach) near.push_back(*at);
        }
    return near;
}

QMenu* ClipEditor::volumeMenu(const Uuid& clipID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const auto clip = viewModel_.findClip(clipID);
    if (!clip || !clip->hasVolumeKeyframes()) return menu;
    QPointer<ClipEditor> self = this;
    if (const VolumeKeyframe* k = findSelectedKeyframe(clip->volumeKeyframes, state_.selectedVolumeKeyframe, clipID)) {
        const Uuid id = k->id;
        addKeyframeEasingMenu(*menu, k->easing, [self, clipID, id](EasingMode mode) {
            if (self) self->viewModel_.setVolumeKeyframeEasing(clipID, id, mode);
        });
        QObject::connect(menu->addAction(QStringLiteral("Delete Keyframe")), &QAction::triggered, menu,
                         [self, clipID, id] {
                             if (!self) return;
                             self->viewModel_.deleteVolumeKeyframe(clipID, id);
                             self->state_.selectedVolumeKeyframe.reset();
                             self->repaint();
                         });
    }
    QObject::connect(menu->addAction(QStringLiteral("Clear All Keyframes")), &QAction::triggered, menu,
                     [self, clipID] {
                         if (self) self->viewModel_.clearVolumeKeyframes(clipID);
                     });
    return menu;
}

QMenu* ClipEditor::speedMenu(const Uuid& clipID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const auto clip = viewModel_.findClip(clipID);
    if (!clip) return menu;
    QPointer<ClipEditor> self = this;
    if (const SpeedKeyframe* k = findSelectedKeyframe(clip->speedKeyframes, state_.selectedSpeedKeyframe, clipID)) {
        const Uuid id = k->id;
        addKeyframeEasingMenu(*menu, k->easing, [self, clipID, id](EasingMode mode) {
            if (self) self->viewModel_.setSpeedKeyframeEasing(clipID, id, mode);
        });
        QObject::connect(menu->addAction(QStringLiteral("Delete Keyframe")), &QAction::triggered, menu,
                         [self, clipID, id] {
                             if (!self) return;
                             self->viewModel_.deleteSpeedKeyframe(clipID, id);
                             self->state_.selectedSpeedKeyframe.reset();
                             self->repaint();
                         });
    }
    QObject::connect(menu->addAction(QStringLiteral("Clear All Speed Keyframes")), &QAction::triggered, menu,
                     [self, clipID] {
                         if (self) self->viewModel_.clearSpeedKeyframes(clipID);
                     });
    return menu;
}

QMenu* ClipEditor::propertyMenu(const Uuid& clipID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const auto clip = viewModel_.findClip(clipID);
    if (!clip || !state_.selectedPropertyKeyframe || state_.selectedPropertyKeyframe->clipID != clipID) return menu;
    for (const FlatKeyframe& k : flatKeyframes(*clip)) {
        if (k.keyframe.id != state_.selectedPropertyKeyframe->keyframeID) continue;
        QPointer<ClipEditor> self = this;
        const FlatKeyframe selected = k;
        addKeyframeEasingMenu(*menu, k.keyframe.easing, [self, clipID, selected](EasingMode mode) {
            if (self)
                self->viewModel_.setPropertyKeyframeEasing(clipID, selected.effectID, selected.parameter,
                                                           selected.keyframe.id, mode);
        });
        QObject::connect(menu->addAction(QStringLiteral("Delete Keyframe")), &QAction::triggered, menu,
                         [self, clipID, selected] {
                             if (!self) return;
                             self->viewModel_.deletePropertyKeyframe(clipID, selected.effectID, selected.parameter,
                                                                     selected.keyframe.id);
                             self->state_.selectedPropertyKeyframe.reset();
                             self->repaint();
                         });
        break;
    }
    return menu;
}

bool ClipEditor::deleteSelectedKeyframe(QObject* keyTarget) {
    // Keys typed into a text field are the field's.
    if (isTextInputWidget(qobject_cast<QWidget*>(keyTarget))) return false;
    if (!lanes_.isVisible()) return false;
    const UuidSet& selected = appState_.selectedClipIDs.get();
    auto live = [&](std::optional<KeyframeSelection>& selection) -> std::optional<Clip> {
        if (!selection) return std::nullopt;
        const auto clip = viewModel_.findClip(selection->clipID);
        if (!clip || !selected.count(selection->clipID)) {
            selection.reset(); // stale: its clip is gone or no longer selected
            repaint();
            return std::nullopt;
        }
        return clip;
    };
    if (const auto clip = live(state_.selectedVolumeKeyframe)) {
        const Uuid id = state_.selectedVolumeKeyframe->keyframeID;
        state_.selectedVolumeKeyframe.reset();
        if (findSelectedKeyframe(clip->volumeKeyframes, KeyframeSelection{clip->id, id}, clip->id)) {
            viewModel_.deleteVolumeKeyframe(clip->id, id);
            repaint();
            return true;
        }
    }
    if (const auto clip = live(state_.selectedSpeedKeyframe)) {
        const Uuid id = state_.selectedSpeedKeyframe->keyframeID;
        state_.selectedSpeedKeyframe.reset();
        if (findSelectedKeyframe(clip->speedKeyframes, KeyframeSelection{clip->id, id}, clip->id)) {
            viewModel_.deleteSpeedKeyframe(clip->id, id);
            repaint();
            return true;
        }
    }
    if (const auto clip = live(state_.selectedPropertyKeyframe)) {
        const Uuid id = state_.selectedPropertyKeyframe->keyframeID;
        state_.selectedPropertyKeyframe.reset();
        for (const FlatKeyframe& k : flatKeyframes(*clip))
            if (k.keyframe.id == id) {
                viewModel_.deletePropertyKeyframe(clip->id, k.effectID, k.parameter, id);
                repaint();
                return true;
            }
    }
    repaint();
    return false;
}

bool ClipEditor::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Backspace && key->key() != Qt::Key_Delete) return false;
    if (!state_.selectedVolumeKeyframe && !state_.selectedSpeedKeyframe && !state_.selectedPropertyKeyframe)
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Claim the key ahead of the editor's Delete shortcut; the key press that follows deletes.
        if (isTextInputWidget(qobject_cast<QWidget*>(watched)) || !lanes_.isVisible()) return false;
        const UuidSet& selected = appState_.selectedClipIDs.get();
        for (const auto* s : {&state_.selectedVolumeKeyframe, &state_.selectedSpeedKeyframe,
                              &state_.selectedPropertyKeyframe})
            if (*s && selected.count((*s)->clipID)) {
                event->accept();
                return true;
            }
        return false;
    }
    return deleteSelectedKeyframe(watched);
}

} // namespace cutova
