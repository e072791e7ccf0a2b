// A periodic oscillator that drives one effect parameter between two values. Held by
// `Effect::animations` under the key of the parameter it drives; evaluated by the renderer.
// Plain value; any thread.
#pragma once

#include "foundation/Json.h"

namespace cutova {

enum class Waveform { sine, square, sawtooth, random, perlinNoise, pulse, decay, bounce, rampUp, rampDown };

CUTOVA_ENUM_RAW_VALUES(Waveform,
                       {Waveform::sine, "sine"},
                       {Waveform::square, "square"},
                       {Waveform::sawtooth, "sawtooth"},
                       {Waveform::random, "random"},
                       {Waveform::perlinNoise, "perlinNoise"},
                       {Waveform::pulse, "pulse"},
                       {Waveform::decay, "decay"},
                       {Waveform::bounce, "bounce"},
                       {Waveform::rampUp, "rampUp"},
                       {Waveform::rampDown, "rampDown"})

struct ParameterAnimation {
    Waveform waveform = Waveform::sine;
    double frequency = 0; // cycles per second
    double amplitude = 0; // gain on the unit waveform; the product is limited to 0...1
    double phase = 0;     // radians; 2π shifts by one cycle
    double minValue = 0;  // value at limited output 0 (may exceed maxValue)
    double maxValue = 0;  // value at limited output 1

    bool operator==(const ParameterAnimation&) const = default;
};

// Every key is required; nothing is defaulted or clamped.
JsonValue toJson(const ParameterAnimation& a);
void fromJson(const JsonNode& node, ParameterAnimation& out);

} // namespace cutova
