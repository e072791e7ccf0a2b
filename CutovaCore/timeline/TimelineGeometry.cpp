/*
 * Converts between timeline seconds and view points, and sizes the lanes. The horizontal
 * conversions go through pixelsPerSecond, so they share one zoom floor and time undoes xPosition
 * at the same zoom.
 */
#include "timeline/TimelineGeometry.h"

#include <algorithm>
#include <cmath>

namespace cutova::geometry {

double pixelsPerSecond(double zoom) {
    return std::max(zoom, minZoom) * pixelsPerSecondBase;
}

double xPosition(double time, double zoom) {
    return time * pixelsPerSecond(zoom);
}

double time(double x, double zoom) {
    // The floored zoom keeps a zoom of 0 from causing a division by zero: 50 points at zoom 0 is
    // 50 / 10 = 5 s.
    return x / pixelsPerSecond(zoom);
}

double contentWidth(double duration, double zoom) {
    return (duration + trailingSeconds) * pixelsPerSecond(zoom);
}

QRectF rectSpanning(QPointF origin, QPointF end) {
    // A drag from (50, 80) to (20, 90) gives x 20, y 80, width 30, height 10.
    return QRectF(std::min(origin.x(), end.x()), std::min(origin.y(), end.y()),
                  std::abs(end.x() - origin.x()), std::abs(end.y() - origin.y()));
}

double laneHeight(const TrackHeights& heights, const Uuid& trackID) {
    const auto it = heights.find(trackID);
    return it == heights.end() ? defaultTrackHeight : it->second;
}

double clampedLaneHeight(double height) {
    if (std::isnan(height)) return defaultTrackHeight; // a NaN lane would break every y below it
    return std::min(std::max(height, minTrackHeight), maxTrackHeight);
}

double textLanesBottom(const Timeline& timeline) {
    return trackLanePadding + textLaneHeight * double(timeline.textTracks.size());
}

double adjustmentLanesHeight(const Timeline& timeline) {
    return defaultTrackHeight * double(timeline.adjustmentTracks.size());
}

} // namespace cutova::geometry
