#include "image/CompositeLayers.h"

#include <algorithm>
#include <cstring>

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

    float dst[4 * kSpan], src[4 * kSpan];
    uint8_t packed[4 * kSpan];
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
