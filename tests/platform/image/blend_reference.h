// The W3C Compositing and Blending formulas written out independently in double precision, for
// checking the blend filters and the layer-compositing kernel against them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace blendref {

using Px = std::array<double, 4>; // premultiplied RGBA

// A straight colour with alpha, premultiplied as the kernels store it.
inline Px straight(double r, double g, double b, double a) {
    return {r * a, g * a, b * a, a};
}

// Blends one channel at a time, with backdrop `cb` and source `cs` both straight (not
// premultiplied) in 0…1. A name that matches nothing reaches the last line and counts as normal.
inline double B(const std::string& mode, double cb, double cs) {
    if (mode == "multiply") return cb * cs;
    if (mode == "screen") return cb + cs - cb * cs;
    // The dark half of the source multiplies and the light half screens: cb 0.4 with cs 0.75
    // becomes screen(0.4, 0.5) = 0.7. Overlay swaps the arguments, so there the backdrop picks the
    // half.
    if (mode == "hardLight") return cs <= 0.5 ? cb * 2 * cs : B("screen", cb, 2 * cs - 1);
    if (mode == "overlay") return B("hardLight", cs, cb);
    if (mode == "darken") return std::min(cb, cs);
    if (mode == "lighten") return std::max(cb, cs);
    // The order of the tests settles the corner case: a black backdrop stays 0 even under a full
    // source. The second test keeps 1 - cs from being a zero divisor. colorBurn mirrors this,
    // testing a white backdrop first.
    if (mode == "colorDodge") return cb == 0 ? 0 : cs >= 1 ? 1 : std::min(1.0, cb / (1 - cs));
    if (mode == "colorBurn") return cb >= 1 ? 1 : cs <= 0 ? 0 : 1 - std::min(1.0, (1 - cb) / cs);
    if (mode == "softLight") {
        if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
        // The two curves meet at cb = 0.25, where both give 0.5.
        const double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
        return cb + (2 * cs - 1) * (d - cb);
    }
    if (mode == "difference") return std::abs(cb - cs);
    if (mode == "exclusion") return cb + cs - 2 * cb * cs;
    if (mode == "pinLight") return cs < 0.5 ? std::min(cb, 2 * cs) : std::max(cb, 2 * cs - 1);
    if (mode == "subtract") return std::max(cb - cs, 0.0);
    // Division by zero is decided here: anything positive over 0 gives 1, and 0 over 0 gives 0.
    if (mode == "divide") return cs <= 0 ? (cb > 0 ? 1 : 0) : std::min(cb / cs, 1.0);
    return cs; // normal
}

inline double lum(const std::array<double, 3>& c) {
    // The weights add up to 1, so the value of a grey is the grey itself, and adding d to each
    // channel raises the result by exactly d. setLum relies on this.
    return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2];
}
inline std::array<double, 3> clip(std::array<double, 3> c) {
    // Measured once, before either loop changes `c`. Each loop pulls the channels towards `l`,
    // which leaves lum as it was: (1.2, 0.4, 0.4) has l = 0.64 and becomes about (1, 0.486,
    // 0.486).
    const double l = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    if (n < 0)
        for (double& v : c)
            v = l + (v - l) * l / (l - n);
    if (x > 1)
        for (double& v : c)
            v = l + (v - l) * (1 - l) / (x - l);
    return c;
}
inline std::array<double, 3> setLum(std::array<double, 3> c, double l) {
    const double d = l - lum(c);
    for (double& v : c)
        v += d;
    return clip(c);
}
inline double sat(const std::array<double, 3>& c) {
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}
inline std::array<double, 3> setSat(std::array<double, 3> c, double s) {
    const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    std::array<double, 3> out{};
    // A grey has no spread to scale, and going on would divide by zero. It returns black, which
    // setLum then lifts to a grey of the wanted lum.
    if (mx == mn) return out;
    // Ties keep the first of equal channels as the maximum/minimum, as the formulas' order does.
    int imx = 0, imn = 0;
    for (int i = 1; i < 3; ++i) {
        if (c[i] > c[imx]) imx = i;
        if (c[i] < c[imn]) imn = i;
    }
    // The three indices add up to 3, so this is the remaining one; mx != mn guarantees that imx
    // and imn differ. The minimum keeps its initial 0: (0.8, 0.5, 0.2) with s = 0.3 gives (0.3,
    // 0.15, 0).
    const int imd = 3 - imx - imn;
    out[imd] = (c[imd] - mn) * s / (mx - mn);
    out[imx] = s;
    return out;
}

// Blends premultiplied `s` onto premultiplied `b`.
inline Px blend(const std::string& mode, const Px& s, const Px& b) {
    // The next three modes work directly on premultiplied values and return early; the others need
    // straight colours first.
    const double as = s[3], ab = b[3];
    if (mode == "add")
        return {std::min(1.0, s[0] + b[0]), std::min(1.0, s[1] + b[1]), std::min(1.0, s[2] + b[2]),
                std::min(1.0, as + ab)};
    if (mode == "maximum")
        return {std::max(s[0], b[0]), std::max(s[1], b[1]), std::max(s[2], b[2]), std::max(as, ab)};
    if (mode == "sourceAtop")
        return {s[0] * ab + b[0] * (1 - as), s[1] * ab + b[1] * (1 - as), s[2] * ab + b[2] * (1 - as), ab};
    const double ao = as + ab * (1 - as);
    // Dividing by alpha gives the straight colours the formulas expect. With alpha 0 there is no
    // colour to recover, and the 0 used instead has no effect, since the mixed part is weighted by
    // as * ab.
    std::array<double, 3> cs{}, cb{}, mixed{};
    for (int i = 0; i < 3; ++i) {
        cs[i] = as > 0 ? s[i] / as : 0;
        cb[i] = ab > 0 ? b[i] / ab : 0;
    }
    if (mode == "hue")
        mixed = setLum(setSat(cs, sat(cb)), lum(cb));
    else if (mode == "saturation")
        mixed = setLum(setSat(cb, sat(cs)), lum(cb));
    else if (mode == "color")
        mixed = setLum(cs, lum(cb));
    else if (mode == "luminosity")
        mixed = setLum(cb, lum(cs));
    else
        for (int i = 0; i < 3; ++i)
            mixed[i] = B(mode, cb[i], cs[i]);
    // Adds three parts: the source where the backdrop is clear, the backdrop where the source is
    // clear, and the mixed colour where both cover. For normal, mixed equals cs and the sum
    // shrinks to s + b * (1 - as).
    Px o{};
    for (int i = 0; i < 3; ++i)
        o[i] = s[i] * (1 - ab) + b[i] * (1 - as) + as * ab * mixed[i];
    o[3] = ao;
    return o;
}

} // namespace blendref
