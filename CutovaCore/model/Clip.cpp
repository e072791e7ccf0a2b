#include "model/Clip.h"
#include "model/DocumentLimits.h"

namespace cutova {

Clip::Clip(MediaReference mediaReference, double timelineStart)
    : id(makeUuid()),
      mediaReference(std::move(mediaReference)),
      timelineStart(timelineStart),
      mediaStart(0),
      mediaDuration(this->mediaReference.duration) {}

std::vector<BeatMarker> Clip::visibleBeatMarkers() const {
    std::vector<BeatMarker> out;
    const double end = mediaStart + mediaDuration;
    for (const auto& beat : beatMarkers)
        if (beat.mediaTime >= mediaStart && beat.mediaTime < end) out.push_back(beat);
    return out;
}

QString Clip::displayName() const { return label ? *label : mediaReference.fileName; }

JsonValue toJson(const Clip& c) {
    JsonObjectBuilder b;
    b.add("id", c.id)
        .add("mediaReference", c.mediaReference)
        .add("timelineStart", c.timelineStart)
        .add("mediaStart", c.mediaStart)
        .add("mediaDuration", c.mediaDuration)
        .add("effects", c.effects)
        .add("speed", c.speed)
        .add("volume", c.volume)
        .add("volumeKeyframes", c.volumeKeyframes)
        .add("speedKeyframes", c.speedKeyframes);
    if (c.speedPush != 0) b.add("speedPush", c.speedPush);
    return b.add("audioDetached", c.audioDetached)
        .add("isAudioMuted", c.isAudioMuted)
        .addIfPresent("inTransition", c.inTransition)
        .addIfPresent("groupID", c.groupID)
        .addIfPresent("label", c.label)
        .addIfPresent("color", c.color)
        .add("beatMarkers", c.beatMarkers);
}

void fromJson(const JsonNode& node, Clip& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.mediaReference = r.required<MediaReference>("mediaReference");
    out.timelineStart = r.requiredInRange("timelineStart", -kMaxDocumentSeconds, kMaxDocumentSeconds);
    out.mediaStart = r.requiredInRange("mediaStart", -kMaxDocumentSeconds, kMaxDocumentSeconds);
    out.mediaDuration = r.requiredInRange("mediaDuration", 0.0, kMaxDocumentSeconds);
    out.effects = r.required<std::vector<Effect>>("effects");
    out.speed = clampedSpeed(withDefaultInRange(r, "speed", 1.0, -kMaxDocumentMagnitude, kMaxDocumentMagnitude));
    out.volume = clampedVolume(withDefaultInRange(r, "volume", 1.0, -kMaxDocumentMagnitude, kMaxDocumentMagnitude));
    out.volumeKeyframes = r.withDefault("volumeKeyframes", std::vector<VolumeKeyframe>{});
    out.speedKeyframes = r.withDefault("speedKeyframes", std::vector<SpeedKeyframe>{});
    // A stored keyframe speed of 0 or below would make every timing query divide by zero or take
    // the log of a negative number; documents get the same limits as the clip's own speed.
    for (auto& keyframe : out.speedKeyframes) keyframe.speed = clampedSpeed(keyframe.speed);
    out.speedPush = r.has("speedPush") ? r.requiredInRange("speedPush", 0.0, kMaxDocumentSeconds) : 0;
    out.audioDetached = r.withDefault("audioDetached", false);
    out.isAudioMuted = r.withDefault("isAudioMuted", false);
    out.inTransition = r.optional<Transition>("inTransition");
    out.groupID = r.optional<Uuid>("groupID");
    out.label = r.optional<QString>("label");
    out.color = r.optional<TimelineColor>("color");
    out.beatMarkers = r.withDefault("beatMarkers", std::vector<BeatMarker>{});
}

} // namespace cutova
