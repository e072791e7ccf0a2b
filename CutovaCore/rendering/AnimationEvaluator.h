// AnimationEvaluator: the value of an oscillator-driven effect parameter at a time. Stateless and
// deterministic (the same animation gives the same values in preview and export, on every run);
// any thread.
#pragma once

#include "model/ParameterAnimation.h"

namespace cutova {

struct AnimationEvaluator {
    // minValue + (maxValue − minValue)·v with v = amplitude·waveformValue(waveform, x) limited to
    // 0…1 (NaN counts as 1) and x = frequency·t + phase/2π.
    //   evaluate({sine, 1 Hz, amplitude 1, phase 0, 0…10}, 0.25) == 10
    static double evaluate(const ParameterAnimation& animation, double t);
    // The unit value (0 to 1) of a waveform at cycle position x; NaN when x is not a number.
    static double waveformValue(Waveform waveform, double x);
    // The stateless random step of `random` for step k = floor(100·x): Knuth's MMIX linear
    // congruential step modulo 2^64, then modulo 10000, over 10000.
    static double randomStep(long long k);
};

} // namespace cutova
