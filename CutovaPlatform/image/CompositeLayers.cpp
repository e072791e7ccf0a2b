#include "image/CompositeLayers.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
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

constexpr int kPrefetchSpans = 4;

SpanSource spanSource(const ComputeTexture* t, int x, int y, int n) {
    if (!t || y < 0 || y >= t->height() || x >= t->width()) return {};
    const uchar* pixels = t->row(y) + 4 * x;
    // Six pictures are read side by side, more streams than the hardware prefetchers follow far
    // enough ahead: ask for every line of the span kPrefetchSpans spans on along the row.
    if (x + (kPrefetchSpans + 1) * n <= t->width())
        for (int b = 0; b < 4 * n; b += 64)
            _mm_prefetch(reinterpret_cast<const char*>(pixels + 4 * kPrefetchSpans * n + b), _MM_HINT_T0);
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

// Mixed modes, several pixels per vector: each span is split into planes of red, green, blue
// and alpha so that every blend formula runs on whole vectors (CompositeLayerPlanes.inc), four
// pixels at a time with SSE2 and eight with AVX2 where the processor has it.

// Pixels [first, first + 4) of a span as four planes (red, green, blue, alpha), transparent
// beyond the texture.
inline void loadGroup(const SpanSource& s, int first, __m128 out[4]) {
    const __m128 scale = _mm_set1_ps(1.0f / 255.0f);
    const __m128i zero = _mm_setzero_si128();
    __m128i bytes;
    if (first + 4 <= s.inside) {
        bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.pixels + 4 * first));
    } else {
        alignas(16) uchar tail[16] = {};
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
    out[0] = p0, out[1] = p1, out[2] = p2, out[3] = p3;
}

// Four planes back to `count` (1 to 4) packed pixels from `first`, rounded and limited as
// compositeNormalSpan does.
inline void storeGroup(__m128 p0, __m128 p1, __m128 p2, __m128 p3, int first, int count, uint8_t* packed) {
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), scale = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    __m128i q[4];
    const __m128 px[4] = {p0, p1, p2, p3};
    for (int i = 0; i < 4; ++i)
        q[i] =
            _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(px[i], zero), one), scale), half));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
    if (count == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + 4 * first), bytes);
    } else {
        alignas(16) uint8_t tail[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(tail), bytes);
        std::memcpy(packed + 4 * first, tail, size_t(4 * count));
    }
}

namespace soa {

constexpr int kLanes = 4;
constexpr int kGroups = kSpan / kLanes;
typedef float V __attribute__((vector_size(16)));
typedef int32_t VI __attribute__((vector_size(16)));

struct Planes {
    V c[4][kGroups]; // red, green, blue, alpha; kLanes pixels per vector
};

inline V splat(float f) {
    return V{f, f, f, f};
}
inline V vsqrt(V a) {
    return V(_mm_sqrt_ps(__m128(a)));
}

// `n` pixels from (x, y), transparent outside the texture.
void loadPlanes(const ComputeTexture* t, int x, int y, int n, Planes& out) {
    const SpanSource s = spanSource(t, x, y, n);
    for (int g = 0; g < (n + kLanes - 1) / kLanes; ++g) {
        __m128 p[4];
        loadGroup(s, kLanes * g, p);
        for (int k = 0; k < 4; ++k)
            out.c[k][g] = V(p[k]);
    }
}

void storePlanes(const Planes& in, int n, uint8_t* packed) {
    for (int g = 0; g < (n + kLanes - 1) / kLanes; ++g)
        storeGroup(__m128(in.c[0][g]), __m128(in.c[1][g]), __m128(in.c[2][g]), __m128(in.c[3][g]), kLanes * g,
                   std::min(kLanes, n - kLanes * g), packed);
}

#include "image/CompositeLayerPlanes.inc"

} // namespace soa

#if defined(__x86_64__) && defined(__GNUC__)
#define CUTOVA_HAVE_AVX2_PLANES 1
#pragma GCC push_options
#pragma GCC target("avx2")
// The same body eight pixels a vector. No fused multiply-add: every lane computes exactly what
// the four-pixel body computes.
namespace soa8 {

constexpr int kLanes = 8;
constexpr int kGroups = kSpan / kLanes;
typedef float V __attribute__((vector_size(32)));
typedef int32_t VI __attribute__((vector_size(32)));

struct Planes {
    V c[4][kGroups];
};

inline V splat(float f) {
    return V{f, f, f, f, f, f, f, f};
}
inline V vsqrt(V a) {
    return V(_mm256_sqrt_ps(__m256(a)));
}

void loadPlanes(const ComputeTexture* t, int x, int y, int n, Planes& out) {
    const SpanSource s = spanSource(t, x, y, n);
    for (int g = 0; g < (n + kLanes - 1) / kLanes; ++g) {
        __m128 lo[4], hi[4];
        loadGroup(s, kLanes * g, lo);
        loadGroup(s, kLanes * g + 4, hi);
        for (int k = 0; k < 4; ++k)
            out.c[k][g] = V(_mm256_set_m128(hi[k], lo[k]));
    }
}

void storePlanes(const Planes& in, int n, uint8_t* packed) {
    for (int g = 0; g < (n + kLanes - 1) / kLanes; ++g) {
        const int first = kLanes * g;
        __m128 lo[4], hi[4];
        for (int k = 0; k < 4; ++k) {
            lo[k] = _mm256_castps256_ps128(__m256(in.c[k][g]));
            hi[k] = _mm256_extractf128_ps(__m256(in.c[k][g]), 1);
        }
        storeGroup(lo[0], lo[1], lo[2], lo[3], first, std::min(4, n - first), packed);
        if (n - first > 4)
            storeGroup(hi[0], hi[1], hi[2], hi[3], first + 4, std::min(4, n - first - 4), packed);
    }
}

#include "image/CompositeLayerPlanes.inc"

} // namespace soa8
#pragma GCC pop_options
#endif

// Whether the mixed-mode body runs eight pixels a vector; on by default where the processor
// has AVX2, and switchable so that tests can hold both widths to the same bytes.
std::atomic<bool>& widePlanes() {
#if defined(CUTOVA_HAVE_AVX2_PLANES)
    static std::atomic<bool> on{__builtin_cpu_supports("avx2") != 0};
#else
    static std::atomic<bool> on{false};
#endif
    return on;
}
#endif

} // namespace

bool setCompositeLayersWideVectors(bool on) {
#if defined(CUTOVA_HAVE_AVX2_PLANES)
    const bool available = __builtin_cpu_supports("avx2") != 0;
    widePlanes().store(on && available);
    return available;
#else
    (void)on;
    return false;
#endif
}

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
#if defined(CUTOVA_HAVE_AVX2_PLANES)
    if (widePlanes().load(std::memory_order_relaxed))
        return soa8::compositeMixed(args, configs, count, x0, y0, x1, y1, packed);
#endif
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
