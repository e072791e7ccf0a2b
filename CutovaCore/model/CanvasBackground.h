// The colour drawn wherever no layer covers the canvas. Stored in project settings as its raw
// string. Plain value; any thread.
#pragma once

#include "foundation/Json.h"

#include <QString>

namespace cutova {

enum class CanvasBackground { darkGray, black, white, midGray, green, blue };

CUTOVA_ENUM_RAW_VALUES(CanvasBackground, {CanvasBackground::darkGray, "darkGray"},
                       {CanvasBackground::black, "black"}, {CanvasBackground::white, "white"},
                       {CanvasBackground::midGray, "midGray"}, {CanvasBackground::green, "green"},
                       {CanvasBackground::blue, "blue"})

// An opaque render colour, components 0...1.
struct RenderRGB {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const RenderRGB&) const = default;
};

// "Dark Gray", "Black", ...
QString displayName(CanvasBackground background);

// The colour the frame renderer fills the canvas with.
RenderRGB ciColor(CanvasBackground background);

} // namespace cutova
