// Fixed multi-track screen layouts (picture-in-picture, splits, grid, reaction) and the
// placement each gives a video track by its position in the layout. Never stored in documents.
// Plain values; any thread.
#pragma once

#include "foundation/Json.h"

#include <QString>

#include <cstdint>

namespace cutova {

enum class CompositionPreset {
    pipTopRight,
    pipTopLeft,
    pipBottomRight,
    pipBottomLeft,
    splitHorizontal,
    splitVertical,
    grid2x2,
    reactLeft,
    reactRight,
};

CUTOVA_ENUM_RAW_VALUES(CompositionPreset, {CompositionPreset::pipTopRight, "pipTopRight"},
                       {CompositionPreset::pipTopLeft, "pipTopLeft"},
                       {CompositionPreset::pipBottomRight, "pipBottomRight"},
                       {CompositionPreset::pipBottomLeft, "pipBottomLeft"},
                       {CompositionPreset::splitHorizontal, "splitHorizontal"},
                       {CompositionPreset::splitVertical, "splitVertical"},
                       {CompositionPreset::grid2x2, "grid2x2"}, {CompositionPreset::reactLeft, "reactLeft"},
                       {CompositionPreset::reactRight, "reactRight"})

// A track picture's size and place on the canvas. Scales are fractions of the canvas (1 fills
// it); positions are the offset of the picture's centre from the canvas centre as fractions of
// the canvas, +x to the right and +y up, so +-0.5 is an edge.
struct TrackTransform {
    double scaleX = 1;
    double scaleY = 1;
    double positionX = 0;
    double positionY = 0;
    bool operator==(const TrackTransform&) const = default;
};

QString displayName(CompositionPreset preset);
QString symbolName(CompositionPreset preset);

// The placement of the track at `trackIndex` among the tracks laid out (0 is the main picture).
// Only the grid tells tracks 1 to 3 apart; from track 4 on the grid centres a half-size picture.
TrackTransform transform(CompositionPreset preset, std::int64_t trackIndex);

} // namespace cutova
