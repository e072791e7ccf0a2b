// Keyframes: one value of an effect or text parameter, a clip's speed or a clip's volume at a
// time, with the easing that shapes the segment up to the next keyframe. Plain values owned by
// the effect, overlay or clip that holds the list; any thread.
#pragma once

#include "foundation/Json.h"
#include "model/EasingMode.h"

#include <cmath>
#include <span>

namespace cutova {

// Playback speeds live in 0.25...4; NaN becomes 4 (fmin first, then fmax, so NaN takes the top).
inline double clampedSpeed(double speed) noexcept { return std::fmax(std::fmin(speed, 4.0), 0.25); }
// Gains live in 0...2; NaN becomes 2.
inline double clampedVolume(double volume) noexcept { return std::fmax(std::fmin(volume, 2.0), 0.0); }

// A new keyframe (fresh id) for a value already on a clip's curve, taken as it is rather than
// clamped as one the user creates: dividing or cutting a clip keeps how it plays and sounds, also
// where its stored keyframes lie beyond a new keyframe's range.
struct SpeedKeyframe;
struct VolumeKeyframe;
SpeedKeyframe carriedSpeedKeyframe(double time, double speed, EasingMode easing);
VolumeKeyframe carriedVolumeKeyframe(double time, double volume, EasingMode easing);

// A keyframe of one named numeric parameter; `time` is seconds within the item holding the list.
struct PropertyKeyframe {
    Uuid id;
    double time = 0;
    double value = 0;
    EasingMode easing = EasingMode::linear;

    PropertyKeyframe() = default;
    // A new keyframe with a fresh id; the value is stored unclamped.
    PropertyKeyframe(double time, double value, EasingMode easing);

    bool operator==(const PropertyKeyframe&) const = default;
};

// A keyframe of a clip's speed; `time` is a media offset (seconds from the clip's media start).
struct SpeedKeyframe {
    Uuid id;
    double time = 0;
    double speed = 1;
    EasingMode easing = EasingMode::linear;

    SpeedKeyframe() = default;
    // A new keyframe with a fresh id; the speed is clamped with clampedSpeed.
    SpeedKeyframe(double time, double speed, EasingMode easing);

    bool operator==(const SpeedKeyframe&) const = default;
};

// A keyframe of a clip's gain; `time` is a media offset as for speed keyframes.
struct VolumeKeyframe {
    Uuid id;
    double time = 0;
    double volume = 1;
    EasingMode easing = EasingMode::linear;

    VolumeKeyframe() = default;
    // A new keyframe with a fresh id; the volume is clamped with clampedVolume.
    VolumeKeyframe(double time, double volume, EasingMode easing);

    bool operator==(const VolumeKeyframe&) const = default;
};

inline double keyframeValue(const PropertyKeyframe& k) noexcept { return k.value; }
inline double keyframeValue(const SpeedKeyframe& k) noexcept { return k.speed; }
inline double keyframeValue(const VolumeKeyframe& k) noexcept { return k.volume; }

// The value of a keyframe list at time `t`, for a list already in the order the caller wants
// (callers that need time order sort first). Before the first and after the last keyframe the
// nearest value holds; a segment is shaped by its left keyframe's easing; `empty` is returned
// for an empty list. Allocation-free.
//   keys (0 s: 0, linear) (2 s: 10)  ->  value at 1 s = 5
template <class Keyframe>
double evaluateKeyframes(std::span<const Keyframe> keys, double t, double empty) noexcept {
    if (keys.empty()) return empty;
    if (keys.size() == 1 || t <= keys.front().time) return keyframeValue(keys.front());
    if (t >= keys.back().time) return keyframeValue(keys.back());
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        const Keyframe& a = keys[i];
        const Keyframe& b = keys[i + 1];
        if (a.time <= t && t <= b.time) {
            const double span = b.time - a.time;
            if (!(span > 0)) return keyframeValue(a);
            const double p = (t - a.time) / span;
            return keyframeValue(a) + apply(a.easing, p) * (keyframeValue(b) - keyframeValue(a));
        }
    }
    return empty; // only reachable for an unsorted list or a NaN time
}

JsonValue toJson(const PropertyKeyframe& k);
void fromJson(const JsonNode& node, PropertyKeyframe& out);
JsonValue toJson(const SpeedKeyframe& k);
void fromJson(const JsonNode& node, SpeedKeyframe& out);
JsonValue toJson(const VolumeKeyframe& k);
void fromJson(const JsonNode& node, VolumeKeyframe& out);

} // namespace cutova
