// Colour formulas written once for one pixel or a vector of pixels. A formula is a generic callable
// f(V* c) over c[0..2] = red, green, blue of type V: float (one pixel), Lanes4 (four pixels) or
// Lanes8 (eight); it may use + − × ÷, comparisons with `?:` and the helpers below, which give
// each lane exactly what the scalar form gives, so every width draws the same picture bit for bit.
// straightColorRow runs such a formula over a row of premultiplied pixels: eight pixels a step
// with AVX2 where the processor has it, four with SSE2, then one at a time; pixelPlanesRow does
// the same for a step that sees all four premultiplied channels. Internal to the image layer.
#pragma once

#include <bit>
#include <cmath>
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

// std::max and std::min, lane by lane (the same result for NaN). On x86 each is the one
// instruction that computes exactly this: maxps(b, a) is b > a ? b : a, minps(b, a) b < a ? b : a.
template <ColorValue V> inline V maxOf(V a, V b) {
    return a < b ? b : a;
}
template <ColorValue V> inline V minOf(V a, V b) {
    return b < a ? b : a;
}
#if defined(CUTOVA_IMAGE_LANES_X86) && defined(__SSE2__)
template <> inline Lanes4 maxOf(Lanes4 a, Lanes4 b) {
    return _mm_max_ps(b, a);
}
template <> inline Lanes4 minOf(Lanes4 a, Lanes4 b) {
    return _mm_min_ps(b, a);
}
#endif
#if defined(CUTOVA_IMAGE_LANES_X86)
// Eight-float vectors only occur on the AVX2 path, which inlines these.
template <> __attribute__((target("avx2"))) inline Lanes8 maxOf(Lanes8 a, Lanes8 b) {
    return _mm256_max_ps(b, a);
}
template <> __attribute__((target("avx2"))) inline Lanes8 minOf(Lanes8 a, Lanes8 b) {
    return _mm256_min_ps(b, a);
}
#endif

// std::sqrt, lane by lane: correctly rounded, so every width gives the scalar result.
template <ColorValue V> inline V sqrtLanes(V v) {
    if constexpr (std::same_as<V, float>) {
        return std::sqrt(v);
    } else {
        for (int k = 0; k < laneCount<V>(); ++k)
            v[k] = std::sqrt(v[k]);
        return v;
    }
}
#if defined(CUTOVA_IMAGE_LANES_X86) && defined(__SSE2__)
template <> inline Lanes4 sqrtLanes(Lanes4 v) {
    return _mm_sqrt_ps(v);
}
#endif
#if defined(CUTOVA_IMAGE_LANES_X86)
template <> __attribute__((target("avx2"))) inline Lanes8 sqrtLanes(Lanes8 v) {
    return _mm256_sqrt_ps(v);
}
#endif

// std::clamp(v, 0, 1), lane by lane; NaN stays NaN.
inline float clamp01(float v) {
    return maxOf(minOf(v, 1.0f), 0.0f);
}
template <FloatLanes V> inline V clamp01(V v) {
    return maxOf(minOf(v, lanes<V>(1.0f)), lanes<V>(0.0f));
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

// A curve's input limited to 0…1; NaN reads as 0.
template <ColorValue V> inline V curveInput(V x) {
    return minOf(maxOf(lanes<V>(0.0f), x), lanes<V>(1.0f));
}

namespace detail {
// The bits of each lane as a whole number, and back.
template <ColorValue V> inline auto floatBits(V v) {
    if constexpr (std::same_as<V, float>)
        return std::bit_cast<int32_t>(v);
    else
        return (IntLanes<V>)v;
}
template <ColorValue V, class I> inline V bitsFloat(I i) {
    if constexpr (std::same_as<V, float>)
        return std::bit_cast<float>(i);
    else
        return (V)i;
}

#if defined(CUTOVA_IMAGE_LANES_X86)
// table[index[j] mod 8] in lane j for a table of 8 values: one in-register permute.
__attribute__((target("avx2"))) inline Lanes8 lookUp8(const float* table, Ints8 index) {
    return _mm256_permutevar8x32_ps(_mm256_loadu_ps(table), __m256i(index));
}
#endif
} // namespace detail

// x^e for 0 ≤ x ≤ 1 and a fixed e > 0, within 1e-6 of the exact power and without a logarithm:
// with x = m · 2^−i, 1 ≤ m < 2, x^e = 2^(−e·i) · m^e. The first is the product of two values read
// from tables of 8 (i = 8a + b: 2^(−8e·a) · 2^(−e·b)), the second a polynomial in m − 1 through
// m^e at six points (both ends among them). Below 2^−63 it gives 0. Inputs outside 0…1 (NaN
// too) are the caller's to keep out: curveInput does.
class UnitPower {
  public:
    explicit UnitPower(double e) {
        for (int i = 0; i < 8; ++i) {
            high_[i] = float(std::exp2(-8 * e * i));
            low_[i] = float(std::exp2(-e * i));
        }
        // The interpolating polynomial through t = (1 − cos(πj/5)) / 2, j = 0…5, solved in double.
        constexpr int n = 6;
        double a[n][n + 1];
        for (int j = 0; j < n; ++j) {
            const double t = 0.5 - 0.5 * std::cos(3.14159265358979324 * j / (n - 1));
            for (int k = 0; k < n; ++k)
                a[j][k] = std::pow(t, k);
            a[j][n] = std::pow(1 + t, e);
        }
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r)
                if (r != c) {
                    const double f = a[r][c] / a[c][c];
                    for (int k = c; k <= n; ++k)
                        a[r][k] -= f * a[c][k];
                }
        for (int k = 0; k < n; ++k)
            c_[k] = float(a[k][n] / a[k][k]);
    }

    template <ColorValue V> V operator()(V x) const {
        const auto bits = detail::floatBits(x);
        const auto i = 127 - (bits >> 23);
        const V t = detail::bitsFloat<V>((bits & 0x7fffff) | 0x3f800000) - 1.0f;
        const V m = c_[0] + t * (c_[1] + t * (c_[2] + t * (c_[3] + t * (c_[4] + t * c_[5]))));
        if constexpr (std::same_as<V, float>) {
            return i < 64 ? high_[i >> 3] * low_[i & 7] * m : 0.0f;
        } else {
            V high{}, low{};
#if defined(CUTOVA_IMAGE_LANES_X86)
            if constexpr (std::same_as<V, Lanes8>) {
                high = detail::lookUp8(high_, i >> 3);
                low = detail::lookUp8(low_, i);
            } else
#endif
            {
                for (int j = 0; j < laneCount<V>(); ++j) {
                    high[j] = high_[(i[j] >> 3) & 7];
                    low[j] = low_[i[j] & 7];
                }
            }
            return i < 64 ? high * low * m : V{};
        }
    }

  private:
    alignas(32) float high_[8];
    alignas(32) float low_[8];
    float c_[6];
};

// Whether the eight-pixel path may run: the processor has AVX2 and FMA (the cube lookup blends
// with fused multiply-adds) and tests have not turned it off.
bool wideColorLanes();
// Tests: false keeps every row on the four-pixel and one-pixel paths.
void setWideColorLanesAllowed(bool allowed);

namespace detail {

// One vector of pixels as planes: f on the straight colour of the lanes with some alpha, then
// limited to 0…1 (unless `Limited` is false) and premultiplied again; lanes without alpha keep
// their values. `opaque` says every lane's alpha is 1, the usual case, where dividing and
// multiplying by it change nothing.
template <bool Limited = true, ColorValue V, class F>
inline void straightLanes(V& r, V& g, V& b, V a, const F& f, bool opaque) {
    const auto limit = [](V v) {
        if constexpr (Limited)
            return clamp01(v);
        else
            return v;
    };
    if (opaque) {
        V c[3] = {r, g, b};
        f(c);
        r = limit(c[0]);
        g = limit(c[1]);
        b = limit(c[2]);
        return;
    }
    const auto some = a > lanes<V>(0.0f);
    const V k = some ? 1.0f / a : lanes<V>(0.0f);
    V c[3] = {r * k, g * k, b * k};
    f(c);
    r = some ? limit(c[0]) * a : r;
    g = some ? limit(c[1]) * a : g;
    b = some ? limit(c[2]) * a : b;
}

#if defined(CUTOVA_IMAGE_LANES_X86)
template <class P>
__attribute__((target("avx2"), flatten)) int pixelPlanesRowAvx2(const float* s, float* p, int n,
                                                                const P& planes) {
    int i = 0;
    for (; i + 8 <= n; i += 8, s += 32, p += 32) {
        // Pixels 0|1, 2|3, 4|5, 6|7 to planes whose lanes hold pixels 0 2 4 6 | 1 3 5 7.
        const __m256 q0 = _mm256_loadu_ps(s), q1 = _mm256_loadu_ps(s + 8), q2 = _mm256_loadu_ps(s + 16),
                     q3 = _mm256_loadu_ps(s + 24);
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

// planes(V& r, V& g, V& b, V& a, bool opaque) over `count` premultiplied RGBA pixels read from
// `source` and written to `p` (which may be `source`: in place), as vectors of each channel (any
// order of pixels in the lanes); `opaque` says every lane's alpha is 1. The same formula must give
// each pixel the same result at every width.
template <class P> void pixelPlanesRow(const float* source, float* p, int count, const P& planes) {
    int i = 0;
#if defined(CUTOVA_IMAGE_LANES_X86)
    if (wideColorLanes()) {
        i = detail::pixelPlanesRowAvx2(source, p, count, planes);
        source += 4 * i;
        p += 4 * i;
    }
#endif
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4, source += 16, p += 16) {
        __m128 r = _mm_loadu_ps(source), g = _mm_loadu_ps(source + 4), b = _mm_loadu_ps(source + 8),
               a = _mm_loadu_ps(source + 12);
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
    for (; i < count; ++i, source += 4, p += 4) {
        if (p != source) std::memcpy(p, source, 16);
        planes(p[0], p[1], p[2], p[3], p[3] == 1.0f);
    }
}
template <class P> void pixelPlanesRow(float* p, int count, const P& planes) {
    pixelPlanesRow(p, p, count, planes);
}

// f (a formula as above) on the straight colour of `count` premultiplied RGBA pixels read from
// `source` and written to `p` (or in place): each result is limited to 0…1 (unless `Limited` is
// false) and premultiplied again; pixels without alpha stay as they are.
template <bool Limited = true, class F>
void straightColorRow(const float* source, float* p, int count, const F& f) {
    pixelPlanesRow(source, p, count, [&f](auto& r, auto& g, auto& b, auto& a, bool opaque) {
        detail::straightLanes<Limited>(r, g, b, a, f, opaque);
    });
}

} // namespace cutova

#pragma GCC diagnostic pop
