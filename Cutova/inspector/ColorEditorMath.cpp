/*
 * Converts pointer positions into parameter values, and stored parameters back into geometry, for
 * three colour editors. Nothing here changes an effect: adding or deleting a curve point returns a
 * list of writes, which the caller applies in order. Curve points live in numbered slots in no
 * particular order, while callers name a point by its position sorted by x. curveSlotAt joins the
 * two by sorting, then matching coordinates against the slots. Each reader supplies its own
 * default for an absent parameter.
 */
#include "inspector/ColorEditorMath.h"

#include "rendering/EffectFilterMapper.h"

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

std::optional<double> stored(const Effect& effect, const QString& key) {
    const auto found = effect.parameters.find(key);
    if (found == effect.parameters.end()) return std::nullopt;
    return found->second;
}

double storedOr(const Effect& effect, const QString& key, double missing) {
    return stored(effect, key).value_or(missing);
}

} // namespace

// ---- colour wheels

WheelColor wheelColorAt(QPointF location, double wheelSize, double puckSize) {
    const double radius = wheelSize / 2 - puckSize / 2;
    const double dx = location.x() - wheelSize / 2, dy = location.y() - wheelSize / 2;
    const double distance = std::hypot(dx, dy);
    // Widget y grows downwards, so the angle runs clockwise from the right and the sine is
    // negative above the centre.
    const double angle = std::atan2(dy, dx);
    const double n = radius > 0 ? std::min(distance, radius) / radius : 0;
    const auto clamp = [](double v) { return std::clamp(v, -1.0, 1.0); };
    // On the right rim (n 1, angle 0) this gives (1, 0, -1); at the top, where the sine is -1, it
    // gives (0.5, 1, 0.5).
    return {clamp(n * std::cos(angle) - 0.5 * n * std::sin(angle)), clamp(-n * std::sin(angle)),
            clamp(-n * std::cos(angle) - 0.5 * n * std::sin(angle))};
}

QPointF puckOffset(WheelColor color, double wheelSize, double puckSize) {
    const double radius = wheelSize / 2 - puckSize / 2;
    // Undoes wheelColorAt: r - b is twice the horizontal part and g the negated vertical part. The
    // result is exact unless a clamp there cut a value.
    QPointF offset(radius * (color.r - color.b) / 2, -(color.g * radius));
    const double length = std::hypot(offset.x(), offset.y());
    // Offsets of (1, 1, -1) lie 1.41 radii out and are scaled back along the same direction.
    if (length > radius && length > 0) offset *= radius / length;
    return offset;
}

// ---- RGB curves

QString channelLetter(CurveChannel channel) {
    switch (channel) {
    case CurveChannel::master: return QStringLiteral("M");
    case CurveChannel::red: return QStringLiteral("R");
    case CurveChannel::green: return QStringLiteral("G");
    case CurveChannel::blue: return QStringLiteral("B");
    }
    return QStringLiteral("M");
}

QString curveCountKey(CurveChannel channel) {
    return QStringLiteral("curve") + channelLetter(channel) + QStringLiteral("_count");
}

QString curvePointKey(CurveChannel channel, int slot, bool y) {
    return QStringLiteral("curve%1_%2_%3").arg(channelLetter(channel)).arg(slot).arg(QChar(y ? u'y' : u'x'));
}

int curvePointCount(const Effect& effect, CurveChannel channel) {
    const double count = storedOr(effect, curveCountKey(channel), 2);
    // Converting NaN to int is undefined, and std::clamp would let it through.
    if (!std::isfinite(count)) return 2;
    return int(std::clamp(std::trunc(count), 0.0, double(kMaxCurvePoints)));
}

std::vector<CurvePoint> curvePoints(const Effect& effect, CurveChannel channel) {
    const int n = curvePointCount(effect, channel);
    std::vector<CurvePoint> points;
    points.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        points.emplace_back(storedOr(effect, curvePointKey(channel, i, false), 0),
                            storedOr(effect, curvePointKey(channel, i, true), 0));
    std::stable_sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.first < b.first; });
    return points;
}

double evaluateCurve(const std::vector<CurvePoint>& sorted, double t) {
    std::vector<std::pair<float, float>> points;
    points.reserve(sorted.size());
    for (const auto& [x, y] : sorted) points.emplace_back(float(x), float(y));
    return EffectFilterMapper::evaluateCurve(points, float(t));
}

std::optional<int> curveSlotOf(const Effect& effect, CurveChannel channel, CurvePoint point) {
    const int n = curvePointCount(effect, channel);
    for (int i = 0; i < n; ++i) {
        // The default of -1 differs from the 0 in curvePoints, so a point shown at 0 for want of a
        // coordinate finds no slot.
        const double x = storedOr(effect, curvePointKey(channel, i, false), -1);
        const double y = storedOr(effect, curvePointKey(channel, i, true), -1);
        if (std::abs(x - point.first) < 0.001 && std::abs(y - point.second) < 0.001) return i;
    }
    return std::nullopt;
}

std::optional<int> curveSlotAt(const Effect& effect, CurveChannel channel, int k) {
    const auto points = curvePoints(effect, channel);
    if (k < 0 || k >= int(points.size())) return std::nullopt;
    // With x values 0, 1, 0.5 in slots 0 to 2, position 1 is the point at 0.5 and gives slot 2.
    // Identical points give the first slot.
    return curveSlotOf(effect, channel, points[size_t(k)]);
}

std::vector<ParameterWrite> addCurvePointWrites(const Effect& effect, CurveChannel channel, double x, double y) {
    const int n = curvePointCount(effect, channel);
    if (n >= kMaxCurvePoints) return {};
    // The count goes last, so it never covers a slot whose coordinates are still to be written.
    return {{curvePointKey(channel, n, false), std::clamp(x, 0.0, 1.0)},
            {curvePointKey(channel, n, true), std::clamp(y, 0.0, 1.0)},
            {curveCountKey(channel), double(n + 1)}};
}

bool canDeleteCurvePoint(const Effect& effect, CurveChannel channel, int k) {
    const int n = int(curvePoints(effect, channel).size());
    return k >= 1 && k <= n - 2;
}

std::vector<ParameterWrite> deleteCurvePointWrites(const Effect& effect, CurveChannel channel, int k) {
    const int n = curvePointCount(effect, channel);
    if (n < 3 || !canDeleteCurvePoint(effect, channel, k)) return {};
    const auto slot = curveSlotAt(effect, channel, k);
    if (!slot) return {};
    std::vector<ParameterWrite> writes;
    for (int j = *slot + 1; j < n; ++j) {
        // Values are read from the unchanged effect. Deleting slot 1 of 4 copies slot 2 to 1 and 3
        // to 2, then zeroes slot 3.
        writes.push_back({curvePointKey(channel, j - 1, false), storedOr(effect, curvePointKey(channel, j, false), 0)});
        writes.push_back({curvePointKey(channel, j - 1, true), storedOr(effect, curvePointKey(channel, j, true), 0)});
    }
    writes.push_back({curvePointKey(channel, n - 1, false), 0});
    writes.push_back({curvePointKey(channel, n - 1, true), 0});
    writes.push_back({curveCountKey(channel), double(n - 1)});
    return writes;
}

// ---- HSL correction

HSLBand hslBand(const Effect& effect) {
    return {storedOr(effect, QStringLiteral("targetHue"), 0), storedOr(effect, QStringLiteral("hueRange"), 0.1),
            storedOr(effect, QStringLiteral("hueSoftness"), 0.05)};
}

double hslTargetHueAt(double p) {
    return std::clamp(p, 0.0, 1.0);
}

double hslRangeFromLeftHandle(double targetHue, double p) {
    // A pointer at or beyond the target gives the minimum: target 0.3 and p 0.1 make 0.2, but p
    // 0.5 makes 0.01.
    return std::max(std::min(targetHue - std::clamp(p, 0.0, 1.0), 0.5), 0.01);
}

double hslRangeFromRightHandle(double targetHue, double p) {
    return std::max(std::min(std::clamp(p, 0.0, 1.0) - targetHue, 0.5), 0.01);
}

double hslWeight(const HSLBand& band, double hue) {
    double d = std::abs(hue - band.targetHue);
    d = std::fmod(d, 1.0);
    // Takes the shorter way round the circle: hue 0.9 and target 0.02 are 0.88 apart directly, so
    // 0.12. With range 0.1 and softness 0.05 the weight is 0.6.
    d = std::min(d, 1.0 - d);
    if (d <= band.hueRange) return 1;
    // Zero softness makes a hard edge and must return before the division below.
    if (band.hueSoftness <= 0 || d >= band.hueRange + band.hueSoftness) return 0;
    return 1 - (d - band.hueRange) / band.hueSoftness;
}

double hslOverlayOpacity(const HSLBand& band, double hue) {
    return 0.6 * (1 - hslWeight(band, hue));
}

} // namespace cutova
