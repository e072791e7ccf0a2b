// Clip timing: speed-ramped lengths, media <-> timeline offsets and the speed at a media offset.
// Called per rendered frame, so nothing here allocates for up to kInlinePoints speed keyframes.
#include "model/Clip.h"

#include <array>
#include <cmath>
#include <span>

namespace cutova {

namespace {

constexpr double kTolerance = 1e-9;
constexpr int kSimpsonIntervals = 20;
constexpr int kBisectionSteps = 50;
constexpr size_t kInlinePoints = 32;

// A speed the arithmetic can divide by and take logs of. Documents cannot carry a speed outside
// 0.25...4 (the decoder clamps), but code can assign one; a non-positive or NaN speed takes the
// clamp's value instead of producing infinite or NaN times.
double timingSpeed(double speed) noexcept { return speed > 0 ? speed : clampedSpeed(speed); }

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

// Integral of 1/speed over the first `part` seconds of an eased segment `span` long, by Simpson's
// rule over 21 points.
double easedIntegral(const SpeedPoint& a, const SpeedPoint& b, double span, double part) {
    double sum = 0;
    for (int j = 0; j <= kSimpsonIntervals; ++j) {
        const double p = std::fmax(std::fmin((part / span) * (double(j) / kSimpsonIntervals), 1.0), 0.0);
        const double v = a.speed + (b.speed - a.speed) * apply(a.easing, p);
        const double weight = (j == 0 || j == kSimpsonIntervals) ? 1.0 : (j % 2 == 1 ? 4.0 : 2.0);
        sum += weight / v;
    }
    return (part / kSimpsonIntervals) * sum / 3;
}

// Integral of 1/speed over a whole segment.
double segmentIntegral(const SpeedPoint& a, const SpeedPoint& b, double span) {
    if (a.easing != EasingMode::linear) return easedIntegral(a, b, span, span);
    if (std::fabs(b.speed - a.speed) < kTolerance) return span / a.speed;
    // Exact for a speed that changes linearly with media time.
    return span * std::log(b.speed / a.speed) / (b.speed - a.speed);
}

// Integral of 1/speed over the first `part` seconds of a segment.
double partialSegmentIntegral(const SpeedPoint& a, const SpeedPoint& b, double span, double part) {
    if (a.easing != EasingMode::linear) return easedIntegral(a, b, span, part);
    if (std::fabs(b.speed - a.speed) < kTolerance) return part / a.speed;
    const double reached = a.speed + (part / span) * (b.speed - a.speed);
    if (std::fabs(reached - a.speed) < kTolerance) return part / a.speed;
    return part * std::log(reached / a.speed) / (reached - a.speed);
}

double rampedDuration(std::span<const SpeedPoint> k, double mediaDuration, double speed) {
    const size_t n = k.size();
    if (n == 0) return mediaDuration / timingSpeed(speed);
    if (n == 1) return mediaDuration / k[0].speed;
    double total = k[0].time > 0 ? k[0].time / k[0].speed : 0.0;
    for (size_t i = 0; i + 1 < n; ++i) {
        const double span = k[i + 1].time - k[i].time;
        if (!(span > 0)) continue;
        total += segmentIntegral(k[i], k[i + 1], span);
    }
    if (k[n - 1].time < mediaDuration) total += (mediaDuration - k[n - 1].time) / k[n - 1].speed;
    return total;
}

double timelineOffsetOf(std::span<const SpeedPoint> k, double mediaOffset, double speed) {
    const size_t n = k.size();
    if (n == 0) return mediaOffset / timingSpeed(speed);
    if (n == 1) return mediaOffset / k[0].speed;
    double remaining = mediaOffset;
    double total = 0;
    if (k[0].time > 0) {
        const double head = std::min(k[0].time, mediaOffset);
        total = head / k[0].speed;
        remaining = mediaOffset - head;
    }
    if (!(remaining > 0)) return total;
    for (size_t i = 0; i + 1 < n; ++i) {
        const double span = k[i + 1].time - k[i].time;
        if (!(span > 0)) continue;
        const double part = std::min(span, remaining);
        total += partialSegmentIntegral(k[i], k[i + 1], span, part);
        remaining -= part;
        if (!(remaining > 0)) return total;
    }
    return total + remaining / k[n - 1].speed;
}

} // namespace

double Clip::speedRampedDuration() const {
    const SortedSpeedPoints sorted(speedKeyframes);
    return rampedDuration(sorted.points(), mediaDuration, speed);
}

double Clip::timelineDuration() const { return speedRampedDuration(); }

double Clip::timelineEnd() const { return timelineStart + timelineDuration(); }

double Clip::timelineOffset(double mediaOffset) const {
    const SortedSpeedPoints sorted(speedKeyframes);
    return timelineOffsetOf(sorted.points(), mediaOffset, speed);
}

double Clip::mediaOffset(double timelineOffset) const {
    const SortedSpeedPoints sorted(speedKeyframes);
    double low = 0;
    double high = mediaDuration;
    for (int step = 0; step < kBisectionSteps; ++step) {
        const double mid = (high + low) / 2;
        if (timelineOffsetOf(sorted.points(), mid, speed) < timelineOffset) low = mid;
        else high = mid;
    }
    return (low + high) / 2;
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
