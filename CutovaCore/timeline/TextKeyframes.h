// Text keyframes as values: the six keyframeable properties of a text overlay, the keyframe at a
// time, the inspector's linear reading and the edits the engine commits (toggle, set, move,
// delete). Keyframe times are seconds from the overlay's timelineStart; a keyframe lies "at" a
// time when it is strictly less than 0.05 s away. Every keyframe made here is linear and new
// (a re-valued or moved keyframe gets a new id). Pure functions; any thread.
//
//   scale keys (0 s: 1.0) (2 s: 2.0); toggle at 0.96 s -> a third key (0.96 s: the stored scale)
#pragma once

#include "model/TextOverlay.h"

#include <optional>
#include <vector>

namespace cutova {

inline constexpr double textKeyframeTolerance = 0.05;

// The overlay's own field for "positionX", "positionY", "opacity", "fontSize", "scale" or
// "rotation"; 0 for any other key. The setter ignores other keys.
double storedTextPropertyValue(const TextOverlay& overlay, const QString& property);
void setStoredTextPropertyValue(TextOverlay& overlay, const QString& property, double value);

// The keyframes under the key, or an empty list.
const std::vector<PropertyKeyframe>& textKeyframes(const TextOverlay& overlay, const QString& property);

// Index of the first keyframe in list order within the tolerance of `time`, or none.
std::optional<std::size_t> textKeyframeIndexAt(const std::vector<PropertyKeyframe>& keys, double time);

// Linear reading of a time-sorted list, easing ignored: 0 without keys; the first or last value
// outside them; between the first adjacent pair around t a straight line; the first value when no
// pair holds t (an unsorted list).
//   (0 s: 0, easeIn) (2 s: 10) at 1 s -> 5  (the rendered, eased value is 1.25)
double linearKeyframeValue(const std::vector<PropertyKeyframe>& keys, double time);

// The inspector's value at overlay time t: the linear reading of a keyframed property, else the
// stored field.
double textPropertyValueAt(const TextOverlay& overlay, const QString& property, double time);

// Removes the keyframe at t (dropping the key when it empties) and returns false, or adds one at
// t carrying the stored field's value and returns true.
bool toggleTextKeyframe(TextOverlay& overlay, const QString& property, double time);
// Not keyframed: stores the field. Keyframed: re-values the keyframe at t in place, or adds one.
void setTextPropertyAt(TextOverlay& overlay, const QString& property, double time, double value);
// Replaces the keyframe by a new one at the new time (clamped into 0...duration) and/or with the
// new value, then sorts. False when no keyframe has the id.
bool moveTextKeyframe(TextOverlay& overlay, const QString& property, const Uuid& keyframeID,
                      std::optional<double> time, std::optional<double> value);
// Removes every keyframe with the id; an empty list drops the key.
void deleteTextKeyframe(TextOverlay& overlay, const QString& property, const Uuid& keyframeID);

} // namespace cutova
