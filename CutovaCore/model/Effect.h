// One effect on a clip or an adjustment layer: a kind with named numeric parameters, an on/off
// flag, an optional LUT file, per-parameter oscillators and keyframe lists, and the preset it came
// from. Plain value owned by its clip or layer; any thread. Parameter keys and values are stored
// as given: ranges are the UI's and the editing operations' business, not the model's.
#pragma once

#include "foundation/Json.h"
#include "model/EffectType.h"
#include "model/Keyframe.h"
#include "model/ParameterAnimation.h"

#include <map>
#include <optional>
#include <vector>

namespace cutova {

struct Effect {
    Uuid id;
    EffectType type = EffectType::brightness;
    std::map<QString, double> parameters;
    bool isEnabled = true;
    std::optional<QString> lutFileName;
    std::map<QString, ParameterAnimation> animations;
    // Times are seconds within the clip or adjustment layer that holds the effect. A parameter with
    // at least one keyframe is driven by them and its animation, if any, is ignored.
    std::map<QString, std::vector<PropertyKeyframe>> keyframes;
    std::optional<QString> presetID;

    Effect() = default;
    // A new enabled effect with a fresh id whose parameters are the kind's defaults with
    // `parameters` laid over them (given keys win; keys the kind lacks are added).
    explicit Effect(EffectType type, const std::map<QString, double>& parameters = {},
                    std::optional<QString> lutFileName = std::nullopt,
                    std::map<QString, ParameterAnimation> animations = {},
                    std::map<QString, std::vector<PropertyKeyframe>> keyframes = {},
                    std::optional<QString> presetID = std::nullopt);

    // True when some parameter's keyframe list is not empty.
    bool hasKeyframes() const;
    // True when `key` has a keyframe list that is not empty.
    bool hasKeyframes(const QString& key) const;

    bool operator==(const Effect&) const = default;
};

// Decoding takes parameters exactly as stored: the kind's defaults are not merged in. A shape
// mask's "maskRotation" (with its keyframes and oscillator) is the one value that changes: stored
// counter-clockwise-positive, it is clockwise-positive in memory, as the clip's rotation is.
JsonValue toJson(const Effect& e);
void fromJson(const JsonNode& node, Effect& out);

} // namespace cutova
