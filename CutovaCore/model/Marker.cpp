/*
 * Names marker colours for display and stores markers as JSON. The label is a capitalised word for
 * the user, while the JSON goes through the enum's raw values, so changing a label leaves stored
 * documents readable.
 */
#include "model/Marker.h"
#include "model/DocumentLimits.h"

namespace cutova {

QString displayName(MarkerColor color) {
    switch (color) {
    case MarkerColor::red: return QStringLiteral("Red");
    case MarkerColor::orange: return QStringLiteral("Orange");
    case MarkerColor::yellow: return QStringLiteral("Yellow");
    case MarkerColor::green: return QStringLiteral("Green");
    case MarkerColor::blue: return QStringLiteral("Blue");
    case MarkerColor::purple: return QStringLiteral("Purple");
    }
    // Reached only by a value outside the six enumerators; gives a null string.
    return {};
}

Marker::Marker(QString name, double timelineStart, MarkerColor color)
    : id(makeUuid()), name(std::move(name)), timelineStart(timelineStart), color(color) {}

JsonValue toJson(const Marker& marker) {
    return JsonObjectBuilder()
        .add("id", marker.id)
        .add("name", marker.name)
        .add("timelineStart", marker.timelineStart)
        .add("color", marker.color);
}

void fromJson(const JsonNode& node, Marker& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.name = r.required<QString>("name");
    out.timelineStart = requiredTime(r, "timelineStart");
    // The colour has no fallback, unlike a keyframe's easing.
    out.color = r.required<MarkerColor>("color");
}

} // namespace cutova
