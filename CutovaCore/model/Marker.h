// A named, coloured point the user places on the timeline. Held by value in `Timeline.markers`
// (unordered; readers that need time order sort). Plain value; any thread.
#pragma once

#include "foundation/Json.h"

#include <QString>

namespace cutova {

enum class MarkerColor { red, orange, yellow, green, blue, purple };

CUTOVA_ENUM_RAW_VALUES(MarkerColor, {MarkerColor::red, "red"}, {MarkerColor::orange, "orange"},
                       {MarkerColor::yellow, "yellow"}, {MarkerColor::green, "green"},
                       {MarkerColor::blue, "blue"}, {MarkerColor::purple, "purple"})

// "Red", "Orange", ...
QString displayName(MarkerColor color);

struct Marker {
    Uuid id;
    QString name;
    double timelineStart = 0; // seconds; neither clamped nor ordered
    MarkerColor color = MarkerColor::red;

    Marker() = default;
    // A new marker with a fresh id.
    Marker(QString name, double timelineStart, MarkerColor color);

    bool operator==(const Marker&) const = default;
};

// All four keys required, written in field order.
JsonValue toJson(const Marker& marker);
void fromJson(const JsonNode& node, Marker& out);

} // namespace cutova
