// The clip body (hover, and a press that deselects keyframes) and the razor (a cut line under
// the pointer; a click splits there).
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

} // namespace

std::unique_ptr<LaneTool> makeClipBodyTool(ClipEditor& editor) { return std::make_unique<ClipBodyTool>(editor); }

std::unique_ptr<LaneTool> makeRazorTool(ClipEditor& editor) { return std::make_unique<RazorTool>(editor); }

} // namespace cutova
