/*
 * Creates adjustment layers and converts them to and from JSON. The two directions mirror each
 * other: a key that is written unconditionally is read back as required, and one written only when
 * present is read as optional, so a change to one function needs the same change in the other.
 */
#include "model/AdjustmentLayer.h"
#include "model/MediaReference.h"

namespace cutova {

// Because the id is new each time and equality compares it, two layers built from the same
// arguments are not equal.
AdjustmentLayer::AdjustmentLayer(double timelineStart, double duration, std::vector<Effect> effects,
                                 std::optional<QString> label, std::optional<TimelineColor> color, bool isEnabled)
    : id(makeUuid()), timelineStart(timelineStart), duration(duration), effects(std::move(effects)),
      label(std::move(label)), color(color), isEnabled(isEnabled) {}

JsonValue toJson(const AdjustmentLayer& layer) {
    return JsonObjectBuilder()
        .add("id", layer.id)
        .add("timelineStart", layer.timelineStart)
        .add("duration", layer.duration)
        .add("effects", layer.effects)
        .addIfPresent("label", layer.label)
        .addIfPresent("color", layer.color)
        .add("isEnabled", layer.isEnabled);
}

void fromJson(const JsonNode& node, AdjustmentLayer& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    // The range reaches below zero because a layer may hold a negative start or duration, which
    // has to survive saving and loading.
    out.timelineStart = r.requiredInRange("timelineStart", -kMaxDocumentSeconds, kMaxDocumentSeconds);
    out.duration = r.requiredInRange("duration", -kMaxDocumentSeconds, kMaxDocumentSeconds);
    out.effects = r.required<std::vector<Effect>>("effects");
    out.label = r.optional<QString>("label");
    out.color = r.optional<TimelineColor>("color");
    out.isEnabled = r.required<bool>("isEnabled");
}

} // namespace cutova
