#include "model/Keyframe.h"

namespace cutova {

PropertyKeyframe::PropertyKeyframe(double time, double value, EasingMode easing)
    : id(makeUuid()), time(time), value(value), easing(easing) {}

SpeedKeyframe::SpeedKeyframe(double time, double speed, EasingMode easing)
    : id(makeUuid()), time(time), speed(clampedSpeed(speed)), easing(easing) {}

VolumeKeyframe::VolumeKeyframe(double time, double volume, EasingMode easing)
    : id(makeUuid()), time(time), volume(clampedVolume(volume)), easing(easing) {}

// The decoders take values as stored; the clip decides whether its keyframes need clamping.

JsonValue toJson(const PropertyKeyframe& k) {
    return JsonObjectBuilder().add("id", k.id).add("time", k.time).add("value", k.value).add("easing", k.easing);
}

void fromJson(const JsonNode& node, PropertyKeyframe& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.time = r.required<double>("time");
    out.value = r.required<double>("value");
    out.easing = r.withDefault("easing", EasingMode::linear);
}

JsonValue toJson(const SpeedKeyframe& k) {
    return JsonObjectBuilder().add("id", k.id).add("time", k.time).add("speed", k.speed).add("easing", k.easing);
}

void fromJson(const JsonNode& node, SpeedKeyframe& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.time = r.required<double>("time");
    out.speed = r.required<double>("speed");
    out.easing = r.withDefault("easing", EasingMode::linear);
}

JsonValue toJson(const VolumeKeyframe& k) {
    return JsonObjectBuilder().add("id", k.id).add("time", k.time).add("volume", k.volume).add("easing", k.easing);
}

void fromJson(const JsonNode& node, VolumeKeyframe& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.time = r.required<double>("time");
    out.volume = r.required<double>("volume");
    out.easing = r.withDefault("easing", EasingMode::linear);
}

} // namespace cutova
