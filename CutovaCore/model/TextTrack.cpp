/*
 * Creates text tracks and converts them to and from JSON. The writer and reader must agree on each
 * key, and a new field needs a line in both.
 */
#include "model/TextTrack.h"

namespace cutova {

// Inside the initialisers' parentheses, `name` and `overlays` mean the parameters, which are moved
// from.
TextTrack::TextTrack(QString name, std::vector<TextOverlay> overlays)
    : id(makeUuid()), name(std::move(name)), overlays(std::move(overlays)) {}

JsonValue toJson(const TextTrack& track) {
    return JsonObjectBuilder()
        .add("id", track.id)
        .add("name", track.name)
        .add("overlays", track.overlays)
        .add("isLocked", track.isLocked)
        .add("isHidden", track.isHidden)
        .addIfPresent("color", track.color)
        .addIfPresent("cloudRecordChangeTag", track.cloudRecordChangeTag)
        .add("vectorClock", track.vectorClock)
        .addIfPresent("lastModifiedBy", track.lastModifiedBy);
}

// Assigns all nine fields, so a successful read leaves nothing of the previous contents of `out`,
// even where optional keys are missing.
void fromJson(const JsonNode& node, TextTrack& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.name = r.required<QString>("name");
    out.overlays = r.required<std::vector<TextOverlay>>("overlays");
    out.isLocked = r.withDefault("isLocked", false);
    out.isHidden = r.withDefault("isHidden", false);
    out.color = r.optional<TimelineColor>("color");
    out.cloudRecordChangeTag = r.optional<QString>("cloudRecordChangeTag");
    out.vectorClock = r.withDefault("vectorClock", std::map<QString, std::int64_t>{});
    out.lastModifiedBy = r.optional<QString>("lastModifiedBy");
}

} // namespace cutova
