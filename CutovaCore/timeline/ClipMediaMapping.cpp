#include "timeline/ClipMediaMapping.h"

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

// A speed that can be divided by; only code can store a non-positive one.
double usableSpeed(double speed) {
    return speed > 0 ? speed : clampedSpeed(speed);
}

// Finer linear pieces than this are not worth their keyframes: 64 follow any ramp within the
// clamp range to a few milliseconds.
constexpr int kMaxPieces = 64;

// Timeline seconds of a speed changing linearly from v0 to v1 over `length` media seconds.
double linearTime(double v0, double v1, double length) {
    if (std::fabs(v1 - v0) < 1e-9) return length / v0;
    return length * std::log(v1 / v0) / (v1 - v0);
}

// Linear keyframes (at the whole clip's media offsets) for x0...x1 of an eased segment whose piece
// no easing mode expresses: evenly spaced nodes on the curve, as many as it takes to follow the
// clip's timing to within speedCurveFollowTolerance, with the middle node nudged so the piece lasts
// exactly as long as before. The node at x1 is left to the caller.
std::vector<SpeedKeyframe> linearPieces(const Clip& whole, double x0, double x1) {
    const double start = whole.timelineOffset(x0);
    const double target = whole.timelineOffset(x1) - start;
    std::vector<double> speeds;
    int count = 2;
    for (;; count *= 2) {
        const double h = (x1 - x0) / count;
        speeds.assign(std::size_t(count) + 1, 0);
        for (int i = 0; i <= count; ++i)
            speeds[std::size_t(i)] = whole.speedAtMediaOffset(x0 + i * h);
        // The pieces' time falls as the middle speed rises, so bisection finds the exact one.
        const int mid = count / 2;
        const auto speedAt = [&](int i, double w) { return i == mid ? w : speeds[std::size_t(i)]; };
        const auto total = [&](double w) {
            double t = 0;
            for (int i = 0; i < count; ++i)
                t += linearTime(speedAt(i, w), speedAt(i + 1, w), h);
            return t;
        };
        double low = speeds[std::size_t(mid)] / 2;
        double high = speeds[std::size_t(mid)] * 2;
        for (int step = 0; step < 200 && high - low > 1e-15 * high; ++step) {
            const double w = (low + high) / 2;
            if (total(w) > target)
                low = w;
            else
                high = w;
        }
        speeds[std::size_t(mid)] = (low + high) / 2;
        // How far the pieces stray from the clip's timing, at the nodes and halfway between them.
        double worst = 0;
        double t = start;
        for (int i = 0; i < count; ++i) {
            const double a = speeds[std::size_t(i)];
            const double b = speeds[std::size_t(i) + 1];
            const double half = linearTime(a, (a + b) / 2, h / 2);
            worst = std::fmax(worst, std::fabs(t + half - whole.timelineOffset(x0 + (i + 0.5) * h)));
            t += linearTime(a, b, h);
            worst = std::fmax(worst, std::fabs(t - whole.timelineOffset(x0 + (i + 1) * h)));
        }
        if (worst <= speedCurveFollowTolerance || count >= kMaxPieces) break;
    }
    std::vector<SpeedKeyframe> keys;
    const double h = (x1 - x0) / count;
    for (int i = 0; i < count; ++i)
        keys.push_back(carriedSpeedKeyframe(x0 + i * h, speeds[std::size_t(i)], EasingMode::linear));
    return keys;
}

// Keyframes for x0...x1 (a.time <= x0 < x1 <= b.time, not the whole segment) of the segment from
// a to b, at the whole clip's media offsets, without the node at x1.
std::vector<SpeedKeyframe> piece(const Clip& whole, const SpeedKeyframe& a, const SpeedKeyframe& b, double x0,
                                 double x1) {
    const double v0 = x0 == a.time ? usableSpeed(a.speed) : whole.speedAtMediaOffset(x0);
    // An eased piece is integrated on its own; should that ever disagree with the whole segment's
    // timing by more than the tolerance, linear keyframes, which follow it, serve instead.
    const auto single = [&](EasingMode easing) {
        std::vector keys{carriedSpeedKeyframe(x0, v0, easing)};
        if (easing == EasingMode::linear) return keys;
        Clip alone;
        alone.mediaDuration = x1 - x0;
        alone.speedKeyframes = {carriedSpeedKeyframe(0, v0, easing),
                                carriedSpeedKeyframe(x1 - x0, whole.speedAtMediaOffset(x1), easing)};
        const double target = whole.timelineOffset(x1) - whole.timelineOffset(x0);
        if (std::fabs(alone.timelineDuration() - target) > speedCurveFollowTolerance / 4)
            return linearPieces(whole, x0, x1);
        return keys;
    };
    if (a.easing == EasingMode::linear || std::fabs(usableSpeed(b.speed) - usableSpeed(a.speed)) < 1e-9)
        return single(EasingMode::linear);
    const double q0 = (x0 - a.time) / (b.time - a.time);
    const double q1 = (x1 - a.time) / (b.time - a.time);
    // The head of a cubic ease in (u^3) is an ease in, the tail of an ease out an ease out, and an
    // ease in-out is an ease in up to its middle and an ease out after it.
    const bool head = x0 == a.time;
    const bool tail = x1 == b.time;
    switch (a.easing) {
    case EasingMode::easeIn:
        if (head) return single(EasingMode::easeIn);
        break;
    case EasingMode::easeOut:
        if (tail) return single(EasingMode::easeOut);
        break;
    case EasingMode::easeInOut:
        if (head && q1 <= 0.5) return single(EasingMode::easeIn);
        if (tail && q0 >= 0.5) return single(EasingMode::easeOut);
        break;
    case EasingMode::linear:
        break;
    }
    return linearPieces(whole, x0, x1);
}

} // namespace

double headSpeed(const Clip& clip) {
    return clip.hasSpeedKeyframes() ? clip.speedAtMediaOffset(0) : usableSpeed(clip.speed);
}

double tailSpeed(const Clip& clip) {
    return clip.hasSpeedKeyframes() ? clip.speedAtMediaOffset(clip.mediaDuration) : usableSpeed(clip.speed);
}

double mediaOffsetForTimelineOffset(const Clip& clip, double timelineOffset) {
    if (!clip.hasSpeedKeyframes()) return timelineOffset * usableSpeed(clip.speed);
    if (timelineOffset <= 0) return timelineOffset * headSpeed(clip);
    const double end = clip.timelineOffset(clip.mediaDuration);
    if (timelineOffset >= end) return clip.mediaDuration + (timelineOffset - end) * tailSpeed(clip);
    return clip.mediaOffset(timelineOffset);
}

double timelineOffsetForMediaOffset(const Clip& clip, double mediaOffset) {
    if (!clip.hasSpeedKeyframes()) return mediaOffset / usableSpeed(clip.speed);
    if (mediaOffset <= 0) return mediaOffset / headSpeed(clip);
    if (mediaOffset >= clip.mediaDuration) {
        return clip.timelineOffset(clip.mediaDuration) + (mediaOffset - clip.mediaDuration) / tailSpeed(clip);
    }
    return clip.timelineOffset(mediaOffset);
}

double mediaDeltaAtTail(const Clip& clip, double timelineDelta) {
    if (!clip.hasSpeedKeyframes()) return timelineDelta * usableSpeed(clip.speed);
    const double end = clip.timelineOffset(clip.mediaDuration);
    return mediaOffsetForTimelineOffset(clip, end + timelineDelta) - clip.mediaDuration;
}

std::vector<SpeedKeyframe> speedKeyframesBetween(const Clip& clip, double from, double to) {
    std::vector<SpeedKeyframe> out;
    if (!clip.hasSpeedKeyframes() || !(to > from)) return out;
    std::vector<const SpeedKeyframe*> keys;
    keys.reserve(clip.speedKeyframes.size());
    for (const SpeedKeyframe& k : clip.speedKeyframes)
        keys.push_back(&k);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const SpeedKeyframe* a, const SpeedKeyframe* b) { return a->time < b->time; });
    const std::size_t n = keys.size();
    std::size_t first = 0; // first keyframe at or after `from`
    while (first < n && keys[first]->time < from)
        ++first;
    std::size_t after = first; // first keyframe after `to`
    while (after < n && keys[after]->time <= to)
        ++after;
    const auto append = [&out](std::vector<SpeedKeyframe> more) {
        out.insert(out.end(), more.begin(), more.end());
    };

    // The stretch from `from` to the first kept keyframe (or to `to`) when keyframes before it go.
    if (first > 0 && (first == n || keys[first]->time != from)) {
        const SpeedKeyframe& left = *keys[first - 1];
        if (first == n)
            out.push_back(carriedSpeedKeyframe(from, usableSpeed(left.speed), EasingMode::linear));
        else
            append(piece(clip, left, *keys[first], from, std::fmin(keys[first]->time, to)));
    }
    for (std::size_t i = first; i < after; ++i) {
        const SpeedKeyframe& key = *keys[i];
        // The last kept keyframe's segment is cut by `to` when keyframes after it go.
        if (i + 1 == after && after < n && key.time < to && keys[after]->time > key.time) {
            std::vector<SpeedKeyframe> cut = piece(clip, key, *keys[after], key.time, to);
            cut.front().id = key.id;
            cut.front().speed = key.speed;
            append(std::move(cut));
        } else {
            out.push_back(key);
        }
    }
    // The edge at `to` when keyframes after it go.
    if (after < n && (after == first || keys[after - 1]->time != to))
        out.push_back(carriedSpeedKeyframe(to, clip.speedAtMediaOffset(to), EasingMode::linear));

    for (SpeedKeyframe& k : out)
        k.time -= from;
    return out;
}

} // namespace cutova
