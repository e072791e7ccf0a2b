/*
 * Turns an effect into the plan of its inspector controls. The kind picks a layout, and the layout
 * picks which catalogue ranges become slider rows and in what order. The other functions read
 * single facts from an effect or its keyframes: the blur mode, the whole semitones, a parameter's
 * value with its fallbacks, a keyframe near a time. Nothing here keeps state between calls, so a
 * caller asks again after an edit.
 */
#include "inspector/EffectParameterLayout.h"

#include "timeline/PropertyKeyframeOperations.h"

#include <cmath>

namespace cutova {

EffectControlsLayout controlsLayout(EffectType kind) {
    switch (kind) {
    case EffectType::noiseReduction: return EffectControlsLayout::noiseReduction;
    case EffectType::equalizer: return EffectControlsLayout::equalizer;
    case EffectType::pitchShift: return EffectControlsLayout::pitchShift;
    case EffectType::echo: return EffectControlsLayout::echo;
    case EffectType::reverb: return EffectControlsLayout::reverb;
    case EffectType::colorWheels: return EffectControlsLayout::colorWheels;
    case EffectType::rgbCurves: return EffectControlsLayout::rgbCurves;
    case EffectType::hslCorrection: return EffectControlsLayout::hslCorrection;
    case EffectType::backgroundRemoval: return EffectControlsLayout::backgroundRemoval;
    // A kind without a case above gets the generic slider rows, so a new kind needs one only if
    // its controls differ.
    default: return EffectControlsLayout::generic;
    }
}

bool isBlurMode(const Effect& effect) {
    const auto mode = effect.parameters.find(QStringLiteral("mode"));
    return mode != effect.parameters.end() && mode->second >= 0.5;
}

std::vector<ParameterRowPlan> parameterRows(const Effect& effect) {
    const auto ranges = parameterRanges(effect.type);
    std::vector<ParameterRowPlan> rows;
    // Adds rows in the order the keys are listed, not in map order. A key without a catalogue
    // range is skipped.
    const auto take = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            const QString name = QString::fromLatin1(key);
            if (const auto range = ranges.find(name); range != ranges.end()) rows.push_back({name, range->second});
        }
    };
    switch (controlsLayout(effect.type)) {
    case EffectControlsLayout::noiseReduction: take({"strength", "sensitivity"}); break;
    case EffectControlsLayout::equalizer: take({"lowGain", "midGain", "highGain", "midFreq"}); break;
    case EffectControlsLayout::pitchShift: take({"semitones"}); break;
    case EffectControlsLayout::echo: take({"delayTime", "feedback", "mix"}); break;
    case EffectControlsLayout::reverb: take({"roomSize", "damping", "mix"}); break;
    case EffectControlsLayout::colorWheels:
    case EffectControlsLayout::rgbCurves:
    case EffectControlsLayout::hslCorrection:
        break; // their editors build their own rows
    case EffectControlsLayout::backgroundRemoval:
        take({"feather"});
        // The keys depend on a value here: mode 1 gives feather and blurRadius, mode 0 or no
        // stored mode gives feather alone. EffectRowView compares the keys to decide whether to
        // rebuild.
        if (isBlurMode(effect)) take({"blurRadius"});
        break;
    default:
        // std::map orders QString keys by plain comparison of UTF-16 units: upper case first.
        for (const auto& [key, range] : ranges)
            rows.push_back({key, range});
        break;
    }
    return rows;
}

QString parameterLabel(const QString& key) {
    if (key.isEmpty()) return key;
    return key.left(1).toUpper() + key.mid(1);
}

long long pitchReadout(const Effect& effect) {
    const auto stored = effect.parameters.find(QStringLiteral("semitones"));
    const double value = stored != effect.parameters.end() ? stored->second : 0.0;
    // Casting NaN or infinity to an integer is undefined, so those read as 0. Otherwise 2.9 gives
    // 2 and -2.9 gives -2.
    return std::isfinite(value) ? static_cast<long long>(std::trunc(value)) : 0;
}

bool hasKeyframeNear(const std::vector<PropertyKeyframe>* keyframes, double clipTime) {
    if (!keyframes) return false;
    for (const PropertyKeyframe& keyframe : *keyframes)
        if (std::abs(keyframe.time - clipTime) < keyframeTolerance) return true;
    return false;
}

double storedParameterValue(const Effect& effect, const QString& key) {
    // A stored 0 still wins over the default, since the test is for the key and not for its value.
    if (const auto stored = effect.parameters.find(key); stored != effect.parameters.end()) return stored->second;
    const auto defaults = defaultParameters(effect.type);
    if (const auto fallback = defaults.find(key); fallback != defaults.end()) return fallback->second;
    return 0;
}

} // namespace cutova
