#include "model/Effect.h"
#include "model/DocumentLimits.h"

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

namespace {

// A shape mask's "maskRotation" turns clockwise on screen for positive values in memory, as the
// clip's rotation effect does, while documents (projects, snapshots, records) have always stored
// it counter-clockwise-positive. The coding converts in both directions, so every document keeps
// its meaning and old projects look as they did: the value, its keyframes and its oscillator's
// bounds change sign.
Effect withMaskRotationTurned(Effect e) {
    if (e.type != EffectType::shapeMask) return e;
    const QString key = QStringLiteral("maskRotation");
    if (auto it = e.parameters.find(key); it != e.parameters.end()) it->second = -it->second;
    if (auto it = e.keyframes.find(key); it != e.keyframes.end())
        for (PropertyKeyframe& k : it->second)
            k.value = -k.value;
    if (auto it = e.animations.find(key); it != e.animations.end()) {
        it->second.minValue = -it->second.minValue;
        it->second.maxValue = -it->second.maxValue;
    }
    return e;
}

} // namespace

JsonValue toJson(const Effect& effect) {
    const Effect e = withMaskRotationTurned(effect);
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
    out.parameters = requiredNumbersInRange(r, "parameters", -kMaxDocumentMagnitude, kMaxDocumentMagnitude);
    out.isEnabled = r.required<bool>("isEnabled");
    out.lutFileName = r.optional<QString>("lutFileName");
    out.animations = r.withDefault("animations", std::map<QString, ParameterAnimation>{});
    out.keyframes = r.withDefault("keyframes", std::map<QString, std::vector<PropertyKeyframe>>{});
    out.presetID = r.optional<QString>("presetID");
    out = withMaskRotationTurned(std::move(out));
}

} // namespace cutova
