// The four cubic easing curves that shape the segment from one keyframe to the next.
// A plain enumeration stored as its raw value, which is also the label the keyframe editors show.
// Pure functions; any thread (the compositor evaluates them on its rendering threads).
#pragma once

#include "foundation/Json.h"

namespace cutova {

enum class EasingMode { linear, easeIn, easeOut, easeInOut };

CUTOVA_ENUM_RAW_VALUES(EasingMode,
                       {EasingMode::linear, "Linear"},
                       {EasingMode::easeIn, "Ease In"},
                       {EasingMode::easeOut, "Ease Out"},
                       {EasingMode::easeInOut, "Ease In/Out"})

// Eased progress of `t`. The progress is first clamped to 0...1; a NaN progress counts as 1.
//   apply(EasingMode::easeIn, 0.5) == 0.125
double apply(EasingMode mode, double t) noexcept;

// Symbol name of the mode's icon, for example "arrow.left.arrow.right" for easeInOut.
QString iconName(EasingMode mode);

// The following mode in declaration order, wrapping from easeInOut back to linear.
EasingMode next(EasingMode mode) noexcept;

} // namespace cutova
