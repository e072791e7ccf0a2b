// Parameter animation: the waveform table's edge figures, the limiting of the value and the
// guarded random steps for positions beyond the 64-bit range.
#include "rendering/AnimationEvaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace cutova;

namespace {
// Fills the struct by position, so the argument order must match its fields. `lo` may exceed `hi`:
// the downward sweep passes 10 and 0.
ParameterAnimation anim(Waveform w, double frequency, double amplitude, double phase, double lo, double hi) {
    return {w, frequency, amplitude, phase, lo, hi};
}
// Phases are in radians: pi / 2 at time 0 puts the sine on its peak, so the range 0 … 10 gives 10.
constexpr double pi = std::numbers::pi;
} // namespace

// The position is frequency × time, so the square row at 0.25 s and frequency 2 sits exactly at
// 0.5, where the high half has already ended.
TEST(AnimationEvaluator, EdgeFiguresOfEachWaveform) {
    struct Case {
        const char* what;
        ParameterAnimation a;
        double t;
        double expected;
    };
    // Amplitude scales the wave before the result is limited to the range: sawtooth 0.9 × 2 = 1.8
    // stops at 1, and the sine at amplitude -1 would reach 3 - 7 = -4 but stays at 3. Random holds
    // its value over steps of 0.01, so 0.009 still reads step 0, while -0.01 reads a different
    // step.
    const Case cases[] = {
        {"sine t0", anim(Waveform::sine, 1, 1, 0, 0, 10), 0, 5},
        {"sine t.25", anim(Waveform::sine, 1, 1, 0, 0, 10), 0.25, 10},
        {"sine t.5", anim(Waveform::sine, 1, 1, 0, 0, 10), 0.5, 5},
        {"sine t.75", anim(Waveform::sine, 1, 1, 0, 0, 10), 0.75, 0},
        {"sine phase pi", anim(Waveform::sine, 1, 1, pi, 0, 10), 0, 5},
        {"sine phase pi/2", anim(Waveform::sine, 1, 1, pi / 2, 0, 10), 0, 10},
        {"square x.4", anim(Waveform::square, 2, 1, 0, 0, 1), 0.2, 1},
        {"square x.6", anim(Waveform::square, 2, 1, 0, 0, 1), 0.3, 0},
        {"square x.5", anim(Waveform::square, 2, 1, 0, 0, 1), 0.25, 0},
        {"sawtooth amp 2 half", anim(Waveform::sawtooth, 1, 2, 0, 0, 1), 0.5, 1},
        {"sawtooth amp 2 quarter", anim(Waveform::sawtooth, 1, 2, 0, 0, 1), 0.25, 0.5},
        {"sawtooth amp 2 late", anim(Waveform::sawtooth, 1, 2, 0, 0, 1), 0.9, 1},
        {"pulse early", anim(Waveform::pulse, 1, 1, 0, 0, 1), 0.14, 1},
        {"pulse late", anim(Waveform::pulse, 1, 1, 0, 0, 1), 0.15, 0},
        {"decay half", anim(Waveform::decay, 1, 1, 0, 0, 1), 0.5, std::exp(-2.0)},
        {"bounce middle", anim(Waveform::bounce, 1, 1, 0, 0, 1), 0.5, 1},
        {"rampDown start", anim(Waveform::rampDown, 1, 1, 0, 0, 1), 0, 1},
        {"random x0", anim(Waveform::random, 1, 1, 0, 0, 1), 0, 0.3407},
        {"random x.009", anim(Waveform::random, 1, 1, 0, 0, 1), 0.009, 0.3407},
        {"random x.01", anim(Waveform::random, 1, 1, 0, 0, 1), 0.01, 0.6412},
        {"random x.02", anim(Waveform::random, 1, 1, 0, 0, 1), 0.02, 0.9417},
        {"random x-.01", anim(Waveform::random, 1, 1, 0, 0, 1), -0.01, 0.2018},
        {"perlin x0", anim(Waveform::perlinNoise, 1, 1, 0, 0, 1), 0,
         ((0.5 * std::sin(1.3) + 0.25 * std::sin(2.7)) / 1.75 + 1) / 2},
        {"negative amplitude", anim(Waveform::sine, 1, -1, 0, 3, 10), 0.25, 3},
        {"downward sweep", anim(Waveform::sawtooth, 1, 1, 0, 10, 0), 0.25, 7.5},
        {"negative time wraps", anim(Waveform::sawtooth, 1, 1, 0, 0, 1), -0.25, 0.75},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(AnimationEvaluator::evaluate(c.a, c.t), c.expected, 1e-9) << c.what;
    // A literal for the raw wave, independent of the formula in the table: 0.5886 / 1.75 is about
    // 0.3364, and 1.3364 / 2 about 0.6682.
    EXPECT_NEAR(AnimationEvaluator::waveformValue(Waveform::perlinNoise, 0), 0.66817, 1e-5);
}

TEST(AnimationEvaluator, FarOrMissingPositionsAreGuarded) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN positions give NaN, which the evaluation maps to the top of the range.
    EXPECT_TRUE(std::isnan(AnimationEvaluator::waveformValue(Waveform::random, nan)));
    // The range 2 … 4 keeps the expected top apart from both the lower end and a plain 0.
    EXPECT_EQ(AnimationEvaluator::evaluate(anim(Waveform::random, nan, 1, 0, 2, 4), 1), 4);
    // An infinite position has no fractional part, since infinity minus infinity is NaN, so it
    // ends at the top as well.
    EXPECT_EQ(AnimationEvaluator::evaluate(anim(Waveform::square, inf, 1, 0, 2, 4), 1), 4);
    EXPECT_EQ(AnimationEvaluator::evaluate(anim(Waveform::sine, 1, 1, 0, 2, 4), nan), 4);
    // Positions past the 64-bit range saturate to its ends.
    const double top = AnimationEvaluator::randomStep(std::numeric_limits<long long>::max());
    const double bottom = AnimationEvaluator::randomStep(std::numeric_limits<long long>::min());
    // At 100 steps per unit, 1e17 is step 1e19, past the 64-bit maximum of about 9.22e18;
    // converting that to an integer unguarded would be undefined behaviour.
    for (const double x : {1e17, 1e300, inf})
        EXPECT_EQ(AnimationEvaluator::waveformValue(Waveform::random, x), top) << x;
    for (const double x : {-1e17, -1e300, -inf})
        EXPECT_EQ(AnimationEvaluator::waveformValue(Waveform::random, x), bottom) << x;
    // The product 1e308 × 1e308 overflows to infinity. A NaN result would fail both comparisons
    // below.
    const double v = AnimationEvaluator::evaluate(anim(Waveform::random, 1e308, 1, 0, 0, 1), 1e308);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1);
}
