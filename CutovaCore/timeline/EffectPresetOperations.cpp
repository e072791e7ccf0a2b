/*
 * Puts preset effects on a clip and takes them off again. An effect preset replaces all effects
 * except the transform ones, while a voice preset works as a switch on the effects of its own
 * kind.
 */
#include "timeline/EffectPresetOperations.h"

#include "timeline/PropertyKeyframeOperations.h"

#include <algorithm>

namespace cutova {

ChangeResult applyEffectPreset(Clip& clip, std::vector<Effect> presetEffects) {
    std::erase_if(clip.effects, [](const Effect& e) { return !isTransformType(e.type); });
    // The preset's effects follow the kept transform effects and are moved in with the ids they
    // arrived with.
    clip.effects.insert(clip.effects.end(), std::make_move_iterator(presetEffects.begin()),
                        std::make_move_iterator(presetEffects.end()));
    return {};
}

const VoicePreset* voicePreset(const QString& name) {
    const auto& presets = voicePresets();
    const auto found =
        std::find_if(presets.begin(), presets.end(), [&](const VoicePreset& p) { return p.name == name; });
    return found == presets.end() ? nullptr : &*found;
}

ChangeResult applyVoicePreset(Clip& clip, const VoicePreset& preset) {
    const auto active = std::find_if(clip.effects.begin(), clip.effects.end(),
                                     [&](const Effect& e) { return e.type == preset.type && e.isEnabled; });
    if (active != clip.effects.end()) {
        // Only the first enabled effect is erased; a further one of the kind stays on until the
        // next call.
        clip.effects.erase(active);
        return {};
    }
    // No enabled effect of the kind is left at this point, so this clears switched-off ones before
    // the new effect is added.
    std::erase_if(clip.effects, [&](const Effect& e) { return e.type == preset.type; });
    clip.effects.emplace_back(preset.type, preset.parameters);
    return {};
}

ChangeResult removePresetEffects(Clip& clip) {
    if (std::erase_if(clip.effects, [](const Effect& e) { return e.presetID.has_value(); }) == 0)
        return refuse(EditRefusal::unchanged);
    return {};
}

} // namespace cutova
