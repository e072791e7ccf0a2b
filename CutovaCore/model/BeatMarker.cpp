/*
 * Creates beat markers and converts them to and from JSON objects with three keys.
 */
#include "model/BeatMarker.h"
#include "model/DocumentLimits.h"

namespace cutova {

// Takes the time as given, without a range check; two markers at the same time still get different
// ids.
BeatMarker::BeatMarker(double mediaTime, BeatStrength strength)
    : id(makeUuid()), mediaTime(mediaTime), strength(strength) {}

JsonValue toJson(const BeatMarker& b) {
    return JsonObjectBuilder().add("id", b.id).add("mediaTime", b.mediaTime).add("strength", b.strength);
}

void fromJson(const JsonNode& node, BeatMarker& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.mediaTime = requiredTime(r, "mediaTime");
    out.strength = r.required<BeatStrength>("strength");
}

} // namespace cutova
