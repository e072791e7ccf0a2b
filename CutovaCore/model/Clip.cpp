#include "model/Clip.h"
#include "model/DocumentLimits.h"

#include <algorithm>
#include <cmath>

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

namespace {

// The longest a clip can last at the slowest speed of its own, from the longest media a document
// can hold.
constexpr double kLongestClipSeconds = kMaxDocumentSeconds / 0.25;

// A stored keyframe speed is the project's own, also beyond the range a new keyframe gets (a
// stored 10 stays 10, a stored 0.1 stays 0.1). Only speeds that no timing can be worked out with
// are mended, to the nearest speed a clip can have: 0 or below (every timing query would divide by
// zero or take the log of a negative number), not a number, or so close to 0 that the clip would
// outlast any timeline a document can hold. The project document says when it did.
void mendUntimeableSpeeds(Clip& clip) {
    for (SpeedKeyframe& keyframe : clip.speedKeyframes)
        if (!(keyframe.speed > 0) || !std::isfinite(keyframe.speed)) keyframe.speed = clampedSpeed(keyframe.speed);
    if (clip.speedKeyframes.empty() || clip.timelineDuration() <= kLongestClipSeconds) return;
    for (SpeedKeyframe& keyframe : clip.speedKeyframes)
        keyframe.speed = std::max(keyframe.speed, clampedSpeed(0));
}

} // namespace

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
    mendUntimeableSpeeds(out);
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
