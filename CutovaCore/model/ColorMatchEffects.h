// The settings a colour match finds and the five ordinary effects that carry them in a clip, so
// after a match they are tuned, keyframed or switched off like any other effect. Values only;
// any thread.
//
//   before: [vignette, contrast (off), saturation (keyframed "intensity"), contrast 1.2]
//   after:  [vignette, contrast (off, untouched), saturation (keyframes kept, untouched),
//            contrast intensity = c, exposure ev = e, brightness intensity = b,
//            saturation intensity = s, temperature neutral = t]
#pragma once

#include "model/Effect.h"

#include <QString>

#include <vector>

namespace cutova {

// The settings to apply to the clip being corrected, inside the effects' ranges.
struct ColorMatchResult {
    double exposure = 0;       // stops, −3...3
    double brightness = 0;     // offset, −0.5...0.5
    double contrast = 1;       // factor, 0.25...4
    double saturation = 1;     // factor, 0.1...3
    double temperature = 6500; // kelvin, 2000...10000; 6500 changes nothing
    bool operator==(const ColorMatchResult&) const = default;
};

// One row of what a match writes: the effect kind and the parameter that takes the value.
struct ColorMatchParameter {
    EffectType type;
    QString parameter;
    double ColorMatchResult::*value;
};

// exposure "ev", brightness "intensity", contrast "intensity", saturation "intensity",
// temperature "neutral", in the order missing effects are appended.
const std::vector<ColorMatchParameter>& colorMatchParameters();

// The five effects of a match, in that order, each with its defaults and the match's value: what a
// clip without any of them gets, and so what the match's settings do to a picture.
std::vector<Effect> colorMatchEffects(const ColorMatchResult& match);

// Whether `effect` draws with its stored `parameter`: it is switched on, and neither keyframes
// nor an oscillator drive that parameter instead.
bool drawsStoredValue(const Effect& effect, const QString& parameter);

// For each row the value goes where it is drawn: into the list's first effect of the kind that
// draws its stored value (everything else of it kept); a list without one gets a new enabled
// effect of the kind with its defaults and this value at its end. Effects of the kind that are
// switched off, or whose parameter is keyframed or oscillates, are left as they are.
void writeColorMatch(std::vector<Effect>& effects, const ColorMatchResult& match);

} // namespace cutova
