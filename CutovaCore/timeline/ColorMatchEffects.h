// Writing a colour match into a clip: five ordinary effects carry the settings, so after a match
// they are tuned, keyframed or switched off like any other effect. Values only; any thread.
//
//   before: [vignette, contrast (off, keyframed "intensity")]
//   after:  [vignette, contrast (off, keyframes kept, stored "intensity" = c), exposure ev = e,
//            brightness intensity = b, saturation intensity = s, temperature neutral = t]
#pragma once

#include "analysis/ColorStats.h"
#include "model/Clip.h"
#include "timeline/ClipChange.h"

#include <QString>

#include <vector>

namespace cutova {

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

// For each row: the clip's first effect of the kind gets the parameter's stored value and keeps
// everything else (switched off stays off, keyframes stay); a clip without one gets a new enabled
// effect of the kind with its defaults and this value at the end of its list. Refused for a value
// that is not a finite number.
ChangeResult applyColorMatch(Clip& clip, const ColorMatchResult& match);

} // namespace cutova
