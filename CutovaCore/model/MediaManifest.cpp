/*
 * Writes and reads a media description as JSON, leaving an unknown pixel size out instead of
 * writing a placeholder.
 */
#include "model/MediaManifest.h"

namespace cutova {

JsonValue toJson(const MediaManifest& manifest) {
    return JsonObjectBuilder()
        .add("fileName", manifest.fileName)
        .add("mediaType", manifest.mediaType)
        .add("duration", manifest.duration)
        .addIfPresent("width", manifest.width)
        .addIfPresent("height", manifest.height);
}

void fromJson(const JsonNode& node, MediaManifest& out) {
    JsonObjectReader r(node);
    out.fileName = r.required<QString>("fileName");
    out.mediaType = r.required<QString>("mediaType");
    out.duration = r.required<double>("duration");
    // Width and height are read independently, so one may be present without the other.
    out.width = r.optional<std::int64_t>("width");
    out.height = r.optional<std::int64_t>("height");
}

} // namespace cutova
