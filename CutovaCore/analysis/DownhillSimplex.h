// A downhill simplex search (Nelder and Mead): the colour match's searches over a few settings
// whose cost is only known by drawing a picture, so no gradient. Pure; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>

namespace cutova {

// A downhill simplex search (Nelder and Mead) from `start`, with first steps `steps`, for at most
// `evaluations` calls of `f`. Returns the best point seen.
template <std::size_t N>
std::array<double, N> downhillSimplex(const std::function<double(const std::array<double, N>&)>& f,
                                      std::array<double, N> start, const std::array<double, N>& steps,
                                      int evaluations) {
    using Point = std::array<double, N>;
    std::array<Point, N + 1> points;
    std::array<double, N + 1> values;
    points.fill(start);
    // Each further corner steps off the start along one axis. A step of 0 would leave the simplex
    // flat on that axis, and since later points are only mixes of the corners, that setting would
    // never move.
    for (std::size_t i = 0; i < N; ++i)
        points[i + 1][i] += steps[i];
    for (std::size_t i = 0; i <= N; ++i)
        values[i] = f(points[i]);
    int used = int(N) + 1;
    // A negative `t` goes past `from`, away from `to`: from 10 to 4, 0.5 gives 7, -1 gives 16 and
    // -2 gives 22.
    auto along = [](const Point& from, const Point& to, double t) {
        Point p;
        for (std::size_t i = 0; i < N; ++i)
            p[i] = from[i] + t * (to[i] - from[i]);
        return p;
    };
    while (used < evaluations) {
        std::array<std::size_t, N + 1> order;
        for (std::size_t i = 0; i <= N; ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
        const std::size_t best = order[0], worst = order[N], second = order[N - 1];
        // The 1 keeps the tolerance above zero when the best cost is near 0; for large costs it
        // grows with them.
        if (values[worst] - values[best] < 1e-9 * (1 + std::abs(values[best]))) break;
        // The worst corner is left out, so N corners are averaged and the moves below carry it
        // through the middle of the others.
        Point centroid{};
        for (std::size_t i = 0; i <= N; ++i)
            if (i != worst)
                for (std::size_t j = 0; j < N; ++j)
                    centroid[j] += points[i][j] / double(N);
        const Point reflected = along(centroid, points[worst], -1);
        const double reflectedValue = f(reflected);
        ++used;
        if (reflectedValue < values[best]) {
            const Point expanded = along(centroid, points[worst], -2);
            const double expandedValue = f(expanded);
            ++used;
            // Both points already beat the best corner, so the lower of the two is kept.
            if (expandedValue < reflectedValue)
                points[worst] = expanded, values[worst] = expandedValue;
            else
                points[worst] = reflected, values[worst] = reflectedValue;
        } else if (reflectedValue < values[second]) {
            points[worst] = reflected, values[worst] = reflectedValue;
        } else {
            // A reflection that at least beats the worst corner draws the contraction to its side;
            // otherwise the contraction stays on the worst corner's side.
            const bool outside = reflectedValue < values[worst];
            const Point contracted = along(centroid, outside ? reflected : points[worst], 0.5);
            const double contractedValue = f(contracted);
            ++used;
            if (contractedValue < std::min(reflectedValue, values[worst])) {
                points[worst] = contracted, values[worst] = contractedValue;
            } else {
                // Nothing along the line helped, so the other corners move halfway to the best,
                // which keeps its place and its value.
                for (std::size_t i = 0; i <= N; ++i)
                    if (i != best) {
                        points[i] = along(points[best], points[i], 0.5);
                        values[i] = f(points[i]);
                        ++used;
                    }
            }
        }
    }
    // `order` predates the last pass's changes, so the values are searched again.
    return points[std::size_t(std::min_element(values.begin(), values.end()) - values.begin())];
}

} // namespace cutova
