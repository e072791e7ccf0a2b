// How a video track's picture is laid over everything beneath it: the 22 blend modes, their
// six display groups and the compositing filter that performs each. Stored on tracks as the raw
// value. Fixed tables; any thread.
#pragma once

#include "foundation/Json.h"

#include <vector>

namespace cutova {

enum class BlendModeGroup { normal, darken, lighten, contrast, inversion, component };

CUTOVA_ENUM_RAW_VALUES(BlendModeGroup,
                       {BlendModeGroup::normal, "normal"},
                       {BlendModeGroup::darken, "darken"},
                       {BlendModeGroup::lighten, "lighten"},
                       {BlendModeGroup::contrast, "contrast"},
                       {BlendModeGroup::inversion, "inversion"},
                       {BlendModeGroup::component, "component"})

enum class BlendMode {
    normal, multiply, darken, colorBurn, screen, lighten, colorDodge, add, overlay, softLight, hardLight,
    pinLight, difference, exclusion, subtract, divideBlend, hue, saturationBlend, colorBlend, luminosity,
    sourceAtop, maximumCompositing
};

// Raw values (the case names) come from the catalogue table.
std::span<const EnumEntry<BlendMode>> enumEntries(BlendMode);

QString displayName(BlendMode mode);
BlendModeGroup group(BlendMode mode);
// The image filter that composites with this mode, for example "CIMultiplyBlendMode"; `normal`
// names the plain source-over composite.
QString ciFilterName(BlendMode mode);

// "Component (HSL)" for `component`.
QString displayName(BlendModeGroup group);
// The modes of the group in declaration order, built afresh on each call.
std::vector<BlendMode> modes(BlendModeGroup group);

} // namespace cutova
