// The arithmetic of moving the playhead, fitting the zoom to the window and pacing trim-preview
// frames. Pure functions; main thread in practice.
#pragma once

#include <optional>

namespace cutova {

// Where a seek puts the playhead: the time when it is 0 or more, else 0; a time that is not finite
// (NaN, infinity) is no place on the timeline and also gives 0. No other upper bound: the preview
// clamps its own seek to its duration.
double playheadTarget(double time);

// The time of the frame nearest to `time` at `frameRate` frames per second, and the start of the
// frame that holds it (the frame a timecode shows; a time within a millionth of a second of the
// next frame counts as that frame). A rate below 1 or not finite leaves the time as it is.
//   30 fps: 2.058 -> nearest 2.066667 (frame 62), start 2.033333 (frame 61)
double nearestFrameTime(double time, double frameRate);
double frameStartTime(double time, double frameRate);

// The zoom at which a timeline of `duration` seconds fills 90 % of `availableWidth` points at 100
// points per second, within 0.1...10; none (keep the zoom) for an empty timeline or before the
// view has reported a width.
//   20 s in 1000 points -> 0.45;  0.5 s -> 10;  1000 s in 500 points -> 0.1
std::optional<double> zoomToFitLevel(double duration, double availableWidth);

// Trim-preview frames are requested at most this often while a trim handle moves, seconds.
inline constexpr double trimFrameInterval = 0.04;

// Whether a trim frame may be requested now or its time must be parked until the frame in flight
// arrives. Times are seconds of a monotonic clock, so a change of the system time can neither
// stall the preview nor flood it; `lastRequest` none means no frame was requested yet.
bool mayRequestTrimFrame(bool isGenerating, double now, std::optional<double> lastRequest);

} // namespace cutova
