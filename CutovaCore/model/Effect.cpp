#include "model/Effect.h"

#include <algorithm>

namespace cutova {

Effect::Effect(EffectType type, const std::map<QString, double>& parameters, std::optional<QString> lutFileName,
               std::map<QString, ParameterAnimation> animations,
               std::map<QString, std::vector<PropertyKeyframe>> keyframes, std::optional<QString> presetID)
    : id(makeUuid()),
      type(type),
      parameters(defaultParameters(type)),
      isEnabled(true),
      lutFileName(std::move(lutFileName)),
      animations(std::move(animations)),
      keyframes(std::move(keyframes)),
      presetID(std::move(presetID)) {
    for (const auto& [key, value] : parameters) this->parameters[key] = value;
}

bool Effect::hasKeyframes() const {
    return std::any_of(keyframes.begin(), keyframes.end(), [](const auto& entry) { return !entry.second.empty(); });
}

bool Effect::hasKeyframes(const QString& key) const {
    const auto it = keyframes.find(key);
    return it != keyframes.end() && !it->second.empty();
}

JsonValue toJson(const Effect& e) {
    return JsonObjectBuilder()
        .add("id", e.id)
        .add("type", e.type)
        .add("parameters", e.parameters)
        .add("isEnabled", e.isEnabled)
        .addIfPresent("lutFileName", e.lutFileName)
        .add("animations", e.animations)
        .add("keyframes", e.keyframes)
        .addIfPresent("presetID", e.presetID);
}

void fromJson(const JsonNode& node, Effect& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.type = r.required<EffectType>("type");
    out.parameters = r.required<std::map<QString, double>>("parameters");
    out.isEnabled = r.required<bool>("isEnabled");
    out.lutFileName = r.optional<QString>("lutFileName");
    out.animations = r.withDefault("animations", std::map<QString, ParameterAnimation>{});
    out.keyframes = r.withDefault("keyframes", std::map<QString, std::vector<PropertyKeyframe>>{});
    out.presetID = r.optional<QString>("presetID");
}

} // namespace cutova
