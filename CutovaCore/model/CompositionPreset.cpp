/*
 * Maps a layout preset to its display name, its symbol name and the placement of a track. The
 * names come from plain switches, the placements from constant tables: four quadrants for the grid
 * and a main/other pair for each remaining preset. The grid has no row in the pair table, so it is
 * handled before that table is searched.
 */
#include "model/CompositionPreset.h"

namespace cutova {

QString displayName(CompositionPreset preset) {
    switch (preset) {
    case CompositionPreset::pipTopRight: return QStringLiteral("PiP Top Right");
    case CompositionPreset::pipTopLeft: return QStringLiteral("PiP Top Left");
    case CompositionPreset::pipBottomRight: return QStringLiteral("PiP Bottom Right");
    case CompositionPreset::pipBottomLeft: return QStringLiteral("PiP Bottom Left");
    case CompositionPreset::splitHorizontal: return QStringLiteral("Split Horizontal");
    case CompositionPreset::splitVertical: return QStringLiteral("Split Vertical");
    case CompositionPreset::grid2x2: return QStringLiteral("2x2 Grid");
    case CompositionPreset::reactLeft: return QStringLiteral("React Left");
    case CompositionPreset::reactRight: return QStringLiteral("React Right");
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn about a
    // preset added but not handled.
    return {};
}

QString symbolName(CompositionPreset preset) {
    switch (preset) {
    case CompositionPreset::pipTopRight:
    case CompositionPreset::pipTopLeft:
    case CompositionPreset::pipBottomRight:
    case CompositionPreset::pipBottomLeft: return QStringLiteral("pip");
    case CompositionPreset::splitHorizontal: return QStringLiteral("rectangle.split.2x1");
    case CompositionPreset::splitVertical: return QStringLiteral("rectangle.split.1x2");
    case CompositionPreset::grid2x2: return QStringLiteral("rectangle.split.2x2");
    case CompositionPreset::reactLeft:
    case CompositionPreset::reactRight: return QStringLiteral("person.2.crop.square.stack");
    }
    return {};
}

namespace {

// Main picture and every other track, for the layouts that place all secondary tracks alike.
struct TwoPlaceLayout {
    CompositionPreset preset;
    TrackTransform main;
    TrackTransform other;
};

constexpr TwoPlaceLayout kTwoPlaceLayouts[] = {
    {CompositionPreset::pipTopRight, {1.0, 1.0, 0, 0}, {0.3, 0.3, 0.3, 0.3}},
    {CompositionPreset::pipTopLeft, {1.0, 1.0, 0, 0}, {0.3, 0.3, -0.3, 0.3}},
    {CompositionPreset::pipBottomRight, {1.0, 1.0, 0, 0}, {0.3, 0.3, 0.3, -0.3}},
    {CompositionPreset::pipBottomLeft, {1.0, 1.0, 0, 0}, {0.3, 0.3, -0.3, -0.3}},
    {CompositionPreset::splitHorizontal, {0.5, 1.0, -0.25, 0}, {0.5, 1.0, 0.25, 0}},
    {CompositionPreset::splitVertical, {1.0, 0.5, 0, 0.25}, {1.0, 0.5, 0, -0.25}},
    {CompositionPreset::reactLeft, {0.65, 1.0, 0.175, 0}, {0.35, 0.65, -0.325, 0}},
    {CompositionPreset::reactRight, {0.65, 1.0, -0.175, 0}, {0.35, 0.65, 0.325, 0}},
};

// Reading order: top left, top right, bottom left, bottom right.
constexpr TrackTransform kGridQuadrants[] = {
    {0.5, 0.5, -0.25, 0.25}, {0.5, 0.5, 0.25, 0.25}, {0.5, 0.5, -0.25, -0.25}, {0.5, 0.5, 0.25, -0.25}};

} // namespace

TrackTransform transform(CompositionPreset preset, std::int64_t trackIndex) {
    if (preset == CompositionPreset::grid2x2) {
        // The index is signed, so both bounds are checked before it is used: -1 and 4 alike go on
        // to the centred picture.
        if (trackIndex >= 0 && trackIndex < std::int64_t(std::size(kGridQuadrants))) return kGridQuadrants[trackIndex];
        return {0.5, 0.5, 0, 0};
    }
    for (const auto& layout : kTwoPlaceLayouts)
        if (layout.preset == preset) return trackIndex == 0 ? layout.main : layout.other;
    // A preset without a table row gets the default transform, which fills the canvas.
    return {};
}

} // namespace cutova
