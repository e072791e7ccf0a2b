/*
 * Works out playhead times, frame times, the fitting zoom and the pacing of trim frames from the
 * arguments alone, keeping no state between calls.
 */
#include "timeline/PlayheadNavigation.h"

#include <cmath>

namespace cutova {

double playheadTarget(double time) {
    return time >= 0 && std::isfinite(time) ? time : 0.0;
}

double nearestFrameTime(double time, double frameRate) {
    // Written as a negation so that a rate that is NaN fails the test too.
    if (!(frameRate >= 1) || !std::isfinite(frameRate) || !std::isfinite(time)) return time;
    return std::round(time * frameRate) / frameRate;
}

double frameStartTime(double time, double frameRate) {
    if (!(frameRate >= 1) || !std::isfinite(frameRate) || !std::isfinite(time)) return time;
    // A frame's own start may multiply out just under its frame number; the added microsecond
    // keeps floor from giving the frame before.
    return std::floor(time * frameRate + 1e-6 * frameRate) / frameRate;
}

std::optional<double> zoomToFitLevel(double duration, double availableWidth) {
    if (!(duration > 0) || !(availableWidth > 0)) return std::nullopt;
    double zoom = (availableWidth * 0.9) / (duration * 100.0);
    if (zoom <= 0.1) zoom = 0.1;
    if (zoom > 10) zoom = 10;
    return zoom;
}

bool mayRequestTrimFrame(bool isGenerating, double now, std::optional<double> lastRequest) {
    if (isGenerating) return false;
    return !lastRequest || now - *lastRequest >= trimFrameInterval;
}

} // namespace cutova
