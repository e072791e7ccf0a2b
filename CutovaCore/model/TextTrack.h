// One lane of text overlays: a named, ordered list with lock and hide flags, a colour tag and the
// fields cloud sync keeps for it. Held by value in `Timeline.textTracks`; plain value; any thread.
#pragma once

#include "foundation/Json.h"
#include "model/TextOverlay.h"
#include "model/TimelineColor.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace cutova {

struct TextTrack {
    Uuid id;
    QString name;
    std::vector<TextOverlay> overlays; // list order; neither sorted nor checked for overlaps
    bool isLocked = false;             // every overlay counts as locked, whatever its own flag
    bool isHidden = false;             // overlays are left out of the drawn list
    std::optional<TimelineColor> color;
    std::optional<QString> cloudRecordChangeTag;
    std::map<QString, std::int64_t> vectorClock; // change counter per device; missing counts 0
    std::optional<QString> lastModifiedBy;

    TextTrack() = default;
    // A new unlocked, visible track with a fresh id and no sync state.
    TextTrack(QString name, std::vector<TextOverlay> overlays);

    bool operator==(const TextTrack&) const = default;
};

// "id", "name" and "overlays" required; flags default to false and the vector clock to empty;
// the optionals are left out when absent.
JsonValue toJson(const TextTrack& track);
void fromJson(const JsonNode& node, TextTrack& out);

} // namespace cutova
