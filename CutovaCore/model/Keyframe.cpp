/*
 * Builds the three keyframe kinds and moves them to and from JSON. New speed and volume keyframes
 * pass through clamping constructors, while the carried functions and the decoders fill the fields
 * directly, so an out-of-range value survives a cut or a load. One pair of templates does the JSON
 * work, each public overload supplying its key name and value field.
 */
#include "model/Keyframe.h"
#include "model/DocumentLimits.h"

namespace cutova {

PropertyKeyframe::PropertyKeyframe(double time, double value, EasingMode easing)
    : id(makeUuid()), time(time), value(value), easing(easing) {}

SpeedKeyframe::SpeedKeyframe(double time, double speed, EasingMode easing)
    : id(makeUuid()), time(time), speed(clampedSpeed(speed)), easing(easing) {}

VolumeKeyframe::VolumeKeyframe(double time, double volume, EasingMode easing)
    : id(makeUuid()), time(time), volume(clampedVolume(volume)), easing(easing) {}

// Starts from the default constructor because the three-argument one would clamp: a speed of 6
// stays 6 here but would become 4 there.
SpeedKeyframe carriedSpeedKeyframe(double time, double speed, EasingMode easing) {
    SpeedKeyframe k;
    k.id = makeUuid();
    k.time = time;
    k.speed = speed;
    k.easing = easing;
    return k;
}

// Set field by field for the same reason: a gain of 3 is kept rather than cut to 2.
VolumeKeyframe carriedVolumeKeyframe(double time, double volume, EasingMode easing) {
    VolumeKeyframe k;
    k.id = makeUuid();
    k.time = time;
    k.volume = volume;
    k.easing = easing;
    return k;
}

// The decoders take values as stored; the clip mends only speeds no timing works with.

namespace {

// The three keyframe kinds share one layout and differ only in the name and field of the value.
template <class K>
JsonValue keyframeToJson(const K& k, const char* valueKey, double K::*value) {
    return JsonObjectBuilder().add("id", k.id).add("time", k.time).add(valueKey, k.*value).add("easing", k.easing);
}

// The pointer to member picks the field to fill; the key must be the one the matching toJson
// wrote.
template <class K>
void keyframeFromJson(const JsonNode& node, K& out, const char* valueKey, double K::*value) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.time = requiredTime(r, "time");
    out.*value = requiredValue(r, valueKey);
    // Easing alone may be missing, which gives a linear segment.
    out.easing = r.withDefault("easing", EasingMode::linear);
}

} // namespace

JsonValue toJson(const PropertyKeyframe& k) { return keyframeToJson(k, "value", &PropertyKeyframe::value); }
void fromJson(const JsonNode& node, PropertyKeyframe& out) {
    keyframeFromJson(node, out, "value", &PropertyKeyframe::value);
}

JsonValue toJson(const SpeedKeyframe& k) { return keyframeToJson(k, "speed", &SpeedKeyframe::speed); }
void fromJson(const JsonNode& node, SpeedKeyframe& out) {
    keyframeFromJson(node, out, "speed", &SpeedKeyframe::speed);
}

JsonValue toJson(const VolumeKeyframe& k) { return keyframeToJson(k, "volume", &VolumeKeyframe::volume); }
void fromJson(const JsonNode& node, VolumeKeyframe& out) {
    keyframeFromJson(node, out, "volume", &VolumeKeyframe::volume);
}

} // namespace cutova
