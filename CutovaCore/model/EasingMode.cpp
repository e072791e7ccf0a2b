/*
 * Clamps a keyframe segment's progress to 0...1 and bends it with the chosen curve, and maps each
 * mode to its icon and successor.
 */
#include "model/EasingMode.h"

#include <cmath>

namespace cutova {

double apply(EasingMode mode, double t) noexcept {
    // fmin, not std::min: a NaN progress must come out as 1.
    const double u = std::fmax(std::fmin(t, 1.0), 0.0);
    // Each curve maps 0 to 0 and 1 to 1; at 0.5, easeOut gives 0.875.
    switch (mode) {
    case EasingMode::linear: return u;
    case EasingMode::easeIn: return u * u * u;
    case EasingMode::easeOut: {
        const double v = 1.0 - u;
        return 1.0 - v * v * v;
    }
    case EasingMode::easeInOut: {
        // Both halves meet at 0.5, so the curve has no jump; 0.75 gives 0.9375.
        if (u < 0.5) return 4.0 * u * u * u;
        const double v = 2.0 - 2.0 * u;
        return v * v * v * -0.5 + 1.0;
    }
    }
    // Reached only by a value outside the enumeration, which eases as linear.
    return u;
}

QString iconName(EasingMode mode) {
    switch (mode) {
    case EasingMode::linear: return QStringLiteral("line.diagonal");
    case EasingMode::easeIn: return QStringLiteral("arrow.right");
    case EasingMode::easeOut: return QStringLiteral("arrow.left");
    case EasingMode::easeInOut: return QStringLiteral("arrow.left.arrow.right");
    }
    return {};
}

EasingMode next(EasingMode mode) noexcept {
    switch (mode) {
    case EasingMode::linear: return EasingMode::easeIn;
    case EasingMode::easeIn: return EasingMode::easeOut;
    case EasingMode::easeOut: return EasingMode::easeInOut;
    case EasingMode::easeInOut: return EasingMode::linear;
    }
    return EasingMode::linear;
}

} // namespace cutova
