// What the stylize filters share: reading a filter's numeric inputs and centre within their
// limits, bilinear sampling of a neighbourhood, four or eight pixels as planes of their channels,
// per-thread scratch buffers and the Gaussian blur they build on. Each filter family registers
// itself through its own function, called in catalogue order by registerStylizeFilters.
#pragma once

#include "image/Filter.h"
#include "image/FilterCatalogue.h"
#include "image/FilterNodes.h"
#include "image/FloatRows.h"
#include "image/ParallelRows.h"
#include "image/PatternHash.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <tuple>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Eight-float vectors pass only between functions inlined into one built for AVX2.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace cutova {

class FilterRegistry;

void registerBloomFilter(FilterRegistry& registry);
void registerSharpenLuminanceFilter(FilterRegistry& registry);
void registerPixellateFilter(FilterRegistry& registry);
void registerHalftoneFilter(FilterRegistry& registry);
void registerEdgesFilter(FilterRegistry& registry);
void registerCrystallizeFilter(FilterRegistry& registry);
void registerMotionBlurFilter(FilterRegistry& registry);
void registerZoomBlurFilter(FilterRegistry& registry);
void registerKaleidoscopeFilter(FilterRegistry& registry);

namespace stylize {

inline double input(const Filter& f, const QString& key, double fallback, double lo, double hi) {
    const double v = f.number(key).value_or(fallback);
    return std::clamp(std::isfinite(v) ? v : fallback, lo, hi);
}

inline std::array<double, 2> centre(const Filter& f) {
    const std::vector<double> v = f.vector(QStringLiteral("inputCenter"));
    if (v.size() < 2 || !std::isfinite(v[0]) || !std::isfinite(v[1])) return {150, 150};
    return {std::clamp(v[0], -1e7, 1e7), std::clamp(v[1], -1e7, 1e7)};
}

inline const std::vector<std::pair<QString, FilterValue>>
withCentre(std::vector<std::pair<QString, FilterValue>> d) {
    d.insert(d.begin(), {FilterKey::image, {}});
    d.push_back({QStringLiteral("inputCenter"), std::vector<double>{150, 150}});
    return d;
}

// The four pixels around (u, v) in pixel-corner coordinates and the weights between them;
// transparent outside the block. False when the point lies too far out to have any.
struct BilinearTaps {
    const float *p00, *p10, *p01, *p11;
    float wx, wy;
};
inline bool bilinearTaps(const NeighbourhoodSource& s, double u, double v, BilinearTaps& t) {
    if (!(std::abs(u) < 1e9 && std::abs(v) < 1e9)) return false; // far outside or not a number
    int x0 = int(u), y0 = int(v);
    x0 -= u < x0; // floor
    y0 -= v < y0;
    t.wx = float(u - x0);
    t.wy = float(v - y0);
    if (x0 >= s.rect.x && x0 + 1 < s.rect.right() && y0 >= s.rect.y && y0 + 1 < s.rect.top()) {
        t.p00 = s.at(x0, y0);
        t.p10 = t.p00 + 4;
        t.p01 = s.at(x0, y0 + 1);
        t.p11 = t.p01 + 4;
    } else {
        t.p00 = s.atOrClear(x0, y0);
        t.p10 = s.atOrClear(x0 + 1, y0);
        t.p01 = s.atOrClear(x0, y0 + 1);
        t.p11 = s.atOrClear(x0 + 1, y0 + 1);
    }
    return true;
}

#if defined(__SSE2__)
// Bilinear sample at (x, y) in image space (pixel centres at +0.5), transparent outside.
inline __m128 bilinearSample(const NeighbourhoodSource& s, double x, double y) {
    BilinearTaps t;
    if (!bilinearTaps(s, x - 0.5, y - 0.5, t)) return _mm_setzero_ps();
    const __m128 a00 = _mm_loadu_ps(t.p00), a01 = _mm_loadu_ps(t.p01);
    const __m128 kx = _mm_set1_ps(t.wx);
    const __m128 a = _mm_add_ps(a00, _mm_mul_ps(kx, _mm_sub_ps(_mm_loadu_ps(t.p10), a00)));
    const __m128 b = _mm_add_ps(a01, _mm_mul_ps(kx, _mm_sub_ps(_mm_loadu_ps(t.p11), a01)));
    return _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(t.wy), _mm_sub_ps(b, a)));
}
#endif

// acc += w · the bilinear sample at (x, y) in image space.
inline void sampleBilinear(const NeighbourhoodSource& s, double x, double y, float* acc, float w) {
#if defined(__SSE2__)
    _mm_storeu_ps(acc, _mm_add_ps(_mm_loadu_ps(acc), _mm_mul_ps(_mm_set1_ps(w), bilinearSample(s, x, y))));
#else
    BilinearTaps t;
    if (!bilinearTaps(s, x - 0.5, y - 0.5, t)) return;
    for (int c = 0; c < 4; ++c) {
        const float a = t.p00[c] + t.wx * (t.p10[c] - t.p00[c]);
        const float b = t.p01[c] + t.wx * (t.p11[c] - t.p01[c]);
        acc[c] += w * (a + t.wy * (b - a));
    }
#endif
}

// Four pixels (or eight, on the AVX2 path) as planes of their channels, in order, and back.
template <class V> struct PixelPlanes { V r, g, b, a; };
#if defined(CUTOVA_IMAGE_LANES_X86)
inline PixelPlanes<Lanes4> loadPlanes4(const float* p) {
    __m128 r = _mm_loadu_ps(p), g = _mm_loadu_ps(p + 4), b = _mm_loadu_ps(p + 8), a = _mm_loadu_ps(p + 12);
    _MM_TRANSPOSE4_PS(r, g, b, a);
    return {r, g, b, a};
}
inline void storePlanes4(const PixelPlanes<Lanes4>& q, float* p) {
    __m128 r = q.r, g = q.g, b = q.b, a = q.a;
    _MM_TRANSPOSE4_PS(r, g, b, a);
    _mm_storeu_ps(p, r);
    _mm_storeu_ps(p + 4, g);
    _mm_storeu_ps(p + 8, b);
    _mm_storeu_ps(p + 12, a);
}
__attribute__((target("avx2"))) inline PixelPlanes<Lanes8> loadPlanes8(const float* p) {
    const PixelPlanes<Lanes4> lo = loadPlanes4(p), hi = loadPlanes4(p + 16);
    return {_mm256_set_m128(hi.r, lo.r), _mm256_set_m128(hi.g, lo.g), _mm256_set_m128(hi.b, lo.b),
            _mm256_set_m128(hi.a, lo.a)};
}
__attribute__((target("avx2"))) inline void storePlanes8(const PixelPlanes<Lanes8>& q, float* p) {
    storePlanes4({_mm256_castps256_ps128(q.r), _mm256_castps256_ps128(q.g), _mm256_castps256_ps128(q.b),
                  _mm256_castps256_ps128(q.a)},
                 p);
    storePlanes4({_mm256_extractf128_ps(q.r, 1), _mm256_extractf128_ps(q.g, 1), _mm256_extractf128_ps(q.b, 1),
                  _mm256_extractf128_ps(q.a, 1)},
                 p + 16);
}
#endif

// v − ⌊v⌋ in place, lane by lane, for |v| < 2³¹ (the same result at every width). In place, so
// that no eight-float vector is passed to a function built without AVX.
template <ColorValue V> inline void keepFraction(V& v) {
    if constexpr (std::same_as<V, float>) {
        const float t = float(int32_t(v));
        v -= t > v ? t - 1.0f : t;
    } else {
        const V t = __builtin_convertvector(__builtin_convertvector(v, IntLanes<V>), V);
        v -= t > v ? t - 1.0f : t;
    }
}

// Per-thread scratch buffers of at least `floats` floats, one per `use` (0 to 2) so that a step
// may hold several at once; each grows only when a larger block comes.
inline float* stylizeScratch(int use, size_t floats) {
    thread_local std::vector<float> buffers[3];
    std::vector<float>& b = buffers[use];
    if (b.size() < floats) b.resize(floats);
    return b.data();
}

inline Lanes4 loadLanes4(const float* p) {
    Lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}


inline std::optional<Image> blurred(const Image& image, double radius) {
    return applyFilter(QStringLiteral("CIGaussianBlur"),
                       {{FilterKey::image, image}, {FilterKey::radius, radius}});
}

inline const auto bounded = [](const PixelRect& r, int pad) { return r.outset(pad); };

} // namespace stylize

} // namespace cutova
