/*
 * Reads and edits the keyframe lists that an overlay holds per property name. The edits work on a
 * copy of the list and write it back, sorting whenever a time was added or could have changed,
 * because linearKeyframeValue walks neighbouring pairs and needs time order. An empty or absent
 * list means the property is not keyframed, and the overlay's stored field then supplies the
 * value.
 */
#include "timeline/TextKeyframes.h"

#include "timeline/ClipChange.h"

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

// The one mapping from name to field, shared by the getter and the setter so that both know the
// same names. Null for an unknown name becomes 0 in the getter and no effect in the setter.
double* storedField(TextOverlay& overlay, const QString& property) {
    if (property == QLatin1String("positionX")) return &overlay.positionX;
    if (property == QLatin1String("positionY")) return &overlay.positionY;
    if (property == QLatin1String("opacity")) return &overlay.opacity;
    if (property == QLatin1String("fontSize")) return &overlay.fontSize;
    if (property == QLatin1String("scale")) return &overlay.scale;
    if (property == QLatin1String("rotation")) return &overlay.rotation;
    return nullptr;
}

PropertyKeyframe linearKeyframe(double time, double value) {
    return PropertyKeyframe(time, value, EasingMode::linear);
}

// Stores the list under the key, or drops the key when the list is empty.
void storeOrDrop(TextOverlay& overlay, const QString& property, std::vector<PropertyKeyframe> keys) {
    if (keys.empty())
        overlay.keyframes.erase(property);
    else
        overlay.keyframes[property] = std::move(keys);
}

} // namespace

double storedTextPropertyValue(const TextOverlay& overlay, const QString& property) {
    // The cast lets the getter share storedField; the pointer is only read through, so the const
    // overlay is not changed.
    const double* field = storedField(const_cast<TextOverlay&>(overlay), property);
    return field ? *field : 0;
}

void setStoredTextPropertyValue(TextOverlay& overlay, const QString& property, double value) {
    if (double* field = storedField(overlay, property)) *field = value;
}

const std::vector<PropertyKeyframe>& textKeyframes(const TextOverlay& overlay, const QString& property) {
    // Static so that the reference returned for a missing key outlives the call. Otherwise the
    // reference points into the overlay's own map and lasts only as long as that entry.
    static const std::vector<PropertyKeyframe> none;
    const auto found = overlay.keyframes.find(property);
    return found == overlay.keyframes.end() ? none : found->second;
}

std::optional<std::size_t> textKeyframeIndexAt(const std::vector<PropertyKeyframe>& keys, double time) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (std::abs(keys[i].time - time) < textKeyframeTolerance) return i;
    }
    return std::nullopt;
}

double linearKeyframeValue(const std::vector<PropertyKeyframe>& keys, double time) {
    if (keys.empty()) return 0;
    if (keys.size() == 1 || time <= keys.front().time) return keys.front().value;
    if (time >= keys.back().time) return keys.back().value;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        const PropertyKeyframe& a = keys[i];
        const PropertyKeyframe& b = keys[i + 1];
        if (a.time <= time && time <= b.time) {
            const double span = b.time - a.time;
            // Keys (0 s: 1.0) and (2 s: 2.0) at 0.5 s give 1 + 0.5 / 2 * 1 = 1.25. Two keys at the
            // same time would divide by zero, so the first one's value is used.
            return span <= 0 ? a.value : a.value + (time - a.time) / span * (b.value - a.value);
        }
    }
    return keys.front().value;
}

double textPropertyValueAt(const TextOverlay& overlay, const QString& property, double time) {
    const auto& keys = textKeyframes(overlay, property);
    return keys.empty() ? storedTextPropertyValue(overlay, property) : linearKeyframeValue(keys, time);
}

bool toggleTextKeyframe(TextOverlay& overlay, const QString& property, double time) {
    std::vector<PropertyKeyframe> keys = textKeyframes(overlay, property);
    if (const auto at = textKeyframeIndexAt(keys, time)) {
        keys.erase(keys.begin() + std::ptrdiff_t(*at));
        storeOrDrop(overlay, property, std::move(keys));
        return false;
    }
    keys.push_back(linearKeyframe(time, storedTextPropertyValue(overlay, property)));
    sortByTime(keys);
    overlay.keyframes[property] = std::move(keys);
    return true;
}

void setTextPropertyAt(TextOverlay& overlay, const QString& property, double time, double value) {
    std::vector<PropertyKeyframe> keys = textKeyframes(overlay, property);
    if (keys.empty()) {
        setStoredTextPropertyValue(overlay, property, value);
        return;
    }
    if (const auto at = textKeyframeIndexAt(keys, time)) {
        // Keeps the keyframe's own time rather than the requested one: setting a value at 1.03 s
        // on a key at 1.00 s leaves it at 1.00 s. The order is therefore unchanged and no sort is
        // needed.
        keys[*at] = linearKeyframe(keys[*at].time, value);
    } else {
        keys.push_back(linearKeyframe(time, value));
        sortByTime(keys);
    }
    overlay.keyframes[property] = std::move(keys);
}

bool moveTextKeyframe(TextOverlay& overlay, const QString& property, const Uuid& keyframeID,
                      std::optional<double> time, std::optional<double> value) {
    std::vector<PropertyKeyframe> keys = textKeyframes(overlay, property);
    const auto found =
        std::find_if(keys.begin(), keys.end(), [&](const PropertyKeyframe& k) { return k.id == keyframeID; });
    if (found == keys.end()) return false;
    // The outer max makes 0 win even if the duration were negative. When both arguments are given,
    // the next line builds on the time set here. With neither, the keyframe stays as it is and the
    // result is still true.
    if (time) *found = linearKeyframe(std::max(std::min(*time, overlay.duration), 0.0), found->value);
    if (value) *found = linearKeyframe(found->time, *value);
    sortByTime(keys);
    overlay.keyframes[property] = std::move(keys);
    return true;
}

void deleteTextKeyframe(TextOverlay& overlay, const QString& property, const Uuid& keyframeID) {
    std::vector<PropertyKeyframe> keys = textKeyframes(overlay, property);
    // An unknown id removes nothing, and the same list is stored back.
    std::erase_if(keys, [&](const PropertyKeyframe& k) { return k.id == keyframeID; });
    storeOrDrop(overlay, property, std::move(keys));
}

} // namespace cutova
