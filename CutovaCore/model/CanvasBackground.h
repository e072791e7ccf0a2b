// The colour drawn wherever no layer covers the canvas. Stored in project settings as its raw
// string. Plain value; any thread.
#pragma once

#include "foundation/Json.h"
#include "model/ColorValue.h"

#include <QString>

namespace cutova {

enum class CanvasBackground { darkGray, black, white, midGray, green, blue };

CUTOVA_ENUM_RAW_VALUES(CanvasBackground, {CanvasBackground::darkGray, "darkGray"},
                       {CanvasBackground::black, "black"}, {CanvasBackground::white, "white"},
                       {CanvasBackground::midGray, "midGray"}, {CanvasBackground::green, "green"},
                       {CanvasBackground::blue, "blue"})

// "Dark Gray", "Black", ...
QString displayName(CanvasBackground background);

// The opaque colour the frame renderer fills the canvas with.
ColorValue ciColor(CanvasBackground background);

} // namespace cutova
