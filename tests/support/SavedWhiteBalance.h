// The look saved projects were made with, for the checks that the white-balance effect keeps it:
// the white of a black body as the effect drew it before it was made a power of the temperature.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace cutova::testing {

// A fit to the Planckian locus in sRGB of two branches that met with a step at 6600 K, 1...255 per
// channel.
inline std::array<double, 3> fittedBlackBodyWhite(double kelvin) {
    const double t = std::clamp(kelvin, 1000.0, 40000.0) / 100.0;
    double r, g, b;
    if (t <= 66) {
        r = 255;
        g = 99.4708025861 * std::log(t) - 161.1195681661;
        b = t <= 19 ? 0 : 138.5177312231 * std::log(t - 10) - 305.0447927307;
    } else {
        r = 329.698727446 * std::pow(t - 60, -0.1332047592);
        g = 288.1221695283 * std::pow(t - 60, -0.0755148492);
        b = 255;
    }
    return {std::clamp(r, 1.0, 255.0), std::clamp(g, 1.0, 255.0), std::clamp(b, 1.0, 255.0)};
}

} // namespace cutova::testing
