/*
 * Carries the five settings of a colour match into ordinary clip effects, as a fresh list or
 * merged into an existing one. Both routes loop over one shared table that pairs an effect kind
 * and parameter with a field of the match result. The table's order is therefore also the order in
 * which effects are appended.
 */
#include "model/ColorMatchEffects.h"

#include <algorithm>
#include <map>

namespace cutova {

const std::vector<ColorMatchParameter>& colorMatchParameters() {
    using M = ColorMatchResult;
    static const std::vector<ColorMatchParameter> rows = {
        {EffectType::exposure, QStringLiteral("ev"), &M::exposure},
        {EffectType::brightness, QStringLiteral("intensity"), &M::brightness},
        {EffectType::contrast, QStringLiteral("intensity"), &M::contrast},
        {EffectType::saturation, QStringLiteral("intensity"), &M::saturation},
        {EffectType::temperature, QStringLiteral("neutral"), &M::temperature},
    };
    return rows;
}

std::vector<Effect> colorMatchEffects(const ColorMatchResult& match) {
    std::vector<Effect> effects;
    for (const auto& row : colorMatchParameters())
        effects.emplace_back(row.type, std::map<QString, double>{{row.parameter, match.*row.value}});
    return effects;
}

bool drawsStoredValue(const Effect& effect, const QString& parameter) {
    return effect.isEnabled && !effect.hasKeyframes(parameter) && !effect.animations.contains(parameter);
}

void writeColorMatch(std::vector<Effect>& effects, const ColorMatchResult& match) {
    for (const auto& row : colorMatchParameters()) {
        const double value = match.*row.value;
        auto found = std::find_if(effects.begin(), effects.end(), [&](const Effect& effect) {
            return effect.type == row.type && drawsStoredValue(effect, row.parameter);
        });
        // The search starts afresh for each row because an append can reallocate the list and
        // invalidate earlier iterators.
        if (found != effects.end())
            found->parameters[row.parameter] = value;
        else
            effects.emplace_back(row.type, std::map<QString, double>{{row.parameter, value}});
    }
}

} // namespace cutova
