// The aspect ratio of a project's output canvas, and the canvas size that goes with it.
// Stored in project settings as its raw string. Plain value; any thread.
#pragma once

#include "foundation/Json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace cutova {

enum class CanvasRatio { original, r16_9, r4_3, r2_35_1, r2_1, r1_85_1, r9_16, r3_4, r1_1 };

CUTOVA_ENUM_RAW_VALUES(CanvasRatio, {CanvasRatio::original, "original"}, {CanvasRatio::r16_9, "r16_9"},
                       {CanvasRatio::r4_3, "r4_3"}, {CanvasRatio::r2_35_1, "r2_35_1"},
                       {CanvasRatio::r2_1, "r2_1"}, {CanvasRatio::r1_85_1, "r1_85_1"},
                       {CanvasRatio::r9_16, "r9_16"}, {CanvasRatio::r3_4, "r3_4"}, {CanvasRatio::r1_1, "r1_1"})

struct CanvasSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const CanvasSize&) const = default;
};

// "16:9", "2.35:1", "Original", ...
QString displayName(CanvasRatio ratio);

// Width over height; absent for `original`, which keeps whatever size the project has.
std::optional<double> aspectRatio(CanvasRatio ratio);

// The canvas for a base size (callers pass the shorter side of the current canvas). The base
// stays as given; the other side is base x aspect (or base / aspect for the portrait ratios),
// rounded half away from zero and then made even upwards. `original` is always 1920x1080.
// Example: r16_9 with 500 -> 888.9 -> 889 -> 890x500; r9_16 with 1080 -> 1080x1920.
CanvasSize canvasSize(CanvasRatio ratio, std::int64_t forHeight);

} // namespace cutova
