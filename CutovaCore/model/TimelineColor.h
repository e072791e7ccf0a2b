// The fourteen colour tags a clip, track, text track, text overlay, adjustment track or
// adjustment layer may carry in its optional `color` field. Stored as the raw value; the
// display colour is fixed per tag. Pure functions; any thread.
#pragma once

#include "foundation/Json.h"
#include "model/ColorValue.h"

namespace cutova {

enum class TimelineColor {
    red, coral, orange, amber, yellow, lime, green, teal, cyan, blue, indigo, purple, magenta, pink
};

CUTOVA_ENUM_RAW_VALUES(TimelineColor,
                       {TimelineColor::red, "red"},
                       {TimelineColor::coral, "coral"},
                       {TimelineColor::orange, "orange"},
                       {TimelineColor::amber, "amber"},
                       {TimelineColor::yellow, "yellow"},
                       {TimelineColor::lime, "lime"},
                       {TimelineColor::green, "green"},
                       {TimelineColor::teal, "teal"},
                       {TimelineColor::cyan, "cyan"},
                       {TimelineColor::blue, "blue"},
                       {TimelineColor::indigo, "indigo"},
                       {TimelineColor::purple, "purple"},
                       {TimelineColor::magenta, "magenta"},
                       {TimelineColor::pink, "pink"})

// The raw value with its first letter in upper case: "Magenta".
QString displayName(TimelineColor tag);

// The tag's six hex digits, RRGGBB: "D946EF" for magenta.
QString hexValue(TimelineColor tag);

// The opaque sRGB display colour made from hexValue with parseHexColor.
ColorValue color(TimelineColor tag);

} // namespace cutova
