/*
 * Edits the keyframe lists an effect holds per parameter, and plans and applies keyframe toggles
 * at the playhead. A timeline time is first turned into a keyframe time through the clip's speed
 * mapping, and lookups and added keyframes use that time. A toggle runs in two phases: planning
 * reads the clip and returns steps, and applying changes the clip one step at a time. Steps name
 * effects and keyframes by id, so they hold no pointers into lists that earlier steps may re-sort
 * or erase. Edits that change times re-sort the list afterwards.
 */
#include "timeline/PropertyKeyframeOperations.h"

#include "timeline/ClipMediaMapping.h"
#include "timeline/KeyframeInterpolation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cutova {

double keyframeTimeAt(const Clip& clip, double timelineTime) {
    // The speed curve's inverse would turn a playhead that is not a number into some media time.
    if (!std::isfinite(timelineTime)) return std::numeric_limits<double>::quiet_NaN();
    return mediaOffsetForTimelineOffset(clip, timelineTime - clip.timelineStart);
}

bool isTransformType(EffectType type) {
    return category(type) == EffectCategory::transform;
}

const std::vector<QString>& transformParameters(EffectType type) {
    // The lists are static because the function returns references, which must outlive the call.
    static const std::vector<QString> none;
    static const std::vector<QString> opacity{QStringLiteral("value")};
    static const std::vector<QString> rotation{QStringLiteral("degrees")};
    static const std::vector<QString> scale{QStringLiteral("x"), QStringLiteral("y")};
    static const std::vector<QString> position{QStringLiteral("translateX"), QStringLiteral("translateY")};
    switch (type) {
    case EffectType::opacity:
        return opacity;
    case EffectType::rotation:
        return rotation;
    case EffectType::scale:
        return scale;
    case EffectType::position:
        return position;
    default:
        return none;
    }
}

bool hasTransformKeyframes(const Clip& clip) {
    return std::any_of(clip.effects.begin(), clip.effects.end(),
                       [](const Effect& e) { return isTransformType(e.type) && e.hasKeyframes(); });
}

Uuid addPropertyKeyframe(Effect& effect, const QString& parameter, double time, double value) {
    std::vector<PropertyKeyframe>& keys = effect.keyframes[parameter];
    keys.emplace_back(time, value, EasingMode::linear);
    // The id is read before sorting, while the new keyframe is still the last one; afterwards
    // back() may be another keyframe. A keyframe already at the same time is kept beside the new
    // one.
    const Uuid id = keys.back().id;
    sortByTime(keys);
    return id;
}

namespace {

// The parameter's list and the first keyframe in it with the id, or null.
PropertyKeyframe* findKeyframe(Effect& effect, const QString& parameter, const Uuid& keyframeID) {
    // Uses find rather than the subscript operator, which would leave an empty list behind for a
    // parameter without keyframes.
    const auto entry = effect.keyframes.find(parameter);
    if (entry == effect.keyframes.end()) return nullptr;
    auto& keys = entry->second;
    const auto key =
        std::find_if(keys.begin(), keys.end(), [&](const PropertyKeyframe& k) { return k.id == keyframeID; });
    return key == keys.end() ? nullptr : &*key;
}

} // namespace

ChangeResult movePropertyKeyframe(Effect& effect, const QString& parameter, const Uuid& keyframeID,
                                  std::optional<double> time, std::optional<double> value,
                                  double mediaDuration) {
    // Both numbers are checked before anything is written, so a refused move leaves the keyframe
    // as it was, even when only one of them is bad.
    if ((time && !isFiniteNumber(*time)) || (value && !isFiniteNumber(*value)))
        return refuse(EditRefusal::invalidValue);
    PropertyKeyframe* key = findKeyframe(effect, parameter, keyframeID);
    if (!key) return refuse(EditRefusal::keyframeNotFound);
    // With a media duration of 5, a time of 7 becomes 5 and a time of -1 becomes 0.
    if (time) key->time = std::max(0.0, std::min(*time, mediaDuration));
    if (value) key->value = *value;
    // Sorting comes last because it may put another keyframe where `key` points. The subscript
    // adds no entry here, since the lookup above found the list.
    sortByTime(effect.keyframes[parameter]);
    return {};
}

ChangeResult deletePropertyKeyframe(Effect& effect, const QString& parameter, const Uuid& keyframeID) {
    const auto entry = effect.keyframes.find(parameter);
    if (entry == effect.keyframes.end()) return refuse(EditRefusal::keyframeNotFound);
    const auto removed =
        std::erase_if(entry->second, [&](const PropertyKeyframe& k) { return k.id == keyframeID; });
    if (removed == 0) return refuse(EditRefusal::keyframeNotFound);
    // Dropping the empty entry means a later clearPropertyKeyframes on this parameter is refused
    // as unchanged instead of succeeding with nothing to clear.
    if (entry->second.empty()) effect.keyframes.erase(entry);
    return {};
}

ChangeResult clearPropertyKeyframes(Effect& effect, const QString& parameter) {
    if (effect.keyframes.erase(parameter) == 0) return refuse(EditRefusal::unchanged);
    return {};
}

ChangeResult setPropertyKeyframeEasing(Effect& effect, const QString& parameter, const Uuid& keyframeID,
                                       EasingMode easing) {
    PropertyKeyframe* key = findKeyframe(effect, parameter, keyframeID);
    if (!key) return refuse(EditRefusal::keyframeNotFound);
    key->easing = easing;
    return {};
}

namespace {

// The stored value, else the kind's default, else 0.
double storedValue(const Effect& effect, const QString& parameter) {
    if (const auto stored = effect.parameters.find(parameter); stored != effect.parameters.end())
        return stored->second;
    const auto defaults = defaultParameters(effect.type);
    const auto fallback = defaults.find(parameter);
    return fallback == defaults.end() ? 0.0 : fallback->second;
}

// Treats a missing entry and an empty list alike, so callers that get a list can count on at least
// one keyframe in it.
const std::vector<PropertyKeyframe>* keyframesOf(const Effect& effect, const QString& parameter) {
    const auto entry = effect.keyframes.find(parameter);
    return entry == effect.keyframes.end() || entry->second.empty() ? nullptr : &entry->second;
}

} // namespace

double parameterValue(const Clip& clip, const Effect& effect, const QString& parameter,
                      std::optional<double> playhead) {
    // Without a playhead there is no time to interpolate at, so even a keyframed parameter gives
    // its stored value.
    if (const auto* keys = keyframesOf(effect, parameter); keys && playhead)
        return interpolatedValue(*keys, keyframeTimeAt(clip, *playhead));
    return storedValue(effect, parameter);
}

std::optional<KeyframeToggleStep> parameterToggle(const Clip& clip, const Uuid& effectID,
                                                  const QString& parameter, double playhead) {
    const auto effect = std::find_if(clip.effects.begin(), clip.effects.end(),
                                     [&](const Effect& e) { return e.id == effectID; });
    if (effect == clip.effects.end()) return std::nullopt;
    const double t = keyframeTimeAt(clip, playhead);
    KeyframeToggleStep step{effectID, parameter, std::nullopt, t, 0};
    if (const auto* keys = keyframesOf(*effect, parameter)) {
        for (const PropertyKeyframe& k : *keys) {
            // The first match wins, not the nearest: with keyframes at 2.00 and 2.05 and t at
            // 2.03, both lie within 1/30 s and the one at 2.00 is deleted. If t is NaN nothing
            // matches, so an add step results, which applyToggleStep refuses.
            if (liesAt(k.time, t)) {
                step.deletedKeyframeID = k.id;
                return step;
            }
        }
    }
    step.value = parameterValue(clip, *effect, parameter, playhead);
    return step;
}

bool hasTransformKeyframeAt(const Clip& clip, double playhead) {
    const double t = keyframeTimeAt(clip, playhead);
    for (const Effect& effect : clip.effects) {
        if (!isTransformType(effect.type)) continue;
        // Looks at every parameter that has keyframes, not just those transformParameters lists.
        // The delete branch of transformToggle scans the same way, so a true result here yields at
        // least one delete step there.
        for (const auto& [parameter, keys] : effect.keyframes)
            for (const PropertyKeyframe& k : keys)
                if (liesAt(k.time, t)) return true;
    }
    return false;
}

std::vector<KeyframeToggleStep> transformToggle(const Clip& clip, double playhead) {
    std::vector<KeyframeToggleStep> steps;
    const double t = keyframeTimeAt(clip, playhead);
    // One nearby keyframe switches the whole group to deleting. With an opacity keyframe at 2 s
    // and the playhead at keyframe time 2.02 s, that keyframe goes and an unkeyed scale gets
    // nothing.
    const bool deleting = hasTransformKeyframeAt(clip, playhead);
    for (const Effect& effect : clip.effects) {
        if (!isTransformType(effect.type)) continue;
        if (deleting) {
            for (const auto& [parameter, keys] : effect.keyframes) {
                const auto near = std::find_if(keys.begin(), keys.end(),
                                               [&](const PropertyKeyframe& k) { return liesAt(k.time, t); });
                if (near != keys.end()) steps.push_back({effect.id, parameter, near->id, t, 0});
            }
        } else {
            for (const QString& parameter : transformParameters(effect.type))
                steps.push_back({effect.id, parameter, std::nullopt, t,
                                 parameterValue(clip, effect, parameter, playhead)});
        }
    }
    return steps;
}

ChangeResult applyToggleStep(Clip& clip, const KeyframeToggleStep& step) {
    return changeEffect(clip, step.effectID, [&](Effect& effect) -> ChangeResult {
        // A step that deletes ignores its time and value, so the number check below concerns added
        // keyframes only. It is needed because addPropertyKeyframe stores whatever it is given.
        if (step.deletedKeyframeID)
            return deletePropertyKeyframe(effect, step.parameter, *step.deletedKeyframeID);
        if (!isFiniteNumber(step.time) || !isFiniteNumber(step.value))
            return refuse(EditRefusal::invalidValue);
        addPropertyKeyframe(effect, step.parameter, step.time, step.value);
        return {};
    });
}

} // namespace cutova
