// The arithmetic of the three colour-grading editors, apart from their widgets: where a colour
// wheel's puck sits and what a drag on the wheel writes; how an RGB curve is read from an
// effect's flat parameters and what adding, moving and deleting a point writes; and the HSL
// editor's handle values and the darkening of its hue band. Pure functions over effect values;
// any thread.
#pragma once

#include "model/Effect.h"

#include <QPointF>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace cutova {

// One parameter write, in the order the editor makes them.
struct ParameterWrite {
    QString key;
    double value = 0;
    bool operator==(const ParameterWrite&) const = default;
};

// ---- colour wheels

struct WheelColor {
    double r = 0, g = 0, b = 0;
    bool operator==(const WheelColor&) const = default;
};

// The red, green and blue offsets a drag at `location` (in the wheel's own coordinates) writes:
// strength is the distance from the centre over the puck's travel radius, at most 1; each value
// is clamped to -1…1.
WheelColor wheelColorAt(QPointF location, double wheelSize, double puckSize);
// The puck's offset from the centre for stored offsets, held on the rim when they reach beyond it.
QPointF puckOffset(WheelColor color, double wheelSize, double puckSize);

// ---- RGB curves

enum class CurveChannel { master, red, green, blue };
inline constexpr CurveChannel kCurveChannels[] = {CurveChannel::master, CurveChannel::red, CurveChannel::green,
                                                  CurveChannel::blue};
inline constexpr int kMaxCurvePoints = 5;

// "M", "R", "G", "B": the tab label, and the letter of the keys ("curveM_count", "curveM_0_x").
QString channelLetter(CurveChannel channel);
QString curveCountKey(CurveChannel channel);
QString curvePointKey(CurveChannel channel, int slot, bool y);

// The stored count truncated toward zero: missing or not finite reads as 2, and it is held to
// 0…5, so a damaged count never asks for unbounded work.
int curvePointCount(const Effect& effect, CurveChannel channel);
using CurvePoint = std::pair<double, double>;
// The channel's points sorted by x (stable: equal x keep their storage order); a missing
// coordinate reads as 0.
std::vector<CurvePoint> curvePoints(const Effect& effect, CurveChannel channel);
// The curve at input t, as the renderer evaluates it.
double evaluateCurve(const std::vector<CurvePoint>& sorted, double t);
// The storage slot of the point (ox, oy): the first slot whose stored x and y are each within
// 0.001 (a missing coordinate never matches).
std::optional<int> curveSlotOf(const Effect& effect, CurveChannel channel, CurvePoint point);
// The slot of the point at sorted position k, if any.
std::optional<int> curveSlotAt(const Effect& effect, CurveChannel channel, int k);

// A point at (x, y) (each clamped to 0…1) in the next slot and the count raised; nothing when the
// channel holds 5 points or more.
std::vector<ParameterWrite> addCurvePointWrites(const Effect& effect, CurveChannel channel, double x, double y);
// The point at sorted position k removed (later slots move down one, the freed last slot is
// zeroed); nothing for an end point, a count below 3 or an unmatched point.
std::vector<ParameterWrite> deleteCurvePointWrites(const Effect& effect, CurveChannel channel, int k);
// Whether the point at sorted position k offers "Delete Point".
bool canDeleteCurvePoint(const Effect& effect, CurveChannel channel, int k);

// ---- HSL correction

struct HSLBand {
    double targetHue = 0, hueRange = 0.1, hueSoftness = 0.05;
};
HSLBand hslBand(const Effect& effect);
// The values the handles write for a pointer at p (a fraction of the spectrum, clamped to 0…1).
double hslTargetHueAt(double p);
double hslRangeFromLeftHandle(double targetHue, double p);  // targetHue - p, held to 0.01…0.5
double hslRangeFromRightHandle(double targetHue, double p); // p - targetHue, held to 0.01…0.5
// How much of the correction the renderer gives hue h (0…1): 1 within the range of the target,
// measured around the circle, fading linearly to 0 at range plus softness.
double hslWeight(const HSLBand& band, double hue);
// The band overlay's darkness at hue h: black at opacity 0.6 × (1 − weight), so the band wraps at
// the ends of the spectrum as the renderer's does.
double hslOverlayOpacity(const HSLBand& band, double hue);

} // namespace cutova
