// The arithmetic of blending one premultiplied RGBA pixel (the source, upper layer) onto
// another (the backdrop): the separable and non-separable blend modes of the W3C Compositing and
// Blending recommendation, co = cs·(1 − ab) + cb·(1 − as) + as·ab·B(Cb, Cs) with
// αo = as + ab·(1 − as), plus the plain compositing operators. Shared by the blend filters and
// the layer-compositing kernel so that both draw the same picture. Pure; any thread.
#pragma once

#include <algorithm>
#include <cmath>

namespace cutova {

enum class BlendFormula {
    normal,
    multiply,
    screen,
    overlay,
    darken,
    lighten,
    colorDodge,
    colorBurn,
    softLight,
    hardLight,
    difference,
    exclusion,
    hue,
    saturation,
    color,
    luminosity,
    // Beyond the recommendation, in the same separable form:
    add,        // premultiplied sum, each component limited to 1
    subtract,   // B = max(Cb − Cs, 0)
    divide,     // B = min(Cb / Cs, 1); Cs = 0 gives 1 over a non-zero backdrop
    pinLight,   // B = min(Cb, 2·Cs) when Cs < 0.5, else max(Cb, 2·Cs − 1)
    sourceAtop, // co = cs·ab + cb·(1 − as), αo = ab
    maximum,    // component-wise maximum of the premultiplied pixels
};

namespace blend {

inline float multiply(float b, float s) {
    return b * s;
}
inline float screen(float b, float s) {
    return b + s - b * s;
}
inline float hardLight(float b, float s) {
    return s <= 0.5f ? multiply(b, 2 * s) : screen(b, 2 * s - 1);
}
inline float colorDodge(float b, float s) {
    if (b == 0) return 0;
    if (s >= 1) return 1;
    return std::min(1.0f, b / (1 - s));
}
inline float colorBurn(float b, float s) {
    if (b >= 1) return 1;
    if (s <= 0) return 0;
    return 1 - std::min(1.0f, (1 - b) / s);
}
inline float softLight(float b, float s) {
    if (s <= 0.5f) return b - (1 - 2 * s) * b * (1 - b);
    const float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
    return b + (2 * s - 1) * (d - b);
}

inline float separable(BlendFormula f, float b, float s) {
    switch (f) {
    case BlendFormula::multiply:
        return multiply(b, s);
    case BlendFormula::screen:
        return screen(b, s);
    case BlendFormula::overlay:
        return hardLight(s, b);
    case BlendFormula::darken:
        return std::min(b, s);
    case BlendFormula::lighten:
        return std::max(b, s);
    case BlendFormula::colorDodge:
        return colorDodge(b, s);
    case BlendFormula::colorBurn:
        return colorBurn(b, s);
    case BlendFormula::softLight:
        return softLight(b, s);
    case BlendFormula::hardLight:
        return hardLight(b, s);
    case BlendFormula::difference:
        return std::abs(b - s);
    case BlendFormula::exclusion:
        return b + s - 2 * b * s;
    case BlendFormula::subtract:
        return std::max(b - s, 0.0f);
    case BlendFormula::divide:
        return s <= 0 ? (b > 0 ? 1.0f : 0.0f) : std::min(b / s, 1.0f);
    case BlendFormula::pinLight:
        return s < 0.5f ? std::min(b, 2 * s) : std::max(b, 2 * s - 1);
    default:
        return s;
    }
}

inline float lum(const float* c) {
    return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}
inline void clipColor(float* c) {
    const float l = lum(c);
    const float n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    if (n < 0)
        for (int i = 0; i < 3; ++i)
            c[i] = l + (c[i] - l) * l / (l - n);
    if (x > 1)
        for (int i = 0; i < 3; ++i)
            c[i] = l + (c[i] - l) * (1 - l) / (x - l);
}
inline void setLum(const float* c, float l, float* out) {
    const float d = l - lum(c);
    for (int i = 0; i < 3; ++i)
        out[i] = c[i] + d;
    clipColor(out);
}
inline float sat(const float* c) {
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}
inline void setSat(const float* c, float s, float* out) {
    int mx = 0, mn = 0;
    for (int i = 1; i < 3; ++i) {
        if (c[i] > c[mx]) mx = i;
        if (c[i] < c[mn]) mn = i;
    }
    if (mx == mn) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    const int md = 3 - mx - mn;
    out[md] = (c[md] - c[mn]) * s / (c[mx] - c[mn]);
    out[mx] = s;
    out[mn] = 0;
}

// B(Cb, Cs) of a non-separable mode on unpremultiplied colours.
inline void nonSeparable(BlendFormula f, const float* cb, const float* cs, float* out) {
    float t[3];
    switch (f) {
    case BlendFormula::hue:
        setSat(cs, sat(cb), t);
        setLum(t, lum(cb), out);
        break;
    case BlendFormula::saturation:
        setSat(cb, sat(cs), t);
        setLum(t, lum(cb), out);
        break;
    case BlendFormula::color:
        setLum(cs, lum(cb), out);
        break;
    default:
        setLum(cb, lum(cs), out);
        break; // luminosity
    }
}

} // namespace blend

// Blends the premultiplied pixel `src` onto `dst` in place.
template <BlendFormula F> inline void blendPixel(float* dst, const float* src) {
    const float as = src[3], ab = dst[3];
    if constexpr (F == BlendFormula::normal) {
        const float k = 1 - as;
        for (int i = 0; i < 4; ++i)
            dst[i] = src[i] + k * dst[i];
    } else if constexpr (F == BlendFormula::add) {
        for (int i = 0; i < 4; ++i)
            dst[i] = std::min(1.0f, src[i] + dst[i]);
    } else if constexpr (F == BlendFormula::sourceAtop) {
        for (int i = 0; i < 3; ++i)
            dst[i] = src[i] * ab + dst[i] * (1 - as);
    } else if constexpr (F == BlendFormula::maximum) {
        for (int i = 0; i < 4; ++i)
            dst[i] = std::max(src[i], dst[i]);
    } else {
        if (as <= 0) return;
        if (ab <= 0) {
            for (int i = 0; i < 4; ++i)
                dst[i] = src[i];
            return;
        }
        float cs[3], cb[3], bl[3];
        const float ias = 1 / as, iab = 1 / ab;
        for (int i = 0; i < 3; ++i) {
            cs[i] = src[i] * ias;
            cb[i] = dst[i] * iab;
        }
        if constexpr (F == BlendFormula::hue || F == BlendFormula::saturation || F == BlendFormula::color ||
                      F == BlendFormula::luminosity) {
            blend::nonSeparable(F, cb, cs, bl);
        } else {
            for (int i = 0; i < 3; ++i)
                bl[i] = blend::separable(F, cb[i], cs[i]);
        }
        for (int i = 0; i < 3; ++i)
            dst[i] = src[i] * (1 - ab) + dst[i] * (1 - as) + as * ab * bl[i];
        dst[3] = as + ab * (1 - as);
    }
}

template <BlendFormula F> inline void blendRowOf(float* dst, const float* src, int count) {
    for (int p = 0; p < count; ++p, dst += 4, src += 4)
        blendPixel<F>(dst, src);
}

// `count` pixels of one row of `src` blended onto `dst`; the formula is chosen once per row.
inline void blendRow(BlendFormula f, float* dst, const float* src, int count) {
    switch (f) {
#define CUTOVA_BLEND_CASE(name)                                                                              \
    case BlendFormula::name:                                                                                 \
        return blendRowOf<BlendFormula::name>(dst, src, count);
        CUTOVA_BLEND_CASE(normal)
        CUTOVA_BLEND_CASE(multiply)
        CUTOVA_BLEND_CASE(screen)
        CUTOVA_BLEND_CASE(overlay)
        CUTOVA_BLEND_CASE(darken)
        CUTOVA_BLEND_CASE(lighten)
        CUTOVA_BLEND_CASE(colorDodge)
        CUTOVA_BLEND_CASE(colorBurn)
        CUTOVA_BLEND_CASE(softLight)
        CUTOVA_BLEND_CASE(hardLight)
        CUTOVA_BLEND_CASE(difference)
        CUTOVA_BLEND_CASE(exclusion)
        CUTOVA_BLEND_CASE(hue)
        CUTOVA_BLEND_CASE(saturation)
        CUTOVA_BLEND_CASE(color)
        CUTOVA_BLEND_CASE(luminosity)
        CUTOVA_BLEND_CASE(add)
        CUTOVA_BLEND_CASE(subtract)
        CUTOVA_BLEND_CASE(divide)
        CUTOVA_BLEND_CASE(pinLight)
        CUTOVA_BLEND_CASE(sourceAtop)
        CUTOVA_BLEND_CASE(maximum)
#undef CUTOVA_BLEND_CASE
    }
}

} // namespace cutova
