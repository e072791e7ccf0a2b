/*
 * Copies a clip's non-transform effects out as values and merges such a list into another clip.
 * Pasting handles the copied effects one by one against the clip as it stands at that moment,
 * either overwriting a matching effect or appending a new one.
 */
#include "timeline/EffectClipboard.h"

#include "timeline/PropertyKeyframeOperations.h"

#include <algorithm>

namespace cutova {

std::vector<Effect> copyableEffects(const Clip& clip) {
    std::vector<Effect> copied;
    std::copy_if(clip.effects.begin(), clip.effects.end(), std::back_inserter(copied),
                 [](const Effect& e) { return !isTransformType(e.type); });
    return copied;
}

namespace {

// Takes the map by value, so the clipboard keeps its own ids and a second paste of the same effect
// gets different ones again.
std::map<QString, std::vector<PropertyKeyframe>>
withNewIDs(std::map<QString, std::vector<PropertyKeyframe>> keys) {
    for (auto& [parameter, list] : keys)
        for (PropertyKeyframe& k : list)
            k.id = makeUuid();
    return keys;
}

} // namespace

ChangeResult pasteEffects(Clip& clip, const std::vector<Effect>& clipboard) {
    if (clipboard.empty()) return refuse(EditRefusal::nothingToDo);
    for (const Effect& copied : clipboard) {
        auto keyframes = withNewIDs(copied.keyframes);
        // The search is repeated for each copied effect, so of two copied vignettes the second
        // overwrites the first and the clip ends with one. It also means no iterator is used after
        // push_back may have moved the list.
        const auto target = std::find_if(clip.effects.begin(), clip.effects.end(),
                                         [&](const Effect& e) { return e.type == copied.type; });
        if (target != clip.effects.end()) {
            target->parameters = copied.parameters;
            target->isEnabled = copied.isEnabled;
            target->lutFileName = copied.lutFileName;
            target->animations = copied.animations;
            target->keyframes = std::move(keyframes);
        } else {
            Effect pasted(copied.type, copied.parameters, copied.lutFileName, copied.animations,
                          std::move(keyframes), copied.presetID);
            pasted.isEnabled = copied.isEnabled;
            clip.effects.push_back(std::move(pasted));
        }
    }
    return {};
}

} // namespace cutova
