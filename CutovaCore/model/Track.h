// One video or audio lane of the timeline: its clips in the order the editing engine keeps them,
// its flags, colour tag, blend mode and cloud-sync bookkeeping. Plain value owned by the timeline;
// any thread. The model keeps no invariant between the fields (order, overlap and locks are the
// editing engine's rules).
#pragma once

#include "foundation/Json.h"
#include "model/BlendMode.h"
#include "model/Clip.h"
#include "model/ClipList.h"
#include "model/TimelineColor.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace cutova {

enum class TrackType { video, audio };

CUTOVA_ENUM_RAW_VALUES(TrackType, {TrackType::video, "video"}, {TrackType::audio, "audio"})

struct Track {
    Uuid id;
    QString name;
    TrackType type = TrackType::video;
    ClipList clips;
    bool isMuted = false;      // left out of the composition: hidden (video) or silent (audio)
    bool isLocked = false;     // editing operations leave the track unchanged
    bool isAudioMuted = false; // the clips' sound is muted, the track itself is not
    std::optional<TimelineColor> color;
    BlendMode blendMode = BlendMode::normal;
    std::optional<QString> cloudRecordChangeTag;
    // Per-device edit counts for the cloud merge; a device missing from the clock counts as 0.
    std::map<QString, std::int64_t> vectorClock;
    std::optional<QString> lastModifiedBy;

    Track() = default;
    // A new empty track with a fresh id.
    Track(QString name, TrackType type);

    // The latest timeline end among the clips; 0 without clips.
    double duration() const;

    bool operator==(const Track&) const = default;
};

// The track's settings, its clips left out (the bindings in its definition name every field, so
// a field added to Track stops the build there instead of going missing).
Track withoutClips(const Track& track);

// Only "id", "name", "type" and "clips" are required; the rest fall back to a new track's values.
JsonValue toJson(const Track& t);
void fromJson(const JsonNode& node, Track& out);

} // namespace cutova
