/*
 * Expands presets into independent effects and finds presets by scanning one list, which the
 * registry fills at construction and does not change afterwards.
 */
#include "model/EffectPreset.h"

namespace cutova {

// An empty map that is given stays empty; only an absent one is replaced by the kind's defaults.
PresetLayer::PresetLayer(EffectType effectType, std::optional<std::map<QString, double>> parameters,
                         std::optional<ParameterAnimation> animation, std::optional<QString> animatedParameter)
    : effectType(effectType), parameters(parameters ? std::move(*parameters) : defaultParameters(effectType)),
      animation(animation), animatedParameter(std::move(animatedParameter)) {}

std::vector<Effect> EffectPreset::makeEffects() const {
    std::vector<Effect> effects;
    effects.reserve(layers.size());
    for (const auto& layer : layers) {
        std::map<QString, ParameterAnimation> animations;
        if (layer.animation)
            animations.emplace(layer.animatedParameter.value_or(QStringLiteral("intensity")), *layer.animation);
        // The keyframe map stays empty because a keyframed parameter would ignore its animation.
        // The Effect constructor fills in the parameters the layer leaves out.
        effects.emplace_back(layer.effectType, layer.parameters, std::nullopt, std::move(animations),
                             std::map<QString, std::vector<PropertyKeyframe>>{}, id);
    }
    return effects;
}

EffectPresetRegistry::EffectPresetRegistry() : presets_(builtInEffectPresets()) {}

const EffectPresetRegistry& EffectPresetRegistry::shared() {
    static const EffectPresetRegistry registry;
    return registry;
}

std::vector<EffectPreset> EffectPresetRegistry::presets(EffectBrowserCategory category) const {
    std::vector<EffectPreset> matching;
    for (const auto& preset : presets_)
        if (preset.category == category) matching.push_back(preset);
    return matching;
}

// The pointer refers into this registry's own list, so it lasts as long as the registry does.
const EffectPreset* EffectPresetRegistry::preset(const QString& id) const {
    for (const auto& preset : presets_)
        if (preset.id == id) return &preset;
    return nullptr;
}

} // namespace cutova
