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

// `count` (up to `max`) pixels of a span from `first` on, with zeros beyond the texture, into
// `tail`; the whole groups of a span are read where they lie instead.
inline const uchar* groupBytes(const SpanSource& s, int first, int max, uchar* tail) {
    if (first + max <= s.inside) return s.pixels + 4 * first;
    std::memset(tail, 0, size_t(4 * max));
    const int inside = std::max(0, s.inside - first);
    if (inside > 0) std::memcpy(tail, s.pixels + 4 * first, size_t(4 * inside));
    return tail;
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
inline bool anyLane(VI m) {
    return _mm_movemask_ps(__m128(m)) != 0;
}

// `n` pixels from (x, y), transparent outside the texture. A pixel's four bytes are one
// little-endian word, red lowest: each plane is a shift and a mask away.
void loadPlanes(const ComputeTexture* t, int x, int y, int n, Planes& out) {
    const SpanSource s = spanSource(t, x, y, n);
    const __m128i mask = _mm_set1_epi32(0xff);
    const __m128 scale = _mm_set1_ps(1.0f / 255.0f);
    alignas(16) uchar tail[4 * kLanes];
    for (int g = 0; g < (n + kLanes - 1) / kLanes; ++g) {
        const __m128i v =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(groupBytes(s, kLanes * g, kLanes, tail)));
        out.c[0][g] = V(_mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(v, mask)), scale));
        out.c[1][g] = V(_mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 8), mask)), scale));
        out.c[2][g] = V(_mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 16), mask)), scale));
        out.c[3][g] = V(_mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(v, 24)), scale));
    }
}

// Rounded and limited as compositeNormalSpan does, then packed back into words.
void storePlanes(const Planes& in, int n, uint8_t* packed) {
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), scale = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    const auto byte = [&](V p) {
        return _mm_cvttps_epi32(
            _mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(__m128(p), zero), one), scale), half));
    };
    for (int g = 0; g < (n + kLanes - 1) / kLanes; ++g) {
        const __m128i words = _mm_or_si128(
            _mm_or_si128(byte(in.c[0][g]), _mm_slli_epi32(byte(in.c[1][g]), 8)),
            _mm_or_si128(_mm_slli_epi32(byte(in.c[2][g]), 16), _mm_slli_epi32(byte(in.c[3][g]), 24)));
        const int first = kLanes * g, count = std::min(kLanes, n - first);
        if (count == kLanes) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + 4 * first), words);
        } else {
            alignas(16) uint8_t tail[4 * kLanes];
            _mm_store_si128(reinterpret_cast<__m128i*>(tail), words);
            std::memcpy(packed + 4 * first, tail, size_t(4 * count));
        }
    }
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
inline bool anyLane(VI m) {
    return _mm256_movemask_ps(__m256(m)) != 0;
}

void loadPlanes(const ComputeTexture* t, int x, int y, int n, Planes& out) {
    const SpanSource s = spanSource(t, x, y, n);
    const __m256i mask = _mm256_set1_epi32(0xff);
    const __m256 scale = _mm256_set1_ps(1.0f / 255.0f);
    alignas(32) uchar tail[4 * kLanes];
    for (int g = 0; g < (n + kLanes - 1) / kLanes; ++g) {
        const __m256i v =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(groupBytes(s, kLanes * g, kLanes, tail)));
        out.c[0][g] = V(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v, mask)), scale));
        out.c[1][g] =
            V(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), mask)), scale));
        out.c[2][g] =
            V(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), mask)), scale));
        out.c[3][g] = V(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(v, 24)), scale));
    }
}

void storePlanes(const Planes& in, int n, uint8_t* packed) {
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps(), scale = _mm256_set1_ps(255.0f),
                 half = _mm256_set1_ps(0.5f);
    const auto byte = [&](V p) {
        return _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(__m256(p), zero), one), scale), half));
    };
    for (int g = 0; g < (n + kLanes - 1) / kLanes; ++g) {
        const __m256i words =
            _mm256_or_si256(_mm256_or_si256(byte(in.c[0][g]), _mm256_slli_epi32(byte(in.c[1][g]), 8)),
                            _mm256_or_si256(_mm256_slli_epi32(byte(in.c[2][g]), 16),
                                            _mm256_slli_epi32(byte(in.c[3][g]), 24)));
        const int first = kLanes * g, count = std::min(kLanes, n - first);
        if (count == kLanes) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(packed + 4 * first), words);
        } else {
            alignas(32) uint8_t tail[4 * kLanes];
            _mm256_store_si256(reinterpret_cast<__m256i*>(tail), words);
            std::memcpy(packed + 4 * first, tail, size_t(4 * count));
        }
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
#if defined(CUTOVA_HAVE_AVX2_PLANES)
    // Eight pixels a vector: the normal formula too costs less on planes than a pixel at a time.
    if (widePlanes().load(std::memory_order_relaxed))
        return soa8::compositeMixed(args, configs, count, x0, y0, x1, y1, packed);
#endif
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
