/*
 * Creates adjustment tracks and converts them to and from JSON, with the layers nested as a list
 * inside the track's own object.
 */
#include "model/AdjustmentTrack.h"

namespace cutova {

// Only the track gets a new id; layers passed in keep the ids they already have.
AdjustmentTrack::AdjustmentTrack(QString name, std::vector<AdjustmentLayer> layers, bool isLocked, bool isHidden,
                                 std::optional<TimelineColor> color)
    : id(makeUuid()), name(std::move(name)), layers(std::move(layers)), isLocked(isLocked), isHidden(isHidden),
      color(color) {}

JsonValue toJson(const AdjustmentTrack& track) {
    return JsonObjectBuilder()
        .add("id", track.id)
        .add("name", track.name)
        .add("layers", track.layers)
        .add("isLocked", track.isLocked)
        .add("isHidden", track.isHidden)
        .addIfPresent("color", track.color);
}

void fromJson(const JsonNode& node, AdjustmentTrack& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.name = r.required<QString>("name");
    // Required even for a track without layers, since the writer adds this key unconditionally.
    out.layers = r.required<std::vector<AdjustmentLayer>>("layers");
    out.isLocked = r.required<bool>("isLocked");
    out.isHidden = r.required<bool>("isHidden");
    // The one key the writer may leave out, so its absence is accepted and means no colour.
    out.color = r.optional<TimelineColor>("color");
}

} // namespace cutova
