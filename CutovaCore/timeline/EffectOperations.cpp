/*
 * Edits a clip's effect list and writes single parameters into it. Effects are looked up by id in
 * the list, and a request that cannot be met is refused before the clip is changed. Writing a
 * parameter first decides between the stored value and a keyframe; for a transform parameter,
 * seeding fills in the missing keyframes before the new value is placed among them.
 */
#include "timeline/EffectOperations.h"

#include "timeline/PropertyKeyframeOperations.h"

#include <algorithm>
#include <vector>

namespace cutova {

const std::set<EffectType>& transformEffectTypes() {
    static const std::set<EffectType> types{EffectType::scale, EffectType::position, EffectType::rotation,
                                            EffectType::opacity};
    return types;
}

// The id is read back from the list because the effect is constructed in place there.
Uuid appendDefaultEffect(Clip& clip, EffectType type) {
    clip.effects.emplace_back(type);
    return clip.effects.back().id;
}

std::optional<Uuid> firstEffectOfType(const Clip& clip, EffectType type) {
    for (const Effect& effect : clip.effects)
        if (effect.type == type) return effect.id;
    return std::nullopt;
}

ChangeResult removeEffect(Clip& clip, const Uuid& effectID) {
    if (std::erase_if(clip.effects, [&](const Effect& e) { return e.id == effectID; }) == 0)
        return refuse(EditRefusal::effectNotFound);
    return {};
}

ChangeResult toggleEffect(Clip& clip, const Uuid& effectID) {
    return changeEffect(clip, effectID, [](Effect& effect) -> ChangeResult {
        effect.isEnabled = !effect.isEnabled;
        return {};
    });
}

ChangeResult reorderEffects(Clip& clip, const std::set<std::size_t>& offsets, std::size_t destination) {
    const std::size_t count = clip.effects.size();
    // The set is sorted, so its last element is the largest offset and one test covers them all;
    // emptiness is tested first because an empty set has no last element to read.
    if (offsets.empty() || *offsets.rbegin() >= count || destination > count)
        return refuse(EditRefusal::nothingToDo);
    std::vector<Effect> moved;
    std::vector<Effect> rest;
    std::size_t insertAt = 0; // among the effects that stay: how many lay before the destination
    for (std::size_t i = 0; i < count; ++i) {
        if (offsets.contains(i)) {
            moved.push_back(clip.effects[i]);
        } else {
            // Turns the destination, an index in the old list, into one in the shorter list. For
            // [A, B, C] with offset 0 and destination 2, only B is counted, so A goes in at 1 of
            // [B, C], giving [B, A, C].
            if (i < destination) ++insertAt;
            rest.push_back(clip.effects[i]);
        }
    }
    rest.insert(rest.begin() + std::ptrdiff_t(insertAt), moved.begin(), moved.end());
    if (rest == clip.effects) return refuse(EditRefusal::unchanged);
    clip.effects = std::move(rest);
    return {};
}

namespace {

// Gives a transform parameter that starts to be animated a keyframe holding its value at every
// time where the clip's transform effects already have keyframes.
void seedTransformParameter(const Clip& clip, Effect& effect, const QString& parameter) {
    if (effect.hasKeyframes(parameter)) return;
    // A set merges equal times from several parameters and hands them back in ascending order, so
    // the seeded list needs no sorting.
    std::set<double> times;
    for (const Effect& other : clip.effects) {
        if (!isTransformType(other.type)) continue;
        for (const auto& [name, keys] : other.keyframes)
            for (const PropertyKeyframe& k : keys)
                times.insert(k.time);
    }
    if (times.empty()) return;
    // Read before the parameter gets its entry in the keyframe map, so the held value is the one
    // from before any seeding.
    const double held = parameterValue(clip, effect, parameter, std::nullopt);
    std::vector<PropertyKeyframe>& seeded = effect.keyframes[parameter];
    seeded.clear();
    for (const double t : times)
        seeded.emplace_back(t, held, EasingMode::linear);
}

} // namespace

ChangeResult writeEffectParameter(Clip& clip, const Uuid& effectID, const QString& parameter, double value,
                                  std::optional<double> playhead) {
    if (!isFiniteNumber(value)) return refuse(EditRefusal::invalidValue);
    const auto found = std::find_if(clip.effects.begin(), clip.effects.end(),
                                    [&](const Effect& e) { return e.id == effectID; });
    if (found == clip.effects.end()) return refuse(EditRefusal::effectNotFound);
    Effect& effect = *found;

    const bool transform = isTransformType(effect.type);
    const bool animated = transform ? hasTransformKeyframes(clip) : effect.hasKeyframes(parameter);
    if (!animated || !playhead) {
        // Also creates the entry when the effect has no stored value under this name.
        effect.parameters[parameter] = value;
        return {};
    }
    const double t = keyframeTimeAt(clip, *playhead);
    // Tested before seeding, so a refused time leaves no seeded keyframes behind.
    if (!isFiniteNumber(t)) return refuse(EditRefusal::invalidTime);
    // Seeding must precede the search below. With other transform keyframes at 1 s and 3 s and x =
    // 1.0, writing 1.5 at 1 s seeds 1.0 at both times, and the loop then turns the one at 1 s into
    // 1.5 instead of adding a second keyframe there.
    if (transform) seedTransformParameter(clip, effect, parameter);

    std::vector<PropertyKeyframe>& keys = effect.keyframes[parameter];
    for (PropertyKeyframe& k : keys) {
        if (liesAt(k.time, t)) {
            k.value = value;
            return {};
        }
    }
    keys.emplace_back(t, value, EasingMode::linear);
    // The new keyframe was appended at the end, whatever its time, so the order has to be
    // restored.
    sortByTime(keys);
    return {};
}

} // namespace cutova
