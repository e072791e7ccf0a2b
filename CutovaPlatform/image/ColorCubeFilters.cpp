// Colour cubes: "CIColorCube" and "CIColorCubeWithColorSpace" look every pixel's straight colour
// up in an N × N × N table of RGBA floats (red index fastest) with trilinear interpolation. The
// table's entries are premultiplied by their own alpha (a keyed colour carries alpha 0); the
// result is multiplied by the pixel's alpha, so transparent pixels stay transparent. A table
// whose size is not N³ × 16 bytes, or N outside 1…128, makes no picture. Frames already hold
// sRGB-encoded values, so the colour-space input is accepted and needs no conversion.
#include "image/Filter.h"
#include "image/FilterCatalogue.h"
#include "image/FilterNodes.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cutova {

namespace {

#if defined(__SSE2__)
// The cube lookup of `count` pixels with whole RGBA entries as SSE2 lanes; needs n ≥ 2.
void lookUpCube(const float* cube, int n, float* p, int count) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), top = _mm_set1_ps(float(n - 1));
    const __m128i last = _mm_set1_epi32(n - 2);
    const size_t sg = size_t(n) * 4, sb = size_t(n) * n * 4;
    for (int i = 0; i < count; ++i, p += 4) {
        const float a = p[3];
        if (!(a > 0)) {
            _mm_storeu_ps(p, zero);
            continue;
        }
        const __m128 pos = _mm_mul_ps(
            _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(1.0f / a)), zero), one), top);
        // Positions are 0…n−1, so truncation is the floor; indices fit 16 bits.
        const __m128i index = _mm_min_epi16(_mm_cvttps_epi32(pos), last);
        alignas(16) int idx[4];
        alignas(16) float frac[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(idx), index);
        _mm_store_ps(frac, _mm_sub_ps(pos, _mm_cvtepi32_ps(index)));
        const float* c000 = cube + size_t(idx[2]) * sb + size_t(idx[1]) * sg + size_t(idx[0]) * 4;
        const float* c010 = c000 + sg;
        const float* c001 = c000 + sb;
        const float* c011 = c001 + sg;
        const __m128 fr = _mm_set1_ps(frac[0]), fg = _mm_set1_ps(frac[1]), fb = _mm_set1_ps(frac[2]);
        const auto lerp = [](__m128 x, __m128 y, __m128 f) {
            return _mm_add_ps(x, _mm_mul_ps(f, _mm_sub_ps(y, x)));
        };
        const __m128 x00 = lerp(_mm_loadu_ps(c000), _mm_loadu_ps(c000 + 4), fr);
        const __m128 x10 = lerp(_mm_loadu_ps(c010), _mm_loadu_ps(c010 + 4), fr);
        const __m128 x01 = lerp(_mm_loadu_ps(c001), _mm_loadu_ps(c001 + 4), fr);
        const __m128 x11 = lerp(_mm_loadu_ps(c011), _mm_loadu_ps(c011 + 4), fr);
        const __m128 o = lerp(lerp(x00, x10, fg), lerp(x01, x11, fg), fb);
        // Colour limited to the entry's alpha, all premultiplied by the pixel's alpha; the alpha
        // lane comes out as clamp01(alpha)·a by the same formula.
        const __m128 oa = _mm_min_ps(_mm_max_ps(_mm_shuffle_ps(o, o, _MM_SHUFFLE(3, 3, 3, 3)), zero), one);
        _mm_storeu_ps(p, _mm_mul_ps(_mm_min_ps(_mm_max_ps(o, zero), oa), _mm_set1_ps(a)));
    }
}
#endif

std::optional<Image> applyCube(const Filter& f) {
    const auto image = f.image(FilterKey::image);
    if (!image) return std::nullopt;
    const double dimension = f.number(QStringLiteral("inputCubeDimension")).value_or(2);
    const auto* data = std::get_if<QByteArray>(&f.value(QStringLiteral("inputCubeData")));
    if (!data || !(dimension >= 1 && dimension <= 128) || dimension != std::floor(dimension))
        return std::nullopt;
    const int n = int(dimension);
    if (data->size() != qsizetype(n) * n * n * 16) return std::nullopt;
    // The byte array is shared, not copied; its pixels stay alive with the node.
    QByteArray table = *data;
    // Most cubes (all LUTs) are opaque; their alpha needs no interpolation.
    bool opaque = true;
    const float* entries = reinterpret_cast<const float*>(table.constData());
    for (qsizetype i = 3; opaque && i < qsizetype(n) * n * n * 4; i += 4)
        opaque = entries[i] == 1.0f;
    return mapPixelsFused(*image, [table, n, opaque](float* p, int count) {
        const float* cube = reinterpret_cast<const float*>(table.constData());
#if defined(__SSE2__)
        if (n >= 2) {
            lookUpCube(cube, n, p, count);
            return;
        }
#endif
        const float top = float(n - 1);
        const int last = std::max(0, n - 2);
        const size_t sg = size_t(n) * 4, sb = size_t(n) * n * 4;
        for (int i = 0; i < count; ++i, p += 4) {
            const float a = p[3];
            if (!(a > 0)) {
                p[0] = p[1] = p[2] = p[3] = 0;
                continue;
            }
            const float k = 1.0f / a;
            const float r = clamp01(p[0] * k) * top, g = clamp01(p[1] * k) * top, b = clamp01(p[2] * k) * top;
            const int ir = std::min(int(r), last), ig = std::min(int(g), last), ib = std::min(int(b), last);
            const float fr = n > 1 ? r - float(ir) : 0, fg = n > 1 ? g - float(ig) : 0,
                        fb = n > 1 ? b - float(ib) : 0;
            const size_t dr = n > 1 ? 4 : 0, dg = n > 1 ? sg : 0, db = n > 1 ? sb : 0;
            const float* c000 = cube + size_t(ib) * sb + size_t(ig) * sg + size_t(ir) * 4;
            const float* c010 = c000 + dg;
            const float* c001 = c000 + db;
            const float* c011 = c001 + dg;
            float o[4] = {0, 0, 0, 1};
            for (int c = 0; c < (opaque ? 3 : 4); ++c) {
                const float x00 = c000[c] + fr * (c000[dr + size_t(c)] - c000[c]);
                const float x10 = c010[c] + fr * (c010[dr + size_t(c)] - c010[c]);
                const float x01 = c001[c] + fr * (c001[dr + size_t(c)] - c001[c]);
                const float x11 = c011[c] + fr * (c011[dr + size_t(c)] - c011[c]);
                const float y0 = x00 + fg * (x10 - x00);
                const float y1 = x01 + fg * (x11 - x01);
                o[c] = y0 + fb * (y1 - y0);
            }
            const float oa = clamp01(o[3]);
            for (int c = 0; c < 3; ++c)
                p[c] = std::clamp(o[c], 0.0f, oa) * a;
            p[3] = oa * a;
        }
    });
}

} // namespace

void registerColorCubeFilters(FilterRegistry& registry) {
    const std::vector<std::pair<QString, FilterValue>> defaults = {
        {FilterKey::image, {}},
        {QStringLiteral("inputCubeDimension"), 2.0},
        {QStringLiteral("inputCubeData"), {}}};
    registry.registerFilter({QStringLiteral("CIColorCube"), defaults, applyCube});
    auto withSpace = defaults;
    withSpace.push_back({QStringLiteral("inputColorSpace"), QByteArray("sRGB")});
    registry.registerFilter({QStringLiteral("CIColorCubeWithColorSpace"), withSpace, applyCube});
}

} // namespace cutova
