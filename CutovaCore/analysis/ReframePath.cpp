#include "analysis/ReframePath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace cutova {

namespace {

// Room kept between the subject's box and the frame's edge, as a fraction of the frame.
constexpr double kCorridorEdgeRoom = 0.02;
// A frame shows the last picture at or before its time: pictures come at least 24 times a second.
constexpr double kCorridorDisplayLag = 0.045;
// After a jump between two samples, the framing swings over within this much before the second.
constexpr double kCorridorSwitch = 0.1;
// The path is checked this often, finer than any output frame rate, so every frame is checked
// whatever the clip's place on the timeline.
constexpr double kCorridorCheckStep = 1.0 / 240;

double centreOf(const ReframeSample& s, bool primary) { return primary ? s.primaryCentre : s.centre; }
double halfOf(const ReframeSample& s, bool primary) { return primary ? s.primaryHalf : s.half; }

// Where the subject's centre may be at one moment: between `a` and `b`, with reach `half`.
struct Place {
    double a = 0, b = 0, half = 0;
    bool known = false;
};

} // namespace

ReframeCorridor::ReframeCorridor(std::vector<ReframeSample> samples, double fill, double range, double tail)
    : samples_(std::move(samples)), fill_(fill), range_(range), tail_(std::max(0.0, tail)) {}

ReframeCorridor::Span ReframeCorridor::subjectAt(double t, bool primary, bool mid) const {
    const size_t n = samples_.size();
    auto place = [&](double at) -> Place {
        if (n == 0) return {};
        const ReframeSample& first = samples_.front();
        if (at < first.time) {
            if (!first.found) return {};
            return {centreOf(first, primary), centreOf(first, primary), halfOf(first, primary), true};
        }
        const ReframeSample& last = samples_.back();
        if (at >= last.time) {
            if (!last.found) return {};
            const double c = centreOf(last, primary), h = halfOf(last, primary);
            double ahead = c;
            // The subject goes on as it went, for the little that may follow the last sample.
            if (last.followsPrevious && n >= 2) {
                const ReframeSample& before = samples_[n - 2];
                const double dt = last.time - before.time;
                if (dt > 0) ahead = std::clamp(c + (c - centreOf(before, primary)) / dt * (at - last.time), 0.0, 1.0);
            }
            return {ahead, ahead, h, true};
        }
        const auto next = std::upper_bound(samples_.begin(), samples_.end(), at,
                                           [](double v, const ReframeSample& s) { return v < s.time; });
        const size_t k = size_t(next - samples_.begin()) - 1;
        const ReframeSample& A = samples_[k];
        const ReframeSample& B = samples_[k + 1];
        if (!B.followsPrevious) {
            // Nothing ties the two samples together: the picture of the first is known, and a
            // subject that leaves or comes back between a sample that found it and one that found
            // nothing goes on as it went while it is wholly in the picture.
            if (A.found && at <= A.time + kCorridorDisplayLag)
                return {centreOf(A, primary), centreOf(A, primary), halfOf(A, primary), true};
            auto inPicture = [&](double c, double h) -> Place {
                if (c - h < 0 || c + h > 1) return {};
                return {c, c, h, true};
            };
            // A jump (a cut, or another subject taken) leaves the first subject framed until just
            // before the next sample, so the framing swings over at once rather than lingering
            // between the two.
            if (A.found && (!B.found || at <= B.time - kCorridorSwitch)) {
                double slope = 0;
                if (A.followsPrevious && k >= 1) {
                    const ReframeSample& P = samples_[k - 1];
                    slope = (centreOf(A, primary) - centreOf(P, primary)) / std::max(A.time - P.time, 1e-6);
                } else if (!B.found) {
                    return {};
                }
                return inPicture(centreOf(A, primary) + slope * (at - A.time), halfOf(A, primary));
            }
            if (!A.found && B.found && k + 2 < n && samples_[k + 2].followsPrevious) {
                const ReframeSample& Q = samples_[k + 2];
                const double slope = (centreOf(Q, primary) - centreOf(B, primary)) / std::max(Q.time - B.time, 1e-6);
                return inPicture(centreOf(B, primary) - slope * (B.time - at), halfOf(B, primary));
            }
            return {};
        }
        const double cA = centreOf(A, primary), cB = centreOf(B, primary);
        const double span = B.time - A.time;
        const double u = span > 0 ? (at - A.time) / span : 0;
        const double line = cA + u * (cB - cA);
        const double half = halfOf(A, primary) + u * (halfOf(B, primary) - halfOf(A, primary));
        double turn = line;
        const bool before = A.followsPrevious && k >= 1;
        const bool after = k + 2 < n && samples_[k + 2].followsPrevious;
        if (before || after) {
            // With the motion known on one side only, the subject is taken to come back as fast
            // as it went, as a zig-zag does.
            double s1 = 0, s2 = 0;
            if (before) s1 = (cA - centreOf(samples_[k - 1], primary)) / std::max(A.time - samples_[k - 1].time, 1e-6);
            if (after) s2 = (centreOf(samples_[k + 2], primary) - cB) / std::max(samples_[k + 2].time - B.time, 1e-6);
            if (!before) s1 = -s2;
            if (!after) s2 = -s1;
            if (std::abs(s1 - s2) > 1e-9) {
                // Where the motion before and the motion after, each extended, meet.
                const double tc = (cB - cA + s1 * A.time - s2 * B.time) / (s1 - s2);
                if (tc > A.time && tc < B.time)
                    turn = std::clamp(at < tc ? cA + s1 * (at - A.time) : cB - s2 * (B.time - at), 0.0, 1.0);
            }
        }
        if (mid) return {(line + turn) / 2, (line + turn) / 2, half, true};
        return {line, turn, half, true};
    };
    Span out;
    for (const double at : {t, t - kCorridorDisplayLag}) {
        const Place p = place(at);
        if (!p.known) continue;
        const double low = std::min(p.a, p.b) - p.half, high = std::max(p.a, p.b) + p.half;
        if (!out.known) out = {low, high, true};
        else out = {std::min(out.low, low), std::max(out.high, high), true};
    }
    return out;
}

ReframeCorridor::Band ReframeCorridor::bandOf(const Span& span) const {
    // The frame cannot keep room beyond the clip's own edge: a box touching it is held there.
    const double edge = kCorridorEdgeRoom / fill_;
    const double low = std::clamp(span.low, edge, 1.0), high = std::clamp(span.high, 0.0, 1.0 - edge);
    // A point at `x` of the clip stands at fill × (x − 0.5) + offset from the frame's middle.
    const double from = -0.5 + kCorridorEdgeRoom - fill_ * (low - 0.5);
    const double to = 0.5 - kCorridorEdgeRoom - fill_ * (high - 0.5);
    Band band{std::max(from, -range_), std::min(to, range_), true};
    if (from > to || band.low > band.high) band.holds = false;
    return band;
}

ReframeCorridor::Band ReframeCorridor::band(double t) const {
    if (!(range_ > 0)) return {};
    for (const bool primary : {false, true})
        for (const bool mid : {false, true}) {
            const Span span = subjectAt(t, primary, mid);
            if (!span.known) return {};
            const Band b = bandOf(span);
            if (b.holds) return b;
        }
    return {};
}

ReframeCorridor::Band ReframeCorridor::steadyBand(double t, double reach) const {
    const Band at = band(t);
    if (!at.holds) return at;
    Band common = at;
    for (double u = t - reach; u <= t + reach + 1e-12; u += kCorridorCheckStep) {
        const Band b = band(u);
        if (!b.holds) continue;
        common.low = std::max(common.low, b.low);
        common.high = std::min(common.high, b.high);
    }
    return common.low <= common.high ? common : at;
}

std::vector<PropertyKeyframe> ReframeCorridor::hold(std::vector<PropertyKeyframe> keys,
                                                    const std::vector<double>& sampleOffsets) const {
    if (!(range_ > 0) || samples_.empty() || keys.empty() || sampleOffsets.size() != samples_.size()) return keys;
    const double end = samples_.back().time + tail_;
    const size_t count = size_t(std::floor(end / kCorridorCheckStep)) + 1;
    std::vector<Band> bands(count);
    for (size_t g = 0; g < count; ++g)
        bands[g] = band(double(g) * kCorridorCheckStep);
    std::vector<bool> kept(samples_.size(), false);
    for (size_t i = 0; i < samples_.size(); ++i)
        kept[i] = std::any_of(keys.begin(), keys.end(), [&](const PropertyKeyframe& k) { return k.time == samples_[i].time; });
    std::vector<bool> givenUp(count, false);
    auto valueAt = [&](double t) { return evaluateKeyframes(std::span<const PropertyKeyframe>(keys), t, 0.0); };
    auto excess = [&](size_t g) {
        const Band& b = bands[g];
        if (!b.holds || givenUp[g]) return 0.0;
        const double v = valueAt(double(g) * kCorridorCheckStep);
        return std::max({0.0, b.low - v, v - b.high});
    };
    constexpr double kTolerance = 1e-9;
    size_t g = 0;
    for (size_t guard = 0; g < count && guard < 4 * count + 16; ++guard) {
        if (excess(g) <= kTolerance) {
            ++g;
            continue;
        }
        const double t = double(g) * kCorridorCheckStep;
        // The segment of the path that cuts the subject, and its worst moment.
        const auto after = std::upper_bound(keys.begin(), keys.end(), t,
                                            [](double v, const PropertyKeyframe& k) { return v < k.time; });
        const size_t b = size_t(after - keys.begin());
        const double from = b > 0 ? keys[b - 1].time : -std::numeric_limits<double>::infinity();
        const double to = b < keys.size() ? keys[b].time : std::numeric_limits<double>::infinity();
        size_t worst = g;
        double worstExcess = 0;
        for (size_t w = g; w < count && double(w) * kCorridorCheckStep < to; ++w)
            if (const double e = excess(w); e > worstExcess) worstExcess = e, worst = w;
        const double tw = double(worst) * kCorridorCheckStep;
        // First a sample's own keyframe that the thinning dropped, the nearest to that moment.
        size_t dropped = samples_.size();
        for (size_t i = 0; i < samples_.size(); ++i)
            if (!kept[i] && samples_[i].time > from && samples_[i].time < to &&
                (dropped == samples_.size() ||
                 std::abs(samples_[i].time - tw) < std::abs(samples_[dropped].time - tw)))
                dropped = i;
        if (dropped < samples_.size()) {
            kept[dropped] = true;
            keys.insert(keys.begin() + long(b), PropertyKeyframe(samples_[dropped].time, sampleOffsets[dropped],
                                                                 EasingMode::easeInOut));
        } else if (b > 0 && std::abs(keys[b - 1].time - tw) < 1e-9) {
            // The keyframe itself stands off the subject; the first one is never moved.
            if (b - 1 == 0) givenUp[worst] = true;
            else keys[b - 1].value = std::clamp(keys[b - 1].value, bands[worst].low, bands[worst].high);
        } else {
            // Between two adjacent keyframes: a new one where the cut is worst, on the straight
            // line between them as far as the subject allows.
            double base = b > 0 ? keys[b - 1].value : keys[b].value;
            if (b > 0 && b < keys.size())
                base += (keys[b].value - base) * (tw - from) / (to - from);
            // Kept off the corridor's sides, so the eases on both sides of it have room.
            const Band& at = bands[worst];
            const double inset = (at.high - at.low) / 4;
            keys.insert(keys.begin() + long(b),
                        PropertyKeyframe(tw, std::clamp(base, at.low + inset, at.high - inset), EasingMode::easeInOut));
        }
        // Check again from the start of the segment that changed.
        g = std::isfinite(from) ? size_t(std::max(0.0, std::floor(from / kCorridorCheckStep))) : 0;
    }
    return keys;
}

} // namespace cutova
