// The timeline panel's arithmetic, apart from the widgets so tests can walk it with tables: the
// effective zoom and the pinch's commit, split availability, the ruler's tick interval, the
// lanes' culling window and the ruler scrub's throttle. Pure values; any thread (the throttle
// belongs to the thread that owns its scrub).
#pragma once

#include "foundation/Uuid.h"
#include "model/Timeline.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace cutova {

inline constexpr double kMinTimelineZoom = 0.1;
inline constexpr double kMaxTimelineZoom = 10;

// zoomLevel x the live pinch factor, raised to 0.1 and then lowered to 10.
double effectiveZoom(double zoomLevel, double gestureScale);
// What a pinch that started from `baseZoom` commits at its end: baseZoom x m within 0.1 ... 10.
//   2 x 3 -> 6;  8 x 2 -> 10;  1 x 0.01 -> 0.1
double pinchCommitZoom(double baseZoom, double magnification);

// Whether a split at `time` is possible: the one selected clip (when it lies on a video or audio
// track) strictly contains the time by more than 0.01 s on both sides; otherwise any clip of the
// video tracks, then the audio tracks, does. False without a timeline.
//   clip 2 ... 5 selected: 2.005 false, 2.02 true, 4.995 false
bool splitAvailable(const Timeline* timeline, const std::optional<Uuid>& selectedClipID, double time);

// The ruler's tick interval at a zoom: the first of 0.5, 1, 2, 5, 10, 15, 30, 60 s that covers
// 100 px, else 60 s.   zoom 1 -> 1 s;  0.25 -> 5 s;  4 -> 0.5 s;  0.1 -> 10 s
double rulerTickInterval(double zoom);

// The ticks whose x lies in [fromX, toX] of the content (both ends included), at most up to the
// content width: time 0, interval, 2 x interval ... Each tick's time is index x interval, so the
// list does not drift on long timelines.
struct RulerTick {
    double time = 0;
    double x = 0;
};
std::vector<RulerTick> rulerTicks(double zoom, double totalWidth, double fromX, double toX);

// A tick's label: minutes and seconds on a whole second, and between seconds the frame within
// the second at the project's rate after them, so no two ticks read the same (a rate below 1
// gives tenths instead).   1 -> "0:01";  1.5 at 30 fps -> "0:01:15";  61.5 at 0 -> "1:01.5"
QString rulerLabel(double time, double frameRate);

// The lanes' culling rule: a clip spanning [startX, endX] of the content is drawn when
// startX <= offset + width + 200 and offset - 200 <= endX (both inclusive), where offset and
// width are those of the visible lane area (the viewport, not the content).
inline constexpr double kLaneCullMargin = 200;
bool isInVisibleWindow(double startX, double endX, double visibleOffset, double visibleWidth);

// The ruler scrub's throttle: a step is applied when at least 0.016 s have passed since the last
// applied one; a change inside the interval is dropped, not deferred. The clock is injectable
// (seconds on any monotonic scale). A new scrub starts against the last applied step of the
// previous one, as the panel keeps it across drags.
class ScrubThrottle {
  public:
    static constexpr double interval = 0.016;
    using Clock = std::function<double()>;
    explicit ScrubThrottle(Clock clock);
    // True when the step may be applied now; records it as applied.
    bool admit();
    std::optional<double> lastApplied() const { return last_; }

  private:
    Clock clock_;
    std::optional<double> last_; // none: the distant past
};

} // namespace cutova
