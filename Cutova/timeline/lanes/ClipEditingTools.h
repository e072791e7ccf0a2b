// What the clip editor's gesture tools share: pixel and time conversions, the tests of when a
// clip shows its detail, keyframe nodes near a point, the state of a node drag, and the makers of
// each tool, which ClipEditor::install adds to the lane view's gesture rule.
#pragma once

#include "timeline/lanes/ClipEditing.h"
#include "timeline/lanes/LaneGesture.h"
#include "state/AppState.h"
#include "timeline/lanes/ClipGeometry.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

std::unique_ptr<LaneTool> makeClipBodyTool(ClipEditor& editor);
std::unique_ptr<LaneTool> makeRazorTool(ClipEditor& editor);
std::unique_ptr<LaneTool> makeTrimTool(ClipEditor& editor);
// The volume line's nodes (`nodes`) or the line itself.
std::unique_ptr<LaneTool> makeVolumeTool(ClipEditor& editor, bool nodes);
std::unique_ptr<LaneTool> makeSpeedTool(ClipEditor& editor);
std::unique_ptr<LaneTool> makePropertyBandTool(ClipEditor& editor);

namespace clipedit {

inline double editorPx(double seconds, double zoom) {
    return seconds * geometry::pixelsPerSecond(zoom);
}

inline bool razorActive(AppState& app) {
    return app.currentTool.get() == TimelineTool::razor;
}

inline bool clipShowsDetail(ClipEditor& editor, const Clip& clip) {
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
inline double clipTimelineTimeOf(const Clip& clip, double mediaOffset) {
    return clip.timelineStart + clip.timelineOffset(mediaOffset);
}

// --- node drags shared by the volume and speed editors

struct NodeDrag {
    Uuid clipID;
    Uuid keyframeID;
    double startTime = 0;
    double startValue = 0;
    std::optional<DragAxis> axis;
};


} // namespace clipedit

} // namespace cutova
