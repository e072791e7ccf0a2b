/*
 * Converts colours between encoded sRGB and L*a*b* and measures how far apart two are. The forward
 * path undoes the encoding, mixes the channels into XYZ relative to white and bends each through a
 * cube-root curve; the way back inverts those steps in reverse order. The curves and matrices come
 * in inverse pairs, so a change to one needs the matching change in the other.
 */
#include "analysis/LabColor.h"

#include <cmath>

namespace cutova {

namespace {

// D65 white in XYZ.
constexpr double kWhiteX = 0.95047, kWhiteZ = 1.08883;
constexpr double kDelta = 6.0 / 29.0;

double linearFromEncoded(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Negative light from colours outside the display's range takes the straight branch, so `pow`
// never gets a negative base.
double encodedFromLinear(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// Near black a straight line replaces the cube root, whose slope is unbounded at 0: 0 gives 4/29,
// hence L* = 116 · 4/29 − 16 = 0.
double labCurve(double t) {
    return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0 / 29.0;
}

double inverseLabCurve(double f) {
    return f > kDelta ? f * f * f : 3 * kDelta * kDelta * (f - 4.0 / 29.0);
}

} // namespace

LabColor labFromRGB(double r, double g, double b) {
    const double lr = linearFromEncoded(r), lg = linearFromEncoded(g), lb = linearFromEncoded(b);
    const double x = (0.4124564 * lr + 0.3575761 * lg + 0.1804375 * lb) / kWhiteX;
    const double y = 0.2126729 * lr + 0.7151522 * lg + 0.0721750 * lb;
    const double z = (0.0193339 * lr + 0.1191920 * lg + 0.9503041 * lb) / kWhiteZ;
    const double fx = labCurve(x), fy = labCurve(y), fz = labCurve(z);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

std::array<double, 3> rgbFromLab(const LabColor& lab) {
    const double fy = (lab[0] + 16) / 116;
    const double x = inverseLabCurve(fy + lab[1] / 500) * kWhiteX;
    const double y = inverseLabCurve(fy);
    const double z = inverseLabCurve(fy - lab[2] / 200) * kWhiteZ;
    const double lr = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    const double lg = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
    const double lb = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
    return {encodedFromLinear(lr), encodedFromLinear(lg), encodedFromLinear(lb)};
}

double labDifference(const LabColor& a, const LabColor& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

} // namespace cutova
