// TimelineViewModel: snapping dragged times and showing the guide line. Runs on every pointer move
// of a drag, so nothing here allocates.
#include "timeline/TimelineViewModel.h"

namespace cutova {

// Gathers what the snap functions need afresh on each call, so a playhead or snap mode that
// changed during the drag counts from the next pointer move.
std::optional<SnapContext> TimelineViewModel::snapContext(double zoom) {
    if (!appState_ || !appState_->isSnappingEnabled.get()) {
        // Removes a guide left by an earlier snap, which would otherwise stay on screen when
        // snapping is switched off in the middle of a drag.
        snapIndicatorX = std::nullopt;
        return std::nullopt;
    }
    const Project* current = project();
    if (!current) return std::nullopt;
    return SnapContext{current->timeline, appState_->currentTime(), appState_->snapMode.get(), zoom};
}

namespace {

// The guide follows every answer: it stands where a candidate won and goes when none did.
std::optional<double> showGuide(Published<std::optional<double>>& guide,
                                const std::optional<SnapResult>& result) {
    // The guide's position and the snapped time are separate values of the result: the first is
    // only published for drawing, the second is what the caller applies.
    guide = result ? std::optional<double>(result->guideX) : std::nullopt;
    return result ? std::optional<double>(result->time) : std::nullopt;
}

} // namespace

// No value means either that snapping is unavailable or that no candidate won. The caller cannot
// tell these apart and has its own unsnapped start to fall back on.
std::optional<double> TimelineViewModel::snapClipStart(const Uuid& clipID, double start, double length,
                                                       double zoom) {
    const auto context = snapContext(zoom);
    return context ? showGuide(snapIndicatorX, snapClipStartTime(*context, clipID, start, length))
                   : std::nullopt;
}

std::optional<double> TimelineViewModel::snapTrimEdge(const Uuid& clipID, double edge, double zoom) {
    const auto context = snapContext(zoom);
    return context ? showGuide(snapIndicatorX, snapClipEdgeTime(*context, clipID, edge)) : std::nullopt;
}

std::optional<double> TimelineViewModel::snapTextStart(const Uuid& overlayID, double start, double duration,
                                                       double zoom) {
    const auto context = snapContext(zoom);
    return context ? showGuide(snapIndicatorX, snapTextStartTime(*context, overlayID, start, duration))
                   : std::nullopt;
}

std::optional<double> TimelineViewModel::snapTextTrimEdge(const Uuid& overlayID, double edge, double zoom) {
    const auto context = snapContext(zoom);
    return context ? showGuide(snapIndicatorX, snapTextEdgeTime(*context, overlayID, edge)) : std::nullopt;
}

// Always gives a usable time, unlike the snaps above: 4.98 becomes 5.0 if a candidate at 5.0 wins,
// and stays 4.98 if none does.
double TimelineViewModel::snapPlayhead(double time, double zoom) {
    const auto context = snapContext(zoom);
    return context ? showGuide(snapIndicatorX, snapPlayheadTime(*context, time)).value_or(time) : time;
}

// For the end of a drag: the guide changes only when a snap is asked for, so the last one would
// otherwise remain.
void TimelineViewModel::clearSnapIndicator() {
    snapIndicatorX = std::nullopt;
}

} // namespace cutova
