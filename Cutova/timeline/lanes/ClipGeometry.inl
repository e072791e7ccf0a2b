// Template definitions of ClipGeometry.h.
#pragma once

#include "model/EasingMode.h"

namespace cutova {

template <class Keyframe, class ValueOf, class YOf>
std::vector<std::pair<double, double>> keyframeCurve(const std::vector<Keyframe>& sorted, double mediaDuration,
                                                     double width, ValueOf valueOf, YOf yOf) {
    std::vector<std::pair<double, double>> points;
    if (sorted.empty() || !(mediaDuration > 0)) return points;
    const auto x = [&](double t) { return t / mediaDuration * width; };
    points.emplace_back(x(sorted.front().time), yOf(valueOf(sorted.front())));
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        const Keyframe& a = sorted[i];
        const Keyframe& b = sorted[i + 1];
        if (a.easing == EasingMode::linear) {
            points.emplace_back(x(b.time), yOf(valueOf(b)));
            continue;
        }
        for (int step = 1; step <= 16; ++step) {
            const double p = step / 16.0;
            const double e = apply(a.easing, p);
            points.emplace_back(x(a.time + (b.time - a.time) * p), yOf(valueOf(a) + (valueOf(b) - valueOf(a)) * e));
        }
    }
    return points;
}

} // namespace cutova
