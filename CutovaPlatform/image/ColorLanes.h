// Colour formulas written once for one pixel or a vector of pixels. A formula is a generic callable
// f(V* c) over c[0..2] = red, green, blue of type V: float (one pixel), Lanes4 (four pixels) or
// Lanes8 (eight); it may use + − × ÷, comparisons with `?:` and the helpers below, which give
// each lane exactly what the scalar form gives, so every width draws the same picture bit for bit.
// straightColorRow runs such a formula over a row of premultiplied pixels: eight pixels a step
// with AVX2 where the processor has it, four with SSE2, then one at a time; pixelPlanesRow does
// the same for a step that sees all four premultiplied channels. Internal to the image layer.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CUTOVA_IMAGE_LANES_X86 1
#endif

// Vectors wider than the baseline pass differently between functions built for different
// processors; every function here is inlined into its caller, so no such call exists.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace cutova {

using Lanes4 = float __attribute__((vector_size(16)));
using Lanes8 = float __attribute__((vector_size(32)));

template <class V>
concept FloatLanes = std::same_as<V, Lanes4> || std::same_as<V, Lanes8>;
template <class V>
concept ColorValue = std::same_as<V, float> || FloatLanes<V>;

using Ints4 = int32_t __attribute__((vector_size(16)));
using Ints8 = int32_t __attribute__((vector_size(32)));
// The integer vector of a float vector's shape.
template <FloatLanes V> using IntLanes = std::conditional_t<std::same_as<V, Lanes4>, Ints4, Ints8>;

template <ColorValue V> constexpr int laneCount() {
    return int(sizeof(V) / sizeof(float));
}

// `v` in every lane.
template <ColorValue V> inline V lanes(float v) {
    if constexpr (std::same_as<V, float>)
        return v;
    else
        return V{} + v;
}

// std::max and std::min, lane by lane (the same result for NaN).
template <ColorValue V> inline V maxOf(V a, V b) {
    return a < b ? b : a;
}
template <ColorValue V> inline V minOf(V a, V b) {
    return b < a ? b : a;
}

inline float clamp01(float v) {
    return v < 0.0f ? 0.0f : (1.0f < v ? 1.0f : v);
}
// std::clamp(v, 0, 1) lane by lane.
template <FloatLanes V> inline V clamp01(V v) {
    const V zero{}, one = lanes<V>(1.0f);
    return v < zero ? zero : (one < v ? one : v);
}

template <ColorValue V> inline V luma(const V* c) {
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// std::round for 0 ≤ v < 2³¹ (halves away from zero); any other value comes back as it is.
template <ColorValue V> inline V roundNonNegative(V v) {
    if constexpr (std::same_as<V, float>) {
        if (!(v >= 0.0f && v < 2147483648.0f)) return v;
        const float t = float(int32_t(v));
        return v - t >= 0.5f ? t + 1.0f : t;
    } else {
        using Ints = IntLanes<V>;
        const auto inRange = v >= 0.0f && v < 2147483648.0f;
        const V t = __builtin_convertvector(__builtin_convertvector(inRange ? v : V{}, Ints), V);
        return inRange ? (v - t >= 0.5f ? t + 1.0f : t) : v;
    }
}

// A curve over 0…1 as 256 segments, each the pair of its end values: segment i runs from
// sample i to sample i + 1 of 257 even samples.
struct CurveSegments {
    float ends[512];
    explicit CurveSegments(const float* samples257) {
        for (int i = 0; i < 256; ++i) {
            ends[2 * i] = samples257[i];
            ends[2 * i + 1] = samples257[i + 1];
        }
    }
};

#if defined(CUTOVA_IMAGE_LANES_X86)
// The end values of segment index[j] in lane j: one 64-bit gather per four lanes. Eight-float
// vectors only occur on the AVX2 path, which inlines this.
__attribute__((target("avx2"))) inline void gatherSegments(const float* ends, Ints8 index, Lanes8& lo,
                                                           Lanes8& hi) {
    const double* pairs = reinterpret_cast<const double*>(ends);
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256 g0 = _mm256_castpd_ps(
        _mm256_mask_i32gather_pd(_mm256_setzero_pd(), pairs, _mm256_castsi256_si128(__m256i(index)), all, 8));
    const __m256 g1 = _mm256_castpd_ps(_mm256_mask_i32gather_pd(
        _mm256_setzero_pd(), pairs, _mm256_extracti128_si256(__m256i(index), 1), all, 8));
    // Lanes 0 1 4 5 | 2 3 6 7, put back in order.
    const __m256 l = _mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 h = _mm256_shuffle_ps(g0, g1, _MM_SHUFFLE(3, 1, 3, 1));
    lo = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l), _MM_SHUFFLE(3, 1, 2, 0)));
    hi = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(h), _MM_SHUFFLE(3, 1, 2, 0)));
}
#endif

// A curve's input limited to 0…1; NaN reads as 0.
template <ColorValue V> inline V curveInput(V x) {
    return x > lanes<V>(0.0f) ? (x < lanes<V>(1.0f) ? x : lanes<V>(1.0f)) : lanes<V>(0.0f);
}

// The curve read with linear interpolation between its samples; a value outside 0…1 (or NaN)
// reads the nearer end (NaN the start).
template <ColorValue V> inline V readCurve(const CurveSegments& curve, V x) {
    const V p = curveInput(x) * 256.0f;
    const float* ends = curve.ends;
    if constexpr (std::same_as<V, float>) {
        const int i = p < 255.0f ? int(p) : 255;
        const float w = p - float(i);
        return ends[2 * i] + w * (ends[2 * i + 1] - ends[2 * i]);
    } else {
        using Ints = IntLanes<V>;
        Ints i = __builtin_convertvector(p, Ints);
        i = i < 255 ? i : 255;
        const V w = p - __builtin_convertvector(i, V);
        V lo, hi;
#if defined(CUTOVA_IMAGE_LANES_X86)
        if constexpr (std::same_as<V, Lanes8>) {
            gatherSegments(ends, i, lo, hi);
            return lo + w * (hi - lo);
        }
#endif
        for (int j = 0; j < laneCount<V>(); ++j) {
            lo[j] = ends[2 * i[j]];
            hi[j] = ends[2 * i[j] + 1];
        }
        return lo + w * (hi - lo);
    }
}

// Whether the eight-pixel path may run: the processor has AVX2 and FMA (the cube lookup blends
// with fused multiply-adds) and tests have not turned it off.
bool wideColorLanes();
// Tests: false keeps every row on the four-pixel and one-pixel paths.
void setWideColorLanesAllowed(bool allowed);

namespace detail {

// One vector of pixels as planes: f on the straight colour of the lanes with some alpha, then
// limited to 0…1 and premultiplied again; lanes without alpha keep their values. `opaque` says
// every lane's alpha is 1, the usual case, where dividing and multiplying by it change nothing.
template <ColorValue V, class F> inline void straightLanes(V& r, V& g, V& b, V a, const F& f, bool opaque) {
    if (opaque) {
        V c[3] = {r, g, b};
        f(c);
        r = clamp01(c[0]);
        g = clamp01(c[1]);
        b = clamp01(c[2]);
        return;
    }
    const auto some = a > lanes<V>(0.0f);
    const V k = some ? 1.0f / a : lanes<V>(0.0f);
    V c[3] = {r * k, g * k, b * k};
    f(c);
    r = some ? clamp01(c[0]) * a : r;
    g = some ? clamp01(c[1]) * a : g;
    b = some ? clamp01(c[2]) * a : b;
}

#if defined(CUTOVA_IMAGE_LANES_X86)
template <class P>
__attribute__((target("avx2"), flatten)) int pixelPlanesRowAvx2(float* p, int n, const P& planes) {
    int i = 0;
    for (; i + 8 <= n; i += 8, p += 32) {
        // Pixels 0|1, 2|3, 4|5, 6|7 to planes whose lanes hold pixels 0 2 4 6 | 1 3 5 7.
        const __m256 q0 = _mm256_loadu_ps(p), q1 = _mm256_loadu_ps(p + 8), q2 = _mm256_loadu_ps(p + 16),
                     q3 = _mm256_loadu_ps(p + 24);
        const __m256 t0 = _mm256_unpacklo_ps(q0, q1), t1 = _mm256_unpackhi_ps(q0, q1);
        const __m256 t2 = _mm256_unpacklo_ps(q2, q3), t3 = _mm256_unpackhi_ps(q2, q3);
        Lanes8 r = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        Lanes8 g = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        Lanes8 b = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        Lanes8 a = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        planes(r, g, b, a, _mm256_movemask_ps(_mm256_cmp_ps(a, _mm256_set1_ps(1.0f), _CMP_EQ_OQ)) == 0xff);
        const __m256 rgLo = _mm256_unpacklo_ps(__m256(r), __m256(g)),
                     rgHi = _mm256_unpackhi_ps(__m256(r), __m256(g));
        const __m256 baLo = _mm256_unpacklo_ps(__m256(b), __m256(a)),
                     baHi = _mm256_unpackhi_ps(__m256(b), __m256(a));
        _mm256_storeu_ps(p, _mm256_shuffle_ps(rgLo, baLo, _MM_SHUFFLE(1, 0, 1, 0)));
        _mm256_storeu_ps(p + 8, _mm256_shuffle_ps(rgLo, baLo, _MM_SHUFFLE(3, 2, 3, 2)));
        _mm256_storeu_ps(p + 16, _mm256_shuffle_ps(rgHi, baHi, _MM_SHUFFLE(1, 0, 1, 0)));
        _mm256_storeu_ps(p + 24, _mm256_shuffle_ps(rgHi, baHi, _MM_SHUFFLE(3, 2, 3, 2)));
    }
    return i;
}
#endif

} // namespace detail

// planes(V& r, V& g, V& b, V& a, bool opaque) over `count` premultiplied RGBA pixels in place,
// as vectors of each channel (any order of pixels in the lanes); `opaque` says every lane's
// alpha is 1. The same formula must give each pixel the same result at every width.
template <class P> void pixelPlanesRow(float* p, int count, const P& planes) {
    int i = 0;
#if defined(CUTOVA_IMAGE_LANES_X86)
    if (wideColorLanes()) {
        i = detail::pixelPlanesRowAvx2(p, count, planes);
        p += 4 * i;
    }
#endif
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4, p += 16) {
        __m128 r = _mm_loadu_ps(p), g = _mm_loadu_ps(p + 4), b = _mm_loadu_ps(p + 8),
               a = _mm_loadu_ps(p + 12);
        _MM_TRANSPOSE4_PS(r, g, b, a);
        const bool opaque = _mm_movemask_ps(_mm_cmpeq_ps(a, _mm_set1_ps(1.0f))) == 0xf;
        Lanes4 lr = r, lg = g, lb = b, la = a;
        planes(lr, lg, lb, la, opaque);
        r = lr;
        g = lg;
        b = lb;
        a = la;
        _MM_TRANSPOSE4_PS(r, g, b, a);
        _mm_storeu_ps(p, r);
        _mm_storeu_ps(p + 4, g);
        _mm_storeu_ps(p + 8, b);
        _mm_storeu_ps(p + 12, a);
    }
#endif
    for (; i < count; ++i, p += 4)
        planes(p[0], p[1], p[2], p[3], p[3] == 1.0f);
}

// f (a formula as above) on the straight colour of `count` premultiplied RGBA pixels, in place:
// each result is limited to 0…1 and premultiplied again; pixels without alpha stay as they are.
template <class F> void straightColorRow(float* p, int count, const F& f) {
    pixelPlanesRow(p, count, [&f](auto& r, auto& g, auto& b, auto& a, bool opaque) {
        detail::straightLanes(r, g, b, a, f, opaque);
    });
}

} // namespace cutova

#pragma GCC diagnostic pop
