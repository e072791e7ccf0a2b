// Built-in looks made of several effects, some animated, that the user applies to a clip in one
// step. Presets are never stored: a project keeps the effects they produced, each carrying the
// preset's id in `Effect::presetID`. The registry is built once on first use (thread-safe) and
// only read afterwards, from any thread.
#pragma once

#include "foundation/Json.h"
#include "model/Effect.h"
#include "model/EffectType.h"
#include "model/ParameterAnimation.h"

#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace cutova {

// The effects browser's categories; the raw value is the label.
enum class EffectBrowserCategory { trending, shake, cinematic, party, retro, abstract };

CUTOVA_ENUM_RAW_VALUES(EffectBrowserCategory, {EffectBrowserCategory::trending, "Trending"},
                       {EffectBrowserCategory::shake, "Shake"}, {EffectBrowserCategory::cinematic, "Cinematic"},
                       {EffectBrowserCategory::party, "Party"}, {EffectBrowserCategory::retro, "Retro"},
                       {EffectBrowserCategory::abstract, "Abstract"})

// One effect of a preset.
struct PresetLayer {
    EffectType effectType = EffectType::brightness;
    std::map<QString, double> parameters; // laid over the kind's defaults when the effect is made
    std::optional<ParameterAnimation> animation;
    std::optional<QString> animatedParameter; // the key `animation` drives; absent means "intensity"

    PresetLayer() = default;
    // Without parameters the layer takes the kind's default parameters.
    explicit PresetLayer(EffectType effectType, std::optional<std::map<QString, double>> parameters = std::nullopt,
                         std::optional<ParameterAnimation> animation = std::nullopt,
                         std::optional<QString> animatedParameter = std::nullopt);

    bool operator==(const PresetLayer&) const = default;
};

struct EffectPreset {
    QString id; // stable; stored in Effect::presetID and in the favourites
    QString name;
    EffectBrowserCategory category = EffectBrowserCategory::trending;
    QString iconName;
    std::vector<PresetLayer> layers;

    // One new enabled effect per layer, in layer order, each with a fresh id, the kind's defaults
    // under the layer's parameters, the layer's animation (if any) and this preset's id.
    std::vector<Effect> makeEffects() const;

    bool operator==(const EffectPreset&) const = default;
};

// The built-in presets in list order: the registry's contents.
std::vector<EffectPreset> builtInEffectPresets();

class EffectPresetRegistry {
public:
    // Builds the built-in list; the shared instance is the one the editor uses.
    EffectPresetRegistry();
    static const EffectPresetRegistry& shared();

    const std::vector<EffectPreset>& presets() const { return presets_; }
    // The presets of one category in list order.
    std::vector<EffectPreset> presets(EffectBrowserCategory category) const;
    // The first preset whose id equals `id` exactly, or null.
    const EffectPreset* preset(const QString& id) const;

private:
    std::vector<EffectPreset> presets_;
};

} // namespace cutova
