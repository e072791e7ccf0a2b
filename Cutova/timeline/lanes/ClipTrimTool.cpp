// Trimming a clip by its handles.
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
        // No handles while the razor is active, nor outside a clip lane.
        if (razorActive(editor_.appState()) || !hit.row || !hit.row->isClipLane()) return std::nullopt;
        const double x = hit.viewPos.x();
        const UuidSet& selected = editor_.appState().selectedClipIDs.get();
        std::optional<Target> found;
        bool foundInside = false;
        // The reach of 8 px matches the tests below, so a clip whose edge lies just beside the
        // pointer is looked at too.
        for (const auto& at : editor_.clipsNear(hit, 8)) {
            const Uuid& id = at.clip->id;
            const bool shown = selected.count(id) || hit.clipID == id || editor_.state().hoveredClipID == id;
            if (!shown) continue;
            const QRectF& body = at.frames.body;
            // The right end is left out, so a point on a shared edge belongs to the later clip:
            // with bodies 40 to 100 and 100 to 160, x = 100 is inside the second only.
            const bool inside = x >= body.left() && x < body.right();
            std::optional<ClipTrimEdge> edge;
            // The leading edge is tried first and wins where both reaches overlap: on a body from
            // 0 to 10, x = 6 is near both edges and counts as leading.
            if (x >= body.left() - 8 && x < body.left() + 8)
                edge = ClipTrimEdge::leading;
            else if (x >= body.right() - 8 && x <= body.right() + 8)
                edge = ClipTrimEdge::trailing;
            if (!edge) continue;
            // A clip that holds the point replaces one that does not, whatever their order. With
            // clips meeting at 100 and both shown, x = 103 takes the leading edge of the right
            // one, not the trailing edge of the left one. Otherwise the first found stays.
            if (!found || (inside && !foundInside)) {
                found = Target{id, *edge};
                foundInside = inside;
            }
        }
        return found;
    }

    // Keeps the handle for dragStarted, which reads target_ unchecked.
    std::optional<double> claim(const LaneHit& press) override {
        target_ = handleAt(press);
        if (!target_) return std::nullopt;
        return 0.0;
    }
    std::optional<QCursor> hoverCursor(const LaneHit& hover) const override {
        if (handleAt(hover)) return QCursor(Qt::SizeHorCursor);
        return std::nullopt;
    }

    // Sets up the trim state that the painter and the later moves read. If the clip is gone it
    // stops before trimClipID and clip_ are set, and the moves that follow then do nothing.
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
        // Worked out once, from the clip, zoom and magnet setting at the start; delta clamps to
        // these bounds for the whole drag.
        s.trimBounds = trimBounds(*clip, target_->edge, editor_.zoom(), limits.before, limits.after,
                                  editor_.appState().isMagnetEnabled.get());
        s.trimDelta = 0;
        s.lastTrimPreviewTime = 0;
        s.lastTrimPreviewDelta = 0;
        // delta and edgeTime measure from this copy, so the starting edge stays fixed during the
        // drag.
        clip_ = *clip;
        // Applies the travel already made between the press and the start of the drag. It has to
        // come last, as it needs clip_ and the state set above.
        dragMoved(press, now);
    }

    void dragMoved(const LaneHit& press, const LaneHit& now) override {
        auto& s = editor_.state();
        if (!s.trimClipID || !clip_) return;
        TimelineViewModel& vm = editor_.viewModel();
        const double d = delta(press, now);
        s.trimDelta = d;
        // With the magnet on, a main track clip ripples by its change in length: a leading edge
        // moved 20 px right shortens it, giving -20, while a trailing edge moved 20 px right
        // lengthens it, giving 20.
        if (editor_.appState().isMagnetEnabled.get() && vm.isOnMainTrack(clip_->id)) {
            vm.trimRippleClipID = clip_->id;
            vm.trimRippleDelta = *s.trimEdge == ClipTrimEdge::leading ? -d : d;
        } else {
            // Cleared on each such move, so no ripple is left over if the magnet is switched off
            // during the drag.
            vm.trimRippleClipID = std::nullopt;
            vm.trimRippleDelta = 0.0;
        }
        const double time = editor_.now();
        // A preview frame is asked for only when both the edge has moved enough and enough time
        // has passed. Both are measured from the last request, not the last move, so small steps
        // add up.
        if (std::abs(d - s.lastTrimPreviewDelta) >= kTrimPreviewMinDelta &&
            time - s.lastTrimPreviewTime >= kTrimPreviewMinInterval) {
            s.lastTrimPreviewTime = time;
            s.lastTrimPreviewDelta = d;
            vm.requestTrimPreviewFrame(trimPreviewMediaTime(*clip_, *s.trimEdge, d, editor_.zoom()));
        }
        editor_.lanes().updateLaneOfClip(clip_->id);
    }

    // Commits the trim. The displacement is worked out anew from the release point, not taken from
    // the last move.
    void dragEnded(const LaneHit& press, const LaneHit& now) override {
        auto& s = editor_.state();
        if (!s.trimClipID || !clip_) return finish();
        TimelineViewModel& vm = editor_.viewModel();
        const double d = delta(press, now);
        const ClipTrimEdge edge = *s.trimEdge;
        const Uuid id = clip_->id;
        // Leaves the playhead on the released edge: an edge that began at 4 s and moved by the
        // width of half a second puts it at 4.5 s. This reads clip_, so it must come before
        // finish.
        vm.setPlayheadTime(edgeTime() + geometry::time(d, editor_.zoom()));
        if (auto* preview = vm.previewVM()) preview->endTrimPreview();
        // The ripple shown during the drag is dropped before the real trim is made, so the two do
        // not add up.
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

    // Makes no trimClip call: it only takes down the preview and the ripple, and finish clears the
    // rest.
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
    // The timeline time of the dragged edge before the trim. clip_ must hold a value.
    double edgeTime() const {
        return editor_.state().trimEdge == ClipTrimEdge::leading ? clip_->timelineStart : clip_->timelineEnd();
    }
    // The edge's displacement: the pointer's travel in the lane content, clamped, then snapped.
    double delta(const LaneHit& press, const LaneHit& now) const {
        const auto& s = editor_.state();
        const double zoom = editor_.zoom();
        // A travel of 130 px with an upper bound of 100 gives 100, and that clamped edge is what
        // gets snapped.
        double d = clampTrim(now.lanePos.x() - press.lanePos.x(), s.trimBounds);
        const double edge = edgeTime();
        // A snap can lead past the bounds, so its result is clamped again: a snap to 104 px with a
        // bound of 100 stays at 100. With no snap the clamped travel stands.
        if (const auto snapped = editor_.viewModel().snapTrimEdge(clip_->id, edge + geometry::time(d, zoom), zoom))
            d = clampTrim(editorPx(*snapped - edge, zoom), s.trimBounds);
        return d;
    }
    // The common end of a release and a cancel. It also runs when no trim got under way, so every
    // step here must work on state that is already empty.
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
    // Set by claim, read when the drag starts, and emptied by finish.
    std::optional<Target> target_;
    std::optional<Clip> clip_; // the clip as the trim began
};

} // namespace

// The editor is kept by reference and must outlive the tool.
std::unique_ptr<LaneTool> makeTrimTool(ClipEditor& editor) { return std::make_unique<TrimTool>(editor); }

} // namespace cutova
