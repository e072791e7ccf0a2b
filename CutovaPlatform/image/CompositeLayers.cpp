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

constexpr int kSpan = 64; // pixels converted at once; a thread group row is at most this wide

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
    return {t->row(y) + 4 * x, std::min(n, t->width() - x)};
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
