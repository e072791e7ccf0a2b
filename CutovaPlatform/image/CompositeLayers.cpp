#include "image/CompositeLayers.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cutova {

BlendFormula blendFormula(LayerBlendCode code) {
    static constexpr BlendFormula table[kLayerBlendCodeCount] = {
        BlendFormula::normal,    BlendFormula::multiply,  BlendFormula::screen,     BlendFormula::overlay,
        BlendFormula::darken,    BlendFormula::lighten,   BlendFormula::colorDodge, BlendFormula::colorBurn,
        BlendFormula::softLight, BlendFormula::hardLight, BlendFormula::difference, BlendFormula::exclusion,
        BlendFormula::luminosity};
    const int i = int(code);
    return i >= 0 && i < kLayerBlendCodeCount ? table[i] : BlendFormula::normal;
}

namespace {

constexpr int kSpan = 64; // pixels converted at once

// Pixels outside the texture read as transparent.
void load(const ComputeTexture* t, int x, int y, int n, float* out) {
    if (!t || y < 0 || y >= t->height() || x >= t->width()) {
        std::fill(out, out + 4 * n, 0.0f);
        return;
    }
    const int inside = std::min(n, t->width() - x);
    const uchar* s = t->row(y) + 4 * x;
    for (int i = 0; i < 4 * inside; ++i)
        out[i] = float(s[i]) * (1.0f / 255.0f);
    std::fill(out + 4 * inside, out + 4 * n, 0.0f);
}

#if defined(__SSE2__)
// The common case, every layer drawn normally: the same arithmetic as the general path (so the
// same bytes), one pixel per vector instead of one component at a time.
__m128 loadPixel(const uchar* p) {
    const __m128i zero = _mm_setzero_si128();
    int32_t word;
    std::memcpy(&word, p, 4);
    __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero);
    v = _mm_unpacklo_epi16(v, zero);
    return _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(1.0f / 255.0f));
}

struct SpanSource {
    const uchar* pixels = nullptr; // null: transparent
    int inside = 0;                // pixels of the span inside the texture
};

SpanSource spanSource(const ComputeTexture* t, int x, int y, int n) {
    if (!t || y < 0 || y >= t->height() || x >= t->width()) return {};
    const uchar* pixels = t->row(y) + 4 * x;
    // Thread groups are narrow and walk across the picture a few rows at a time, a pattern the
    // hardware prefetchers miss: ask for this row's pixels two groups ahead.
    if (x + 3 * n <= t->width()) _mm_prefetch(reinterpret_cast<const char*>(pixels + 8 * n), _MM_HINT_T0);
    return {pixels, std::min(n, t->width() - x)};
}

void compositeNormalSpan(const KernelArguments& args, const LayerConfig* configs, int count, int x, int y,
                         int n, uint8_t* packed) {
    SpanSource sources[1 + kCompositeLayerSlots];
    float opacities[1 + kCompositeLayerSlots];
    int used = 0;
    sources[used++] = spanSource(args.textures[0], x, y, n);
    for (int i = 0; i < count; ++i) {
        const LayerConfig& c = configs[i];
        if (c.isActive == 0) continue;
        const float opacity = std::clamp(c.opacity, 0.0f, 1.0f);
        if (opacity == 0) continue;
        opacities[used] = opacity;
        sources[used++] = spanSource(args.textures[size_t(1 + i)], x, y, n);
    }
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), scale = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    for (int p = 0; p < n; ++p) {
        __m128 dst = p < sources[0].inside ? loadPixel(sources[0].pixels + 4 * p) : zero;
        for (int l = 1; l < used; ++l) {
            __m128 src = p < sources[l].inside ? loadPixel(sources[l].pixels + 4 * p) : zero;
            if (opacities[l] < 1) src = _mm_mul_ps(src, _mm_set1_ps(opacities[l]));
            const __m128 k = _mm_sub_ps(one, _mm_shuffle_ps(src, src, _MM_SHUFFLE(3, 3, 3, 3)));
            dst = _mm_add_ps(src, _mm_mul_ps(k, dst));
        }
        dst = _mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(dst, zero), one), scale), half);
        __m128i v = _mm_cvttps_epi32(dst);
        v = _mm_packs_epi32(v, v);
        v = _mm_packus_epi16(v, v);
        const int32_t word = _mm_cvtsi128_si32(v);
        std::memcpy(packed + 4 * p, &word, 4);
    }
}

// Mixed modes, four pixels per vector: each span is split into planes of red, green, blue and
// alpha so that every blend formula runs on whole vectors. The formulas are those of BlendMath.h
// with their branches turned into selects, so the bytes match the per-pixel path's.
namespace soa {

typedef float V __attribute__((vector_size(16)));
typedef int32_t VI __attribute__((vector_size(16)));

inline V splat(float f) {
    return V{f, f, f, f};
}
inline V vmin(V a, V b) { // std::min's choice on ties and NaN
    return b < a ? b : a;
}
inline V vmax(V a, V b) { // std::max's choice
    return a < b ? b : a;
}
inline V vabs(V a) {
    return V(VI(a) & 0x7fffffff);
}
inline V vsqrt(V a) {
    return V(_mm_sqrt_ps(__m128(a)));
}

constexpr int kGroups = kSpan / 4;

struct Planes {
    V c[4][kGroups]; // red, green, blue, alpha; four pixels per vector
};

// `n` pixels from (x, y), transparent outside the texture.
void loadPlanes(const ComputeTexture* t, int x, int y, int n, Planes& out) {
    const SpanSource s = spanSource(t, x, y, n);
    const __m128 scale = _mm_set1_ps(1.0f / 255.0f);
    const __m128i zero = _mm_setzero_si128();
    alignas(16) uchar tail[16];
    for (int g = 0; g < (n + 3) / 4; ++g) {
        const int first = 4 * g;
        __m128i bytes;
        if (first + 4 <= s.inside) {
            bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.pixels + 4 * first));
        } else {
            std::memset(tail, 0, sizeof(tail));
            const int inside = std::max(0, s.inside - first);
            if (inside > 0) std::memcpy(tail, s.pixels + 4 * first, size_t(4 * inside));
            bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
        __m128 p0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), scale);
        __m128 p1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), scale);
        __m128 p2 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), scale);
        __m128 p3 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), scale);
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
        out.c[0][g] = V(p0);
        out.c[1][g] = V(p1);
        out.c[2][g] = V(p2);
        out.c[3][g] = V(p3);
    }
}

void storePlanes(const Planes& in, int n, uint8_t* packed) {
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), scale = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    alignas(16) uint8_t tail[16];
    for (int g = 0; g < (n + 3) / 4; ++g) {
        __m128 p0 = __m128(in.c[0][g]), p1 = __m128(in.c[1][g]), p2 = __m128(in.c[2][g]),
               p3 = __m128(in.c[3][g]);
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
        __m128i q[4];
        const __m128 px[4] = {p0, p1, p2, p3};
        for (int i = 0; i < 4; ++i)
            q[i] = _mm_cvttps_epi32(
                _mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(px[i], zero), one), scale), half));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        const int first = 4 * g, count = std::min(4, n - first);
        if (count == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + 4 * first), bytes);
        } else {
            _mm_store_si128(reinterpret_cast<__m128i*>(tail), bytes);
            std::memcpy(packed + 4 * first, tail, size_t(4 * count));
        }
    }
}

inline V screen(V b, V s) {
    return b + s - b * s;
}
inline V hardLight(V b, V s) {
    return s <= 0.5f ? b * (2 * s) : screen(b, 2 * s - 1);
}

template <BlendFormula F> inline V separable(V b, V s) {
    const V one = splat(1);
    if constexpr (F == BlendFormula::multiply)
        return b * s;
    else if constexpr (F == BlendFormula::screen)
        return screen(b, s);
    else if constexpr (F == BlendFormula::overlay)
        return hardLight(s, b);
    else if constexpr (F == BlendFormula::darken)
        return vmin(b, s);
    else if constexpr (F == BlendFormula::lighten)
        return vmax(b, s);
    else if constexpr (F == BlendFormula::colorDodge)
        return b == 0 ? splat(0) : (s >= 1 ? one : vmin(one, b / (one - s)));
    else if constexpr (F == BlendFormula::colorBurn)
        return b >= 1 ? one : (s <= 0 ? splat(0) : one - vmin(one, (one - b) / s));
    else if constexpr (F == BlendFormula::softLight) {
        const V d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : vsqrt(b);
        return s <= 0.5f ? b - (1 - 2 * s) * b * (1 - b) : b + (2 * s - 1) * (d - b);
    } else if constexpr (F == BlendFormula::hardLight)
        return hardLight(b, s);
    else if constexpr (F == BlendFormula::difference)
        return vabs(b - s);
    else if constexpr (F == BlendFormula::exclusion)
        return b + s - 2 * b * s;
    else
        return s;
}

inline V lum(const V* c) {
    return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}

// setLum(cb, lum(cs)) with its colour clipping: the luminosity mode.
inline void luminosity(const V* cb, const V* cs, V* out) {
    const V d = lum(cs) - lum(cb);
    for (int i = 0; i < 3; ++i)
        out[i] = cb[i] + d;
    const V l = lum(out);
    const V n = vmin(vmin(out[0], out[1]), out[2]), x = vmax(vmax(out[0], out[1]), out[2]);
    for (int i = 0; i < 3; ++i)
        out[i] = n < 0 ? l + (out[i] - l) * l / (l - n) : out[i];
    for (int i = 0; i < 3; ++i)
        out[i] = x > 1 ? l + (out[i] - l) * (1 - l) / (x - l) : out[i];
}

template <BlendFormula F> void blendPlanes(Planes& dst, const Planes& src, int groups) {
    for (int g = 0; g < groups; ++g) {
        const V as = src.c[3][g], ab = dst.c[3][g];
        if constexpr (F == BlendFormula::normal) {
            const V k = 1 - as;
            for (int i = 0; i < 4; ++i)
                dst.c[i][g] = src.c[i][g] + k * dst.c[i][g];
        } else {
            // Reciprocals of zero alphas give infinities whose results the selects below discard.
            const V ias = 1 / as, iab = 1 / ab;
            V cs[3], cb[3], bl[3];
            for (int i = 0; i < 3; ++i) {
                cs[i] = src.c[i][g] * ias;
                cb[i] = dst.c[i][g] * iab;
            }
            if constexpr (F == BlendFormula::luminosity) {
                luminosity(cb, cs, bl);
            } else {
                for (int i = 0; i < 3; ++i)
                    bl[i] = separable<F>(cb[i], cs[i]);
            }
            const auto keep = as <= 0, take = ab <= 0;
            for (int i = 0; i < 3; ++i) {
                const V mixed = src.c[i][g] * (1 - ab) + dst.c[i][g] * (1 - as) + as * ab * bl[i];
                dst.c[i][g] = keep ? dst.c[i][g] : (take ? src.c[i][g] : mixed);
            }
            const V alpha = as + ab * (1 - as);
            dst.c[3][g] = keep ? ab : (take ? as : alpha);
        }
    }
}

void blendPlanes(BlendFormula f, Planes& dst, const Planes& src, int groups) {
    switch (f) {
#define CUTOVA_PLANES_CASE(name)                                                                             \
    case BlendFormula::name:                                                                                 \
        return blendPlanes<BlendFormula::name>(dst, src, groups);
        CUTOVA_PLANES_CASE(multiply)
        CUTOVA_PLANES_CASE(screen)
        CUTOVA_PLANES_CASE(overlay)
        CUTOVA_PLANES_CASE(darken)
        CUTOVA_PLANES_CASE(lighten)
        CUTOVA_PLANES_CASE(colorDodge)
        CUTOVA_PLANES_CASE(colorBurn)
        CUTOVA_PLANES_CASE(softLight)
        CUTOVA_PLANES_CASE(hardLight)
        CUTOVA_PLANES_CASE(difference)
        CUTOVA_PLANES_CASE(exclusion)
        CUTOVA_PLANES_CASE(luminosity)
#undef CUTOVA_PLANES_CASE
    default:
        return blendPlanes<BlendFormula::normal>(dst, src, groups);
    }
}

void compositeMixed(const KernelArguments& args, const LayerConfig* configs, int count, int x0, int y0,
                    int x1, int y1, uint8_t* packed) {
    Planes dst, src;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; x += kSpan) {
            const int n = std::min(kSpan, x1 - x), groups = (n + 3) / 4;
            loadPlanes(args.textures[0], x, y, n, dst);
            for (int i = 0; i < count; ++i) {
                const LayerConfig& c = configs[i];
                if (c.isActive == 0) continue;
                const float opacity = std::clamp(c.opacity, 0.0f, 1.0f);
                if (opacity == 0) continue;
                loadPlanes(args.textures[size_t(1 + i)], x, y, n, src);
                if (opacity < 1)
                    for (int k = 0; k < 4; ++k)
                        for (int g = 0; g < groups; ++g)
                            src.c[k][g] *= opacity;
                blendPlanes(blendFormula(LayerBlendCode(c.blendMode)), dst, src, groups);
            }
            storePlanes(dst, n, packed);
            args.textures[6]->storeRow(x, y, packed, n);
        }
    }
}

} // namespace soa
#endif

} // namespace

void compositeLayersKernel(const KernelArguments& args, int x0, int y0, int x1, int y1) {
    ComputeTexture* out = args.textures[6];
    if (!out) return;
    x1 = std::min(x1, out->width());
    y1 = std::min(y1, out->height());
    if (x0 >= x1 || y0 >= y1) return;

    LayerConfig configs[kCompositeLayerSlots] = {};
    std::memcpy(configs, args.bytes[0].data(), std::min(args.byteLengths[0], sizeof(configs)));
    int32_t count = 0;
    if (args.byteLengths[1] >= sizeof(int32_t)) std::memcpy(&count, args.bytes[1].data(), sizeof(count));
    count = std::clamp(count, 0, kCompositeLayerSlots);

    uint8_t packed[4 * kSpan];
#if defined(__SSE2__)
    bool allNormal = true;
    for (int i = 0; i < count; ++i)
        allNormal = allNormal && (configs[i].isActive == 0 || configs[i].opacity <= 0 ||
                                  blendFormula(LayerBlendCode(configs[i].blendMode)) == BlendFormula::normal);
    if (allNormal) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; x += kSpan) {
                const int n = std::min(kSpan, x1 - x);
                compositeNormalSpan(args, configs, count, x, y, n, packed);
                out->storeRow(x, y, packed, n);
            }
        return;
    }
    // Every formula a kernel code names runs on planes.
    soa::compositeMixed(args, configs, count, x0, y0, x1, y1, packed);
    return;
#endif
    float dst[4 * kSpan], src[4 * kSpan];
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; x += kSpan) {
            const int n = std::min(kSpan, x1 - x);
            load(args.textures[0], x, y, n, dst);
            for (int i = 0; i < count; ++i) {
                const LayerConfig& c = configs[i];
                if (c.isActive == 0) continue;
                const float opacity = std::clamp(c.opacity, 0.0f, 1.0f);
                if (opacity == 0) continue;
                load(args.textures[size_t(1 + i)], x, y, n, src);
                if (opacity < 1)
                    for (int k = 0; k < 4 * n; ++k)
                        src[k] *= opacity;
                blendRow(blendFormula(LayerBlendCode(c.blendMode)), dst, src, n);
            }
            for (int k = 0; k < 4 * n; ++k)
                packed[k] = uint8_t(std::clamp(dst[k], 0.0f, 1.0f) * 255.0f + 0.5f);
            out->storeRow(x, y, packed, n);
        }
    }
}

} // namespace cutova
