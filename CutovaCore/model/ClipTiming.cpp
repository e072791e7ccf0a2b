// Clip timing: speed-ramped lengths, media <-> timeline offsets and the speed at a media offset.
// Called per rendered frame, so nothing here allocates for up to kInlinePoints speed keyframes.
//
// The speed curve is a function of the media offset: the first keyframe's speed before it, the
// last one's after it, eased or linear segments between. A timeline offset is the integral of
// 1/speed from media offset 0 to the media offset, and a clip's length is the timeline offset of
// its mediaDuration. Keyframes outside 0...mediaDuration shape the curve inside the media but
// their stretches outside it count for nothing: a clip never lasts longer than its media plays.
#include "model/Clip.h"

#include <array>
#include <cmath>
#include <span>

namespace cutova {

namespace {

constexpr double kTolerance = 1e-9;
// Timeline seconds per unit of progress that the 15- and 7-point sums of a stretch of an eased
// segment may differ by; the 15-point sum is then far closer than that. Halvings stop at a depth
// no curve within the speed clamp reaches.
constexpr double kIntegralTolerance = 1e-7;
constexpr int kMaxHalvings = 12;
constexpr int kBisectionSteps = 50;
constexpr size_t kInlinePoints = 32;
// Newton steps on an eased segment; each one at least halves the bracket, and it converges in a
// handful because the integral's slope is 1/speed.
constexpr int kInverseSteps = 80;

// A speed the arithmetic can divide by and take logs of. Documents cannot carry one at or below 0
// (the decoder mends those), but code can assign one; a non-positive or NaN speed takes the
// clamp's value instead of producing infinite or NaN times.
double timingSpeed(double speed) noexcept {
    return speed > 0 ? speed : clampedSpeed(speed);
}

struct SpeedPoint {
    double time;
    double speed;
    EasingMode easing;
};

// The clip's speed keyframes sorted by time (stable), in an inline buffer while they fit.
class SortedSpeedPoints {
  public:
    explicit SortedSpeedPoints(const std::vector<SpeedKeyframe>& keys) {
        const size_t n = keys.size();
        SpeedPoint* out = inline_.data();
        if (n > kInlinePoints) {
            heap_.resize(n);
            out = heap_.data();
        }
        for (size_t i = 0; i < n; ++i) {
            // Insertion sort: stable, in place, and tolerant of NaN times (which never move).
            const SpeedPoint point{keys[i].time, timingSpeed(keys[i].speed), keys[i].easing};
            size_t j = i;
            while (j > 0 && out[j - 1].time > point.time) {
                out[j] = out[j - 1];
                --j;
            }
            out[j] = point;
        }
        points_ = std::span<const SpeedPoint>(out, n);
    }
    SortedSpeedPoints(const SortedSpeedPoints&) = delete;
    SortedSpeedPoints& operator=(const SortedSpeedPoints&) = delete;

    std::span<const SpeedPoint> points() const { return points_; }

  private:
    std::array<SpeedPoint, kInlinePoints> inline_;
    std::vector<SpeedPoint> heap_;
    std::span<const SpeedPoint> points_;
};

// One stretch of the curve between two media offsets: the head before the first keyframe, a
// keyframe segment (or the part of one inside the media), or the tail after the last keyframe.
// Head and tail have a constant speed and no `b`.
struct Piece {
    const SpeedPoint* a;
    const SpeedPoint* b; // null for a constant stretch
    double from;
    double to;
};

double speedIn(const SpeedPoint& a, const SpeedPoint& b, double x) {
    const double p = (x - a.time) / (b.time - a.time);
    return a.speed + (b.speed - a.speed) * apply(a.easing, std::fmax(std::fmin(p, 1.0), 0.0));
}

// Gauss-Kronrod 7/15 points on -1...1: the Kronrod abscissae (the odd ones are Gauss's), their
// weights, and the Gauss weights of abscissae 1, 3, 5 and 7.
constexpr double kKronrodNodes[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                                     0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                                     0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                                     0.207784955007898467600689403773245, 0.0};
constexpr double kKronrodWeights[8] = {
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
    0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
    0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double kGaussWeights[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                                     0.381830050505118944950369775488975,
                                     0.417959183673469387755102040816327};

// Integral of 1/speed over progress p0...p1 (0 <= p0 < p1 <= 1) of an eased segment whose curve is
// smooth there, times `scale` (media seconds per unit of progress): adaptive Gauss-Kronrod, halving
// a stretch until its 15-point sum agrees with its 7-point one. The curve is a cubic, so one to a
// few stretches do. Simpson's rule with 20 intervals, as eased segments were once integrated, is
// off by tens of milliseconds on a steep ramp (4x to 0.25x), and then no piece of a segment added
// up to the whole: a split or trimmed clip could not play as it did before.
double easedIntegralSmooth(const SpeedPoint& a, const SpeedPoint& b, double p0, double p1, double scale,
                           int depth = 0) {
    const auto inverseSpeed = [&](double p) {
        return 1.0 / (a.speed + (b.speed - a.speed) * apply(a.easing, std::fmax(std::fmin(p, 1.0), 0.0)));
    };
    const double centre = (p0 + p1) / 2;
    const double half = (p1 - p0) / 2;
    const double middle = inverseSpeed(centre);
    double kronrod = middle * kKronrodWeights[7];
    double gauss = middle * kGaussWeights[3];
    for (int i = 0; i < 7; ++i) {
        const double pair =
            inverseSpeed(centre - half * kKronrodNodes[i]) + inverseSpeed(centre + half * kKronrodNodes[i]);
        kronrod += pair * kKronrodWeights[i];
        if (i % 2 == 1) gauss += pair * kGaussWeights[i / 2];
    }
    kronrod *= half * scale;
    gauss *= half * scale;
    if (std::fabs(kronrod - gauss) <= kIntegralTolerance * (p1 - p0) || depth >= kMaxHalvings) return kronrod;
    return easedIntegralSmooth(a, b, p0, centre, scale, depth + 1) +
           easedIntegralSmooth(a, b, centre, p1, scale, depth + 1);
}

// Integral of 1/speed over progress p0...p1 of an eased segment. An ease in-out joins two cubics at
// its middle, where the curve's bend jumps; each side is integrated on its own.
double easedIntegral(const SpeedPoint& a, const SpeedPoint& b, double p0, double p1, double length) {
    if (!(p1 > p0) || !(length > 0)) return 0;
    const double scale = length / (p1 - p0);
    if (a.easing == EasingMode::easeInOut && p0 < 0.5 && p1 > 0.5) {
        return easedIntegralSmooth(a, b, p0, 0.5, scale) + easedIntegralSmooth(a, b, 0.5, p1, scale);
    }
    return easedIntegralSmooth(a, b, p0, p1, scale);
}

// Integral of 1/speed over media offsets x0...x1 of the segment a...b. Whole segments and parts
// from the segment's start keep the closed forms (exact for a speed changing linearly with media
// time); a part starting inside the segment only occurs for keyframes before media offset 0.
double segmentTime(const SpeedPoint& a, const SpeedPoint& b, double x0, double x1) {
    const double span = b.time - a.time;
    const double length = x1 - x0;
    if (a.easing != EasingMode::linear) {
        if (x0 == a.time) return easedIntegral(a, b, 0, length / span, length);
        return easedIntegral(a, b, (x0 - a.time) / span, (x1 - a.time) / span, length);
    }
    if (std::fabs(b.speed - a.speed) < kTolerance) return length / a.speed;
    if (x0 == a.time && x1 == b.time) return span * std::log(b.speed / a.speed) / (b.speed - a.speed);
    const double v0 = x0 == a.time ? a.speed : a.speed + ((x0 - a.time) / span) * (b.speed - a.speed);
    const double v1 = v0 + (length / span) * (b.speed - a.speed);
    if (std::fabs(v1 - v0) < kTolerance) return length / v0;
    return length * std::log(v1 / v0) / (v1 - v0);
}

double pieceTime(const Piece& piece, double to) {
    if (!piece.b) return (to - piece.from) / piece.a->speed;
    return segmentTime(*piece.a, *piece.b, piece.from, to);
}

// Walks the curve's pieces from media offset 0 up to `end` in media order, calling visit(piece)
// for each non-empty one until it returns true. Pieces ending before 0 are skipped; the last
// piece runs to `end`.
template <class Visit> void walkPieces(std::span<const SpeedPoint> k, double end, Visit visit) {
    const size_t n = k.size();
    double at = 0;
    if (k[0].time > 0) {
        const double to = std::fmin(k[0].time, end);
        if (visit(Piece{&k[0], nullptr, 0, to})) return;
        at = to;
    }
    if (!(end > at)) return;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (!(k[i + 1].time > k[i].time) || !(k[i + 1].time > at)) continue;
        const double from = std::fmax(k[i].time, at);
        const double to = std::fmin(k[i + 1].time, end);
        if (visit(Piece{&k[i], &k[i + 1], from, to})) return;
        at = to;
        if (!(end > at)) return;
    }
    visit(Piece{&k[n - 1], nullptr, std::fmax(k[n - 1].time, at), end});
}

double timelineOffsetOf(std::span<const SpeedPoint> k, double mediaOffset, double speed) {
    const size_t n = k.size();
    if (n == 0) return mediaOffset / timingSpeed(speed);
    if (n == 1) return mediaOffset / k[0].speed;
    if (!(mediaOffset > 0)) return k[0].time > 0 ? mediaOffset / k[0].speed : 0.0;
    double total = 0;
    walkPieces(k, mediaOffset, [&](const Piece& piece) {
        total += pieceTime(piece, piece.to);
        return false;
    });
    return total;
}

// The media offset within `piece` that plays `time` timeline seconds after the piece's start.
double invertPiece(const Piece& piece, double time) {
    const SpeedPoint& a = *piece.a;
    if (!piece.b) return piece.from + time * a.speed;
    const SpeedPoint& b = *piece.b;
    if (a.easing == EasingMode::linear) {
        if (std::fabs(b.speed - a.speed) < kTolerance) return piece.from + time * a.speed;
        // 1/speed integrates to ln(v / v0) / slope for a speed rising with slope per media second.
        const double slope = (b.speed - a.speed) / (b.time - a.time);
        const double v0 = piece.from == a.time ? a.speed : speedIn(a, b, piece.from);
        const double x = piece.from + v0 * std::expm1(slope * time) / slope;
        return std::fmax(piece.from, std::fmin(x, piece.to));
    }
    // Safeguarded Newton on the integral, whose derivative is very nearly 1/speed.
    double low = piece.from;
    double high = piece.to;
    double x = piece.from + time * speedIn(a, b, piece.from);
    for (int step = 0; step < kInverseSteps; ++step) {
        if (!(x > low && x < high)) x = (low + high) / 2;
        const double error = segmentTime(a, b, piece.from, x) - time;
        if (error < 0)
            low = x;
        else
            high = x;
        const double next = x - error * speedIn(a, b, x);
        if (std::fabs(next - x) <= 1e-15 * std::fmax(1.0, std::fabs(x)) || !(high - low > 0)) return next;
        x = next;
    }
    return x;
}

double mediaOffsetByBisection(std::span<const SpeedPoint> k, double timelineOffset, double speed,
                              double mediaDuration) {
    double low = 0;
    double high = mediaDuration;
    for (int step = 0; step < kBisectionSteps; ++step) {
        const double mid = (high + low) / 2;
        if (timelineOffsetOf(k, mid, speed) < timelineOffset)
            low = mid;
        else
            high = mid;
    }
    return (low + high) / 2;
}

} // namespace

double Clip::speedRampedDuration() const {
    // Most clips have no ramp: the same value, without setting up the sorted points.
    if (speedKeyframes.empty()) return mediaDuration / timingSpeed(speed);
    const SortedSpeedPoints sorted(speedKeyframes);
    return timelineOffsetOf(sorted.points(), mediaDuration, speed);
}

double Clip::timelineDuration() const {
    return speedRampedDuration();
}

double Clip::timelineEnd() const {
    return timelineStart + timelineDuration();
}

double Clip::timelineOffset(double mediaOffset) const {
    const SortedSpeedPoints sorted(speedKeyframes);
    return timelineOffsetOf(sorted.points(), mediaOffset, speed);
}

// The curve is walked once up to the piece holding the answer, which is inverted in closed form
// (constant and linear speeds) or by a few Newton steps (eased). The result is the root that 50
// halvings of 0...mediaDuration close in on, to within their resolution.
double Clip::mediaOffset(double timelineOffset) const {
    const SortedSpeedPoints sorted(speedKeyframes);
    const auto k = sorted.points();
    if (!(mediaDuration > 0)) return mediaOffsetByBisection(k, timelineOffset, speed, mediaDuration);
    if (!(timelineOffset > 0)) return 0;
    if (k.size() < 2) {
        const double s = k.empty() ? timingSpeed(speed) : k[0].speed;
        return std::fmin(timelineOffset * s, mediaDuration);
    }
    double total = 0;
    double result = mediaDuration;
    walkPieces(k, mediaDuration, [&](const Piece& piece) {
        const double time = pieceTime(piece, piece.to);
        if (timelineOffset < total + time) {
            result = invertPiece(piece, timelineOffset - total);
            return true;
        }
        total += time;
        return false;
    });
    return std::fmax(0.0, std::fmin(result, mediaDuration));
}

double Clip::speedAtMediaOffset(double mediaOffset) const {
    const SortedSpeedPoints sorted(speedKeyframes);
    const auto k = sorted.points();
    const size_t n = k.size();
    if (n == 0) return timingSpeed(speed);
    if (k[0].time >= mediaOffset) return k[0].speed;
    if (k[n - 1].time <= mediaOffset) return k[n - 1].speed;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (k[i].time <= mediaOffset && mediaOffset <= k[i + 1].time) {
            const double span = k[i + 1].time - k[i].time;
            if (!(span > 0)) return k[i].speed;
            const double p = (mediaOffset - k[i].time) / span;
            return k[i].speed + apply(k[i].easing, p) * (k[i + 1].speed - k[i].speed);
        }
    }
    return timingSpeed(speed);
}

} // namespace cutova
