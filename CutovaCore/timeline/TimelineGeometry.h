// The timeline's fixed geometry: lane sizes, the horizontal time scale, and the vertical layout
// of the lanes that drags, drops and the marquee share. Pure functions over the timeline and the
// per-track lane heights; the engine and the timeline views use the same numbers. Any thread.
//
// Horizontal: x = t * pixelsPerSecond(zoom), with time 0 at x 0 and the zoom floored at 0.1.
//
// Vertical (the lane area, y growing downwards from its top):
//   0 ..20                     trackLanePadding
//   20 + 60 i                  text lane i, 60 tall, no gaps
//   B = 20 + 60 * textTracks   video lanes: each its lane height, then a 4-point gap
//                              adjustment lanes, 60 each
//   + 1                        divider
//                              audio lanes: each its lane height, then a 4-point gap
#pragma once

#include "foundation/Uuid.h"
#include "model/Timeline.h"

#include <QPointF>
#include <QRectF>

#include <unordered_map>

namespace cutova {

// Lane height per track id; a track without an entry has the default height. Not saved with the
// project.
using TrackHeights = std::unordered_map<Uuid, double>;

namespace geometry {

inline constexpr double defaultTrackHeight = 60;
inline constexpr double minTrackHeight = 30;
inline constexpr double maxTrackHeight = 200;
inline constexpr double trackHeaderWidth = 120;
inline constexpr double rulerHeight = 28;
inline constexpr double trackLanePadding = 20;
inline constexpr double pixelsPerSecondBase = 100;
inline constexpr double minClipDuration = 0.1; // seconds; also the shortest clip a pass may leave
inline constexpr double textLaneHeight = 60;
inline constexpr double laneGap = 4;     // below every video and audio lane, part of no lane
inline constexpr double laneDivider = 1; // between the video and the audio lanes
inline constexpr double minZoom = 0.1;
inline constexpr double trailingSeconds = 10; // the scrollable width reaches this far past the end

// Points per second: max(zoom, 0.1) * 100, so a zoom of 0 or below counts as 0.1.
double pixelsPerSecond(double zoom);
double xPosition(double time, double zoom);
// Not clamped: a negative x gives a negative time.
double time(double x, double zoom);
// (duration + 10) * points per second.
double contentWidth(double duration, double zoom);

// The rectangle spanned by two corners, whatever their order (positive width and height).
QRectF rectSpanning(QPointF origin, QPointF end);

// The lane height stored for the track, or 60.
double laneHeight(const TrackHeights& heights, const Uuid& trackID);
// A requested lane height clamped into 30 ... 200 (both ends included); NaN gives 60.
double clampedLaneHeight(double height);

// B: the y where the text lanes end and the video lanes begin.
double textLanesBottom(const Timeline& timeline);
// The adjustment lanes between the last video lane and the divider: 60 each.
double adjustmentLanesHeight(const Timeline& timeline);

} // namespace geometry
} // namespace cutova
