/*
 * Builds tracks, copies a track's settings without its clips and converts tracks to and from JSON.
 * The field list is spelled out separately in the copy, the writer and the reader, so a new field
 * has to be added to all three; the build enforces this for the copy alone.
 */
#include "model/Track.h"

#include <algorithm>

namespace cutova {

Track::Track(QString name, TrackType type) : id(makeUuid()), name(std::move(name)), type(type) {}

double Track::duration() const {
    return clips.latestEnd();
}

Track withoutClips(const Track& track) {
    // Bindings follow declaration order, so a new name must go at its field's position. They refer
    // into the argument, so the clip list is not copied just to be left out.
    const auto& [id, name, type, clips, isMuted, isLocked, isAudioMuted, color, blendMode,
                 cloudRecordChangeTag, vectorClock, lastModifiedBy] = track;
    Track out;
    out.id = id;
    out.name = name;
    out.type = type;
    out.isMuted = isMuted;
    out.isLocked = isLocked;
    out.isAudioMuted = isAudioMuted;
    out.color = color;
    out.blendMode = blendMode;
    out.cloudRecordChangeTag = cloudRecordChangeTag;
    out.vectorClock = vectorClock;
    out.lastModifiedBy = lastModifiedBy;
    return out;
}

JsonValue toJson(const Track& t) {
    return JsonObjectBuilder()
        .add("id", t.id)
        .add("name", t.name)
        .add("type", t.type)
        .add("clips", t.clips)
        .add("isMuted", t.isMuted)
        .add("isLocked", t.isLocked)
        .add("isAudioMuted", t.isAudioMuted)
        .addIfPresent("color", t.color)
        .add("blendMode", t.blendMode)
        .addIfPresent("cloudRecordChangeTag", t.cloudRecordChangeTag)
        .add("vectorClock", t.vectorClock)
        .addIfPresent("lastModifiedBy", t.lastModifiedBy);
}

void fromJson(const JsonNode& node, Track& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.name = r.required<QString>("name");
    out.type = r.required<TrackType>("type");
    out.clips = r.required<std::vector<Clip>>("clips");
    // These fallbacks repeat the initial values in the struct; change both together, or a decoded
    // track will differ from a new one.
    out.isMuted = r.withDefault("isMuted", false);
    out.isLocked = r.withDefault("isLocked", false);
    out.isAudioMuted = r.withDefault("isAudioMuted", false);
    // An absent value is assigned too, clearing what the target held before.
    out.color = r.optional<TimelineColor>("color");
    out.blendMode = r.withDefault("blendMode", BlendMode::normal);
    out.cloudRecordChangeTag = r.optional<QString>("cloudRecordChangeTag");
    out.vectorClock = r.withDefault("vectorClock", std::map<QString, std::int64_t>{});
    out.lastModifiedBy = r.optional<QString>("lastModifiedBy");
}

} // namespace cutova
