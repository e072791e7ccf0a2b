#include "image/RippleRing.h"

#include "image/ColorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace cutova {

namespace {

// Pixels worked out together: their geometry first, in lanes, then their samples one by one.
constexpr int kRingChunk = 64;

// Which copy a pixel is, if any.
constexpr int32_t kOnRing = 0, kInsideRing = 1, kOutsideRing = 2;

struct RingChunk {
    alignas(32) float dx[kRingChunk]; // distance from the centre along the row
    alignas(32) int32_t wholeX[kRingChunk], wholeY[kRingChunk]; // whole pixels the sample moves, rounded down
    alignas(32) float partX[kRingChunk], partY[kRingChunk];     // and the rest, 0 ≤ part < 1
    alignas(32) float mix[kRingChunk];                      // 0 on the outer edge, 1 on the inner
    alignas(32) int32_t side[kRingChunk];
};

// What every pixel of a row shares.
struct RingRowGeometry {
    float dy, dy2, front, inner, perWidth, scale16;
};

// `v` split into a whole number rounded down and the rest. The callers' values lie well within
// ±2²⁴, where both parts are exact.
template <ColorValue V> inline void ringSplitWhole(V v, auto& whole, V& part) {
    if constexpr (std::same_as<V, float>) {
        const int32_t t = int32_t(v);
        whole = t - int32_t(v < float(t));
        part = v - float(whole);
    } else {
        using I = IntLanes<V>;
        const I t = __builtin_convertvector(v, I);
        whole = t + (I)(v < __builtin_convertvector(t, V)); // a true comparison is −1
        part = v - __builtin_convertvector(whole, V);
    }
}

// The geometry of chunk pixels [j, j + lanes): the same per pixel at every width, since each
// step is one correctly rounded operation.
template <ColorValue V> inline void ringLanes(const RingRowGeometry& g, RingChunk& c, int j) {
    constexpr size_t n = sizeof(V);
    V dx;
    std::memcpy(&dx, c.dx + j, n);
    const V dist = sqrtLanes(dx * dx + g.dy2);
    const V u = (g.front - dist) * g.perWidth;
    // sin(π·u) by Bhaskara's rational form (within 0.002), over the distance: the bend per
    // pixel of distance, so that the sample moves along the radius.
    const V q = u * (1.0f - u);
    const V bend = g.scale16 * q / ((5.0f - 4.0f * q) * maxOf(dist, lanes<V>(1.0f)));
    // Bounded so that the whole parts fit; a sample that far leaves the frames either way.
    const V limit = lanes<V>(1e6f);
    const V moveX = minOf(maxOf(dx * bend, -limit), limit), moveY = minOf(maxOf(g.dy * bend, -limit), limit);
    if constexpr (std::same_as<V, float>) {
        ringSplitWhole(moveX, c.wholeX[j], c.partX[j]);
        ringSplitWhole(moveY, c.wholeY[j], c.partY[j]);
        c.mix[j] = u;
        c.side[j] = dist <= g.inner ? kInsideRing : dist >= g.front ? kOutsideRing : kOnRing;
    } else {
        using I = IntLanes<V>;
        I wholeX, wholeY;
        V partX, partY;
        ringSplitWhole(moveX, wholeX, partX);
        ringSplitWhole(moveY, wholeY, partY);
        const I side = ((I)(dist <= g.inner) & kInsideRing) | ((I)(dist > g.inner && dist >= g.front) & kOutsideRing);
        std::memcpy(c.wholeX + j, &wholeX, n);
        std::memcpy(c.wholeY + j, &wholeY, n);
        std::memcpy(c.partX + j, &partX, n);
        std::memcpy(c.partY + j, &partY, n);
        std::memcpy(c.mix + j, &u, n);
        std::memcpy(c.side + j, &side, n);
    }
}

void ringGeometry(const RingRowGeometry& g, RingChunk& c, int count) {
    int j = 0;
#if defined(__SSE2__) || !defined(CUTOVA_IMAGE_LANES_X86)
    for (; j + 4 <= count; j += 4)
        ringLanes<Lanes4>(g, c, j);
#endif
    for (; j < count; ++j)
        ringLanes<float>(g, c, j);
}

#if defined(CUTOVA_IMAGE_LANES_X86)
__attribute__((target("avx2"), flatten)) void ringGeometryAvx2(const RingRowGeometry& g, RingChunk& c, int count) {
    int j = 0;
    for (; j + 8 <= count; j += 8)
        ringLanes<Lanes8>(g, c, j);
    for (; j < count; ++j)
        ringLanes<float>(g, c, j);
}
const bool kRingAvx2 = __builtin_cpu_supports("avx2");
#endif

// One tap of a frame, as four lanes.
inline Lanes4 ringTexel(const float* line, int column) {
    Lanes4 v;
    std::memcpy(&v, line + 4 * column, 16);
    return v;
}

// The tap and weight along one axis for a sample `whole` + `part` pixels from pixel `at` of
// `size`: clamped to the frame as if the sample point were clamped first.
inline void ringAxisTap(int at, int32_t whole, float part, int size, int& tap, float& weight) {
    const int p = at + whole;
    if (p < 0) {
        tap = 0, weight = 0;
    } else if (p >= size - 1) {
        tap = std::max(0, size - 2), weight = size >= 2 ? 1.0f : 0.0f;
    } else {
        tap = p, weight = part;
    }
}

// A pixel's four taps in each picture: the lower and upper rows, the left column and the one
// right of it, and the weights of the four.
struct RingTaps {
    const float *fromLo, *fromHi, *toLo, *toHi;
    int left, right;
    float w00, w10, w01, w11;
};

// Both pictures sampled, summed column by column and then across.
inline void ringSampleNarrow(const RingTaps& t, Lanes4& from, Lanes4& to) {
    const auto one = [&](const float* lo, const float* hi) {
        return (t.w00 * ringTexel(lo, t.left) + t.w01 * ringTexel(hi, t.left)) +
               (t.w10 * ringTexel(lo, t.right) + t.w11 * ringTexel(hi, t.right));
    };
    from = one(t.fromLo, t.fromHi);
    to = one(t.toLo, t.toHi);
}

#if defined(CUTOVA_IMAGE_LANES_X86)
// The same sums for one picture from one eight-lane load of both columns of each row (the right
// column is the one after the left, which a picture of two or more columns always has).
__attribute__((target("avx2"))) inline Lanes4 ringSampleWide(__m256 lower, __m256 upper, const float* lo,
                                                              const float* hi, int left) {
    const __m256 sum = _mm256_add_ps(_mm256_mul_ps(lower, _mm256_loadu_ps(lo + 4 * left)),
                                     _mm256_mul_ps(upper, _mm256_loadu_ps(hi + 4 * left)));
    return Lanes4(_mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1)));
}
__attribute__((target("avx2"))) inline void ringSampleWide(const RingTaps& t, Lanes4& from, Lanes4& to) {
    const __m256 lower = _mm256_set_m128(_mm_set1_ps(t.w10), _mm_set1_ps(t.w00));
    const __m256 upper = _mm256_set_m128(_mm_set1_ps(t.w11), _mm_set1_ps(t.w01));
    from = ringSampleWide(lower, upper, t.fromLo, t.fromHi, t.left);
    to = ringSampleWide(lower, upper, t.toLo, t.toHi, t.left);
}
#endif

// What the sampling of a chunk's pixels shares.
struct RingSampling {
    const RippleFrames& frames;
    const float* fromRow; // the pixels' own row of each picture
    const float* toRow;
    int frameRow; // that row, from the frames' bottom
    int column;   // the chunk's first pixel, from the frames' left
};

// The chunk's pixels from the geometry: copies, or both pictures sampled and mixed.
template <bool wide> inline void ringSamples(const RingSampling& r, const RingChunk& c, int count, float* d) {
    const RippleFrames& f = r.frames;
    for (int j = 0; j < count; ++j, d += 4) {
        const int column = r.column + j;
        if (c.side[j] != kOnRing) {
            std::memcpy(d, (c.side[j] == kInsideRing ? r.toRow : r.fromRow) + 4 * column, 16);
            continue;
        }
        int tx, ty;
        float wx, wy;
        ringAxisTap(column, c.wholeX[j], c.partX[j], f.width, tx, wx);
        ringAxisTap(r.frameRow, c.wholeY[j], c.partY[j], f.height, ty, wy);
        const int ty1 = std::min(ty + 1, f.height - 1);
        const RingTaps taps{f.from[ty], f.from[ty1], f.to[ty], f.to[ty1], tx, std::min(tx + 1, f.width - 1),
                            (1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
        Lanes4 a, b;
#if defined(CUTOVA_IMAGE_LANES_X86)
        if constexpr (wide)
            ringSampleWide(taps, a, b);
        else
#endif
            ringSampleNarrow(taps, a, b);
        const Lanes4 mixed = a + c.mix[j] * (b - a);
        std::memcpy(d, &mixed, 16);
    }
}

#if defined(CUTOVA_IMAGE_LANES_X86)
__attribute__((target("avx2"), flatten)) void ringSamplesAvx2(const RingSampling& r, const RingChunk& c, int count,
                                                               float* d) {
    ringSamples<true>(r, c, count, d);
}
#endif

} // namespace

void drawRippleRing(const RippleWave& wave, const RippleFrames& f, int x0, int y, int begin, int end, float* row) {
    RingRowGeometry g;
    g.dy = float(y + 0.5 - wave.cy);
    g.dy2 = g.dy * g.dy;
    g.front = float(wave.front);
    g.inner = float(wave.front - wave.width);
    g.perWidth = float(1 / wave.width);
    g.scale16 = float(16 * wave.scale);
    const int frameRow = y - f.y;
    const float* const fromRow = f.from[frameRow];
    const float* const toRow = f.to[frameRow];
    RingChunk c;
    for (int first = begin; first < end; first += kRingChunk) {
        const int count = std::min(kRingChunk, end - first);
        for (int j = 0; j < count; ++j)
            c.dx[j] = float(double(x0 + first + j) + 0.5 - wave.cx);
#if defined(CUTOVA_IMAGE_LANES_X86)
        if (kRingAvx2)
            ringGeometryAvx2(g, c, count);
        else
#endif
            ringGeometry(g, c, count);
        const RingSampling sampling{f, fromRow, toRow, frameRow, x0 + first - f.x};
#if defined(CUTOVA_IMAGE_LANES_X86)
        if (kRingAvx2 && f.width >= 2)
            ringSamplesAvx2(sampling, c, count, row + 4 * first);
        else
#endif
            ringSamples<false>(sampling, c, count, row + 4 * first);
    }
}

} // namespace cutova

#pragma GCC diagnostic pop
