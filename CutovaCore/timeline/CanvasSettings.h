// The canvas: its pixel size, aspect ratio and background colour, stored in the project settings.
// Operations over values; the engine commits them under "Change Canvas Ratio" and "Change Canvas
// Background". Any thread.
//
// A ratio keeps the canvas's shorter side: 1920x1080 -> r9_16 -> 1080x1920 -> r1_1 -> 1080x1080.
// `original` takes the size of the first video clip on the video tracks (1920x1080 when there is
// none, or when that clip's media has no known size).
#pragma once

#include "model/Project.h"
#include "timeline/TimelineEdit.h"

namespace cutova {

// Refused when the ratio is already the project's.
EditResult<Project> setCanvasRatio(const Project& project, CanvasRatio ratio);

// Refused when the background is already the project's.
EditResult<Project> setCanvasBackground(const Project& project, CanvasBackground background);

} // namespace cutova
