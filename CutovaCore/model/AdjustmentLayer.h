// A span of the timeline whose effects apply to the composite of all video tracks beneath it,
// after the clips are layered and before text is drawn. Held by value in
// `AdjustmentTrack.layers`; plain value; any thread.
#pragma once

#include "foundation/Json.h"
#include "model/Effect.h"
#include "model/TimelineColor.h"

#include <QString>

#include <optional>
#include <vector>

namespace cutova {

struct AdjustmentLayer {
    Uuid id;
    double timelineStart = 0; // seconds
    double duration = 0;      // seconds; stored as given, even negative
    std::vector<Effect> effects;
    std::optional<QString> label;
    std::optional<TimelineColor> color;
    bool isEnabled = true;

    AdjustmentLayer() = default;
    // A new layer with a fresh id; values stored unchanged.
    AdjustmentLayer(double timelineStart, double duration, std::vector<Effect> effects = {},
                    std::optional<QString> label = std::nullopt, std::optional<TimelineColor> color = std::nullopt,
                    bool isEnabled = true);

    double timelineEnd() const { return timelineStart + duration; }

    bool operator==(const AdjustmentLayer&) const = default;
};

// Every key required except "label" and "color", which are left out when absent. No defaults.
JsonValue toJson(const AdjustmentLayer& layer);
void fromJson(const JsonNode& node, AdjustmentLayer& out);

} // namespace cutova
