// Small vector routines of the audio path: windows and the two measurements the level meter
// takes. Plain loops the compiler vectorises; none allocates. Safe on any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace cutova::dsp {

// The normalised Hann window: w[n] = sqrt(2/3) (1 - cos(2 pi n / N)), n = 0 ... N - 1, whose
// squares average 1 (sqrt(2/3) is the 0.8165 of the classic normalised form).
inline void hannWindow(float* window, int n) {
    const double scale = std::sqrt(2.0 / 3.0);
    for (int i = 0; i < n; ++i)
        window[i] = float(scale * (1.0 - std::cos(2.0 * std::numbers::pi * i / n)));
}

// The largest magnitude of `count` samples taken `stride` apart; 0 for none.
inline float maxMagnitude(const float* x, int64_t count, int64_t stride = 1) {
    float peak = 0.0f;
    for (int64_t i = 0; i < count; ++i)
        peak = std::fmax(peak, std::fabs(x[i * stride]));
    return peak;
}

// The sum of the squares of `count` samples taken `stride` apart.
inline float sumOfSquares(const float* x, int64_t count, int64_t stride = 1) {
    float sum = 0.0f;
    for (int64_t i = 0; i < count; ++i)
        sum += x[i * stride] * x[i * stride];
    return sum;
}

} // namespace cutova::dsp
