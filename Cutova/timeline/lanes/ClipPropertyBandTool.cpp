// The effect keyframe band of a clip.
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

// --- the effect keyframe band

class PropertyBandTool : public LaneTool {
  public:
    explicit PropertyBandTool(ClipEditor& editor) : editor_(editor) {}

    // A snapshot taken at the hit: the clip's keyframes as they were then, and the index of the
    // picked one among them.
    struct Target {
        Uuid clipID;
        std::vector<FlatKeyframe> flat;
        std::size_t index = 0;
    };
    // Finds the keyframe under the pointer in two steps: the pointer must be on a drawn diamond,
    // then the nearest keyframe in the flat list is taken. Gives none when the clip shows no
    // detail, has no effect keyframes or has no media length.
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
                // The nearest keyframe need not be the one the diamond is drawn for, as others
                // less than 1/30 s away share it. At equal distance the first in the flat list
                // wins.
                const auto index =
                    propertyKeyframeAt(flat, clip.mediaDuration, hit.viewPos.x() - band.left(), band.width());
                if (!index) return std::nullopt;
                return Target{clip.id, std::move(flat), *index};
            }
        }
        return std::nullopt;
    }

    // Sets or clears the target for the whole gesture. The click and drag-start handlers read it
    // unchecked, so they may run only after a claim that returned a value.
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
        // Paired with endLiveDrag or cancelLiveDrag in endDrag, which the dragging_ flag set below
        // makes sure of.
        editor_.viewModel().beginPropertyKeyframeDrag(target_->clipID);
        // The other parameters of the same effect at the same time move with it.
        siblings_.clear();
        // Chosen once from the snapshot, so keyframes passed on the way are not picked up.
        // Keyframes of other effects stay behind even when they shared the diamond.
        for (const FlatKeyframe& other : target_->flat)
            if (other.effectID == k.effectID && other.parameter != k.parameter &&
                std::abs(other.keyframe.time - k.keyframe.time) < kKeyframeSameTime)
                siblings_.push_back({other.parameter, other.keyframe.id});
        dragging_ = true;
    }
    void dragMoved(const LaneHit&, const LaneHit& now) override {
        if (!dragging_) return;
        // The clip and its band are looked up again on each move, since the snapshot holds
        // neither; a clip that cannot be found leaves the move without effect.
        const auto at = editor_.clipAt(now, target_->clipID);
        if (!at || !(at->clip->mediaDuration > 0)) return;
        const double duration = at->clip->mediaDuration;
        const QRectF& band = at->frames.band;
        // On a 10 s clip whose band starts at x = 100 and is 400 px wide, x = 300 gives 5 s. A
        // pointer past either end holds the keyframe at 0 or at the clip's media length.
        const double time = std::clamp((now.viewPos.x() - band.left()) / band.width() * duration, 0.0, duration);
        // Used for its ids only; the time it carries is still the one from the press.
        const FlatKeyframe& k = target_->flat[target_->index];
        TimelineViewModel& vm = editor_.viewModel();
        const auto live = TimelineViewModel::Refresh::saveOnly;
        vm.movePropertyKeyframe(target_->clipID, k.effectID, k.parameter, k.keyframe.id, time, std::nullopt, live);
        // Siblings get the very same time, so a small offset they had from the dragged keyframe
        // disappears with the first move.
        for (const auto& [parameter, id] : siblings_)
            vm.movePropertyKeyframe(target_->clipID, k.effectID, parameter, id, time, std::nullopt, live);
        seekTo(time);
        editor_.repaint();
    }
    void dragEnded(const LaneHit&, const LaneHit&) override { endDrag(false); }
    void cancelled() override { endDrag(true); }

    bool contextMenuRequested(const LaneHit& hit, const QPoint& globalPos) override {
        // Tests the hit afresh and leaves target_ alone, so opening a menu does not disturb a
        // claimed press.
        const auto target = targetAt(hit);
        if (!target) return false;
        QMenu* menu = editor_.propertyMenu(target->clipID, &editor_.lanes());
        if (menu->isEmpty()) { // nothing selected on this clip: no menu opens
            delete menu;
            return true;
        }
        // popup returns while the menu is still open, so the menu has to delete itself on closing.
        // The empty one above is never shown, would never close, and is deleted by hand.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(globalPos);
        return true;
    }

  private:
    // Ends the drag: a release keeps what it changed, a cancel puts it back.
    void endDrag(bool cancel) {
        // Remembered before the flag is cleared: the view model's drag is closed only if
        // dragStarted opened it, and a second end or cancel does not close it twice.
        const bool wasDragging = dragging_;
        dragging_ = false;
        siblings_.clear();
        editor_.state().draggingPropertyKeyframe.reset();
        if (wasDragging) cancel ? editor_.viewModel().cancelLiveDrag() : editor_.viewModel().endLiveDrag();
        editor_.repaint();
    }
    // Takes an offset into the clip's media and converts it to timeline time with the clip as it
    // is now; without the clip the playhead stays put.
    void seekTo(double mediaOffset) {
        if (const auto clip = editor_.viewModel().findClip(target_->clipID))
            editor_.viewModel().seek(clipTimelineTimeOf(*clip, mediaOffset));
    }

    ClipEditor& editor_;
    std::optional<Target> target_;
    std::vector<std::pair<QString, Uuid>> siblings_;
    bool dragging_ = false;
};

} // namespace

// The class is local to this source, so this is the way to obtain one. The tool keeps a reference
// to the editor, which must outlive it.
std::unique_ptr<LaneTool> makePropertyBandTool(ClipEditor& editor) {
    return std::make_unique<PropertyBandTool>(editor);
}

} // namespace cutova
