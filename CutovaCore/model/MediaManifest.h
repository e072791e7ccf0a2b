// A free-standing description of one media file by name, kind, duration and pixel size.
// Nothing in the project holds it; only its JSON form is fixed. Plain value; any thread.
#pragma once

#include "foundation/Json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace cutova {

struct MediaManifest {
    QString fileName;
    QString mediaType; // the kind of media as text
    double duration = 0;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;

    bool operator==(const MediaManifest&) const = default;
};

// "fileName", "mediaType" and "duration" required; "width" and "height" left out when absent.
JsonValue toJson(const MediaManifest& manifest);
void fromJson(const JsonNode& node, MediaManifest& out);

} // namespace cutova
