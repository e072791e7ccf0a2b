/*
 * Turns a time into a parameter value in stages. evaluate() converts the time to a cycle position,
 * waveformValue() maps that to a unit value, and evaluate() scales, limits and spreads it over the
 * parameter's range. Nothing is kept between calls.
 */
#include "rendering/AnimationEvaluator.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace cutova {

double AnimationEvaluator::randomStep(long long k) {
    // Unsigned arithmetic wraps modulo 2^64, where signed overflow would be undefined. Step 0
    // leaves just the increment, whose last four digits give 0.3407.
    const uint64_t r = uint64_t(k) * 6364136223846793005ull + 1442695040888963407ull;
    return double(r % 10000) / 10000.0;
}

double AnimationEvaluator::waveformValue(Waveform waveform, double x) {
    constexpr double pi = std::numbers::pi;
    // floor rather than truncation keeps the fraction in step for negative positions: -0.25 gives
    // 0.75. An infinite x gives NaN.
    const double f = x - std::floor(x);
    switch (waveform) {
    case Waveform::sine:
        return (std::sin(2 * pi * f) + 1) / 2;
    case Waveform::square:
        // NaN fails every comparison, so without the second test it would come out as 0.
        return f < 0.5 ? 1 : (std::isnan(f) ? f : 0);
    case Waveform::sawtooth:
    case Waveform::rampUp:
        return f;
    case Waveform::random: {
        // floor(100·x) is only an integer step when it is a number; far positions saturate to
        // the ends of the 64-bit range instead of overflowing the conversion.
        const double k = std::floor(100 * x);
        if (std::isnan(k)) return k;
        constexpr double limit = 9223372036854775807.0; // 2^63, the first value out of range
        if (k >= limit) return randomStep(std::numeric_limits<long long>::max());
        // Strictly below, because -2^63 itself still fits in a long long.
        if (k < -limit) return randomStep(std::numeric_limits<long long>::min());
        return randomStep((long long)k);
    }
    case Waveform::perlinNoise:
        // The weights 1, 0.5 and 0.25 add up to 1.75, so the division keeps the sum within -1 to 1
        // before it is moved to 0 to 1. It takes x, not f: the second and third sines don't repeat
        // every cycle and would jump at whole positions.
        return ((std::sin(2 * pi * x) + 0.5 * std::sin(4.7 * pi * x + 1.3) +
                 0.25 * std::sin(8.3 * pi * x + 2.7)) /
                    1.75 +
                1) /
               2;
    case Waveform::pulse:
        return f < 0.15 ? 1 : (std::isnan(f) ? f : 0);
    case Waveform::decay:
        return std::exp(-4 * f);
    case Waveform::bounce:
        return std::abs(std::sin(pi * f));
    case Waveform::rampDown:
        return 1 - f;
    }
    return 0;
}

double AnimationEvaluator::evaluate(const ParameterAnimation& a, double t) {
    const double x = a.frequency * t + a.phase / (2 * std::numbers::pi);
    double v = a.amplitude * waveformValue(a.waveform, x);
    if (v < 0)
        v = 0;
    else if (!(v < 1))
        v = 1; // 1 or above, or NaN
    return a.minValue + (a.maxValue - a.minValue) * v;
}

} // namespace cutova
