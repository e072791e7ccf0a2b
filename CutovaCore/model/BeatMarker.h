// One musical beat detected in the media file behind a clip. The clip keeps its beats, so they
// travel with it through copy, paste, undo and the project file. Plain value; any thread.
#pragma once

#include "foundation/Json.h"

namespace cutova {

enum class BeatStrength { strong, weak };

CUTOVA_ENUM_RAW_VALUES(BeatStrength, {BeatStrength::strong, "strong"}, {BeatStrength::weak, "weak"})

struct BeatMarker {
    Uuid id;
    // Seconds from the start of the media file, so beats stay put when the clip is trimmed or
    // re-timed. Stored unclamped.
    double mediaTime = 0;
    BeatStrength strength = BeatStrength::strong;

    BeatMarker() = default;
    // A new marker with a fresh id.
    BeatMarker(double mediaTime, BeatStrength strength);

    bool operator==(const BeatMarker&) const = default;
};

// All three keys are required.
JsonValue toJson(const BeatMarker& b);
void fromJson(const JsonNode& node, BeatMarker& out);

} // namespace cutova
