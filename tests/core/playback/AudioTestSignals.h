// Signals and measurements shared by the audio processor and meter tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace cutova::test {

// Each sample is computed from its index, so rounding does not build up over long signals. Phase
// is zero at sample 0.
inline std::vector<float> sine(double hz, double amplitude, int64_t count, double rate) {
    std::vector<float> x(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        x[size_t(i)] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
    return x;
}

// A fixed default seed makes repeated runs see the same noise; pass different seeds for
// independent signals.
inline std::vector<float> whiteNoise(int64_t count, double amplitude, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    std::vector<float> x(static_cast<size_t>(count));
    for (float& v : x)
        v = float(u(rng));
    return x;
}

// The position must lie in 0 to count - 1, as the write is not range-checked.
inline std::vector<float> impulse(int64_t count, int64_t at = 0, float value = 1.0f) {
    std::vector<float> x(size_t(count), 0.0f);
    x[size_t(at)] = value;
    return x;
}

// Amplitude of the `hz` component of `n` samples from `start` (Hann-windowed DFT bin).
inline double amplitudeAt(const std::vector<float>& x, int64_t start, int64_t n, double hz, double rate) {
    double re = 0, im = 0, wsum = 0;
    for (int64_t i = 0; i < n; ++i) {
        // The Hann window fades the stretch in from zero and out again, which limits leakage from
        // tones that do not fit a whole number of periods.
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
        const double v = x[size_t(start + i)] * w;
        const double phase = 2 * std::numbers::pi * hz * double(start + i) / rate;
        re += v * std::cos(phase);
        im -= v * std::sin(phase);
        wsum += w;
    }
    // A sine of amplitude A sums to about A * wsum / 2, so doubling and dividing by the window sum
    // gives A back.
    return 2 * std::hypot(re, im) / wsum;
}

// Needs n above zero and start + n within the signal.
inline double rmsOf(const std::vector<float>& x, int64_t start, int64_t n) {
    double sum = 0;
    for (int64_t i = start; i < start + n; ++i)
        sum += double(x[size_t(i)]) * x[size_t(i)];
    return std::sqrt(sum / double(n));
}

inline double decibels(double ratio) {
    // Takes an amplitude ratio: 10 gives 20 dB, 0.5 about -6 dB, and 0 gives minus infinity.
    return 20 * std::log10(ratio);
}

inline bool allFinite(const std::vector<float>& x) {
    for (float v : x)
        if (!std::isfinite(v)) return false;
    return true;
}

// Returns 0 when no samples are left from the given index. A NaN never replaces the maximum, so it
// goes unnoticed here; allFinite is the check for that.
inline float peakOf(const std::vector<float>& x, size_t from = 0) {
    float p = 0;
    for (size_t i = from; i < x.size(); ++i)
        p = std::max(p, std::abs(x[i]));
    return p;
}

} // namespace cutova::test
