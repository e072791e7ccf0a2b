// Which controls an effect row shows for its effect's kind: nine kinds have a layout of their own
// (four audio effects, the pitch shift with its readout, background removal with its mode, and
// the three colour tools), every other kind one slider row per key of its catalogue ranges in
// ascending key order. Pure functions over the catalogue; any thread.
#pragma once

#include "model/Effect.h"
#include "model/EffectType.h"

#include <QString>

#include <vector>

namespace cutova {

enum class EffectControlsLayout {
    generic, noiseReduction, equalizer, pitchShift, echo, reverb, colorWheels, rgbCurves, hslCorrection,
    backgroundRemoval
};

EffectControlsLayout controlsLayout(EffectType kind);

struct ParameterRowPlan {
    QString key;
    ParameterRange range;
    bool operator==(const ParameterRowPlan&) const = default;
};

// The slider rows of the effect as stored, top to bottom. The three colour tools have none here:
// their editors (ColorGradingEditors.h) lay out their own.
std::vector<ParameterRowPlan> parameterRows(const Effect& effect);

// "lowGain" is labelled LowGain, "x" X.
QString parameterLabel(const QString& key);

// Background removal: the blur mode is on from a stored "mode" of 0.5.
bool isBlurMode(const Effect& effect);

// The pitch readout's whole number: the stored "semitones" truncated toward zero.
long long pitchReadout(const Effect& effect);

// Whether one of the keyframes lies at the clip time (strictly closer than 1/30 s).
bool hasKeyframeNear(const std::vector<PropertyKeyframe>* keyframes, double clipTime);

// The parameter's value from the effect itself: stored, else the kind's default, else 0.
double storedParameterValue(const Effect& effect, const QString& key);

} // namespace cutova
