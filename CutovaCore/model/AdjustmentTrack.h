// A lane of adjustment layers. Held by value in `Timeline.adjustmentTracks`; plain value; any
// thread. A hidden track's layers are not applied.
#pragma once

#include "foundation/Json.h"
#include "model/AdjustmentLayer.h"
#include "model/TimelineColor.h"

#include <QString>

#include <optional>
#include <vector>

namespace cutova {

struct AdjustmentTrack {
    Uuid id;
    QString name;
    std::vector<AdjustmentLayer> layers;
    bool isLocked = false;
    bool isHidden = false;
    std::optional<TimelineColor> color;

    AdjustmentTrack() = default;
    // A new track with a fresh id.
    explicit AdjustmentTrack(QString name, std::vector<AdjustmentLayer> layers = {}, bool isLocked = false,
                             bool isHidden = false, std::optional<TimelineColor> color = std::nullopt);

    bool operator==(const AdjustmentTrack&) const = default;
};

// Every key required except "color", which is left out when absent. No defaults.
JsonValue toJson(const AdjustmentTrack& track);
void fromJson(const JsonNode& node, AdjustmentTrack& out);

} // namespace cutova
