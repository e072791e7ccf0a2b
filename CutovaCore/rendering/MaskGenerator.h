// MaskGenerator: the grey mask of a shape-mask effect: a white rectangle or ellipse, placed,
// sized and turned by the mask parameters, on black the size of the frame, optionally feathered
// and inverted. Stateless; any thread (the compositor's render threads call it per frame).
#pragma once

#include "image/Image.h"

#include <QString>

#include <map>

namespace cutova {

struct MaskGenerator {
    // Keys "maskShape" (≥ 0.5: ellipse), "maskCenterX"/"maskCenterY" (0.5, from the top-left),
    // "maskWidth" (0.4), "maskHeight" (0.3), "maskExpansion" (0), "maskRotation" (degrees,
    // clockwise on screen, as the clip's rotation; 0), "maskFeather" (20 at a width of 1920) and "maskInvert" (≥ 0.5).
    // Never fails: where it cannot draw it gives white over the frame rectangle.
    //
    // Project values are not trusted: a missing or non-finite value takes its default, the
    // fractional ones (centre, size, expansion) are limited to ±4 and the feather radius to the
    // frame width, so no value can ask for unbounded work. A frame rectangle that is not finite,
    // or wider or taller than kMaxSide pixels, gives white.
    static Image generateMask(const std::map<QString, double>& parameters, const ImageRect& frame);

    static constexpr int kMaxSide = 32768;
};

} // namespace cutova
