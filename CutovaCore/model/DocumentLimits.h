// The bounds a stored number must keep. Times go to `kMaxDocumentSeconds` either way (MediaReference.h);
// every other number (effect parameters, keyframe and oscillator values, text geometry) to
// `kMaxDocumentMagnitude` either way, a hundred times the widest slider. A number beyond them can
// only be damage, and a project holding one would freeze the renderer or overflow a timing sum,
// so the decoder refuses the document with the field's path, as it refuses a 10^12-pixel canvas.
// Pure functions; any thread.
#pragma once

#include "foundation/Json.h"
#include "model/MediaReference.h"

#include <map>

namespace cutova {

inline constexpr double kMaxDocumentMagnitude = 1e6;

namespace detail {

[[noreturn]] inline void refuseNumber(const JsonNode& node, const QString& name, double value, double lo, double hi) {
    node.fail(CodingErrorKind::invalidValue,
              QStringLiteral("Value %1 of \"%2\" is outside %3 to %4").arg(value).arg(name).arg(lo).arg(hi));
}

} // namespace detail

// The optional number under `key` (the fallback when missing or null), which must lie in
// [lo, hi]; anything else fails as an invalid value at the member's path.
inline double withDefaultInRange(const JsonObjectReader& reader, const char* key, double fallback, double lo,
                                 double hi) {
    const auto value = reader.optional<double>(key);
    if (!value) return fallback;
    if (!(*value >= lo && *value <= hi)) {
        const CodingPath path{&reader.node().path, key};
        detail::refuseNumber(JsonNode{reader.node().value, path}, QString::fromUtf8(key), *value, lo, hi);
    }
    return *value;
}

// The dictionary of numbers under `key`, each of which must lie in [lo, hi]; the first that does
// not fails as an invalid value at its own path ("…parameters.radius").
inline std::map<QString, double> requiredNumbersInRange(const JsonObjectReader& reader, const char* key, double lo,
                                                        double hi) {
    std::map<QString, double> numbers = reader.required<std::map<QString, double>>(key);
    for (const auto& [name, value] : numbers) {
        if (value >= lo && value <= hi) continue;
        const CodingPath dictionary{&reader.node().path, key};
        const CodingPath member{&dictionary, nullptr, &name};
        detail::refuseNumber(JsonNode{reader.node().value, member}, name, value, lo, hi);
    }
    return numbers;
}

// Shorthands for the two kinds of number.
inline double requiredTime(const JsonObjectReader& reader, const char* key) {
    return reader.requiredInRange(key, -kMaxDocumentSeconds, kMaxDocumentSeconds);
}
inline double requiredValue(const JsonObjectReader& reader, const char* key) {
    return reader.requiredInRange(key, -kMaxDocumentMagnitude, kMaxDocumentMagnitude);
}

} // namespace cutova
