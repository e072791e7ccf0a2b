/*
 * Stateless arithmetic for zoom limits, splitting, ruler ticks and lane culling, plus the small
 * stateful throttle for scrubbing. The ruler functions build on one another: rulerTickInterval
 * picks the spacing, rulerTicks lists the ticks of a stretch of content, and rulerLabel words each
 * of their times.
 */
#include "timeline/frame/TimelineFrameMath.h"

#include "model/TimeFormatter.h"
#include "timeline/TimelineGeometry.h"

#include <algorithm>
#include <cmath>

namespace cutova {

double effectiveZoom(double zoomLevel, double gestureScale) {
    return std::min(std::max(zoomLevel * gestureScale, kMinTimelineZoom), kMaxTimelineZoom);
}

// Uses the same bounds as effectiveZoom, so the committed zoom equals the one last shown live for
// the same base and factor.
double pinchCommitZoom(double baseZoom, double magnification) {
    return std::min(std::max(baseZoom * magnification, kMinTimelineZoom), kMaxTimelineZoom);
}

namespace {

constexpr double kSplitMargin = 0.01;

// A clip of 0.02 s or less can't satisfy both comparisons, so it is not splittable anywhere.
bool strictlyInside(const Clip& clip, double time) {
    return clip.timelineStart + kSplitMargin < time && time < clip.timelineEnd() - kSplitMargin;
}

} // namespace

bool splitAvailable(const Timeline* timeline, const std::optional<Uuid>& selectedClipID, double time) {
    if (!timeline) return false;
    if (selectedClipID) {
        // Once the selected clip is found its answer is final, even if another clip lies under the
        // time. An id found on neither kind of track falls through to the search over all clips.
        for (const auto* tracks : {&timeline->videoTracks, &timeline->audioTracks})
            for (const Track& track : *tracks)
                for (const Clip& clip : track.clips)
                    if (clip.id == *selectedClipID) return strictlyInside(clip, time);
    }
    for (const auto* tracks : {&timeline->videoTracks, &timeline->audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips)
                if (strictlyInside(clip, time)) return true;
    return false;
}

double rulerTickInterval(double zoom) {
    static constexpr double intervals[] = {0.5, 1, 2, 5, 10, 15, 30, 60};
    // The seconds that 100 px span: at zoom 0.5 a second is 50 px wide, the target is 2 and the 2
    // s interval is chosen.
    const double target = 100 / geometry::pixelsPerSecond(zoom);
    for (double interval : intervals)
        if (interval >= target) return interval;
    return 60;
}

QString rulerLabel(double time, double frameRate) {
    const QString seconds = TimeFormatter::formatTime(time);
    const double fraction = time - std::floor(time);
    if (!std::isfinite(time) || time < 0 || fraction < 1e-6) return seconds;
    // Written as a negated comparison so that a NaN rate also takes the tenths branch.
    if (!(frameRate >= 1) || !std::isfinite(frameRate))
        return seconds + QLatin1Char('.') + QString::number(int(std::lround(fraction * 10)) % 10);
    // Rounded to the nearest frame: 1.5 s at 25 fps is 12.5 frames into the second, giving
    // "0:01:13".
    const int frame = int(std::lround(fraction * frameRate));
    return seconds + QLatin1Char(':') + QStringLiteral("%1").arg(frame, 2, 10, QLatin1Char('0'));
}

std::vector<RulerTick> rulerTicks(double zoom, double totalWidth, double fromX, double toX) {
    std::vector<RulerTick> ticks;
    const double pps = geometry::pixelsPerSecond(zoom);
    const double end = totalWidth / pps;
    if (end < 0) return ticks;
    const double interval = rulerTickInterval(zoom);
    const double stepX = interval * pps;
    // The 1e-9 here and below keeps a tick whose index comes out a hair off a whole number through
    // division. At zoom 1 with width 450 and the range 130 to 520, the step is 100 px, first is 2
    // and last is min(4, 5), so the ticks are 2, 3 and 4 s.
    const double lastIndex = std::floor(end / interval + 1e-9);
    const double first = std::max(0.0, std::ceil(fromX / stepX - 1e-9));
    const double last = std::min(lastIndex, std::floor(toX / stepX + 1e-9));
    for (double i = first; i <= last; i += 1) {
        const double t = i * interval;
        ticks.push_back({t, geometry::xPosition(t, zoom)});
    }
    return ticks;
}

bool isInVisibleWindow(double startX, double endX, double visibleOffset, double visibleWidth) {
    // With offset 1000 and width 800 the window is 800 to 2000: a clip ending at 800 is kept, one
    // starting at 2001 is culled.
    return startX <= visibleOffset + visibleWidth + kLaneCullMargin && visibleOffset - kLaneCullMargin <= endX;
}

ScrubThrottle::ScrubThrottle(Clock clock) : clock_(std::move(clock)) {}

bool ScrubThrottle::admit() {
    const double now = clock_();
    // The first step passes because last_ is empty. Refused steps leave last_ alone, so a rapid
    // stream still gets through: after 0.000, a step at 0.010 is dropped and one at 0.020
    // admitted.
    if (last_ && now - *last_ < interval) return false;
    last_ = now;
    return true;
}

} // namespace cutova
