// The settings a colour match finds and the five ordinary effects that carry them in a clip, so
// after a match they are tuned, keyframed or switched off like any other effect. Values only;
// any thread.
//
//   before: [vignette, contrast (off, keyframed "intensity")]
//   after:  [vignette, contrast (off, keyframes kept, stored "intensity" = c), exposure ev = e,
//            brightness intensity = b, saturation intensity = s, temperature neutral = t]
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

// For each row: the list's first effect of the kind gets the parameter's stored value and keeps
// everything else (switched off stays off, keyframes stay); a list without one gets a new enabled
// effect of the kind with its defaults and this value at its end.
void writeColorMatch(std::vector<Effect>& effects, const ColorMatchResult& match);

} // namespace cutova
