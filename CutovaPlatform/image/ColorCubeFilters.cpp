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

#if defined(CUTOVA_IMAGE_LANES_X86)
#include <immintrin.h>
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

#if defined(CUTOVA_IMAGE_LANES_X86)
// The lookup eight pixels a step with AVX2 (needs n ≥ 2): positions, indices and fractions of
// all eight at once, then per pixel the two entries along red as one load, so the eight corners
// are four loads, blended along green, then blue, then red, two pixels at a time (the portable
// path goes red first and rounds each product; the two differ in the last bits at most).
// Returns the pixels done.
// A straight channel's position along the cube, clamp01(c·k)·(n − 1).
__attribute__((target("avx2,fma"))) inline __m256 cubePosition(__m256 c, __m256 k, __m256 top) {
    return _mm256_mul_ps(
        _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(c, k), _mm256_setzero_ps()), _mm256_set1_ps(1.0f)), top);
}

// The entry at c0 and its neighbour along red (one load), blended along green by wg and then
// along blue by wb.
__attribute__((target("avx2,fma"))) inline __m256 blendGreenBlue(const float* c0, int sg, int sb, float wg,
                                                                 float wb) {
    const __m256 g = _mm256_set1_ps(wg), b = _mm256_set1_ps(wb);
    const __m256 x0 = _mm256_loadu_ps(c0), x1 = _mm256_loadu_ps(c0 + sg);
    const __m256 x2 = _mm256_loadu_ps(c0 + sb), x3 = _mm256_loadu_ps(c0 + sb + sg);
    const __m256 y0 = _mm256_add_ps(x0, _mm256_mul_ps(g, _mm256_sub_ps(x1, x0)));
    const __m256 y1 = _mm256_add_ps(x2, _mm256_mul_ps(g, _mm256_sub_ps(x3, x2)));
    return _mm256_add_ps(y0, _mm256_mul_ps(b, _mm256_sub_ps(y1, y0)));
}

// `opaqueCube` says every entry's alpha is 1: then eight opaque pixels come out with alpha 1 and
// colour limited to 0…1, and neither the blended alpha nor the pixels' own is worth reading.
__attribute__((target("avx2,fma"))) int lookUpCubeAvx2(const float* cube, int n, bool opaqueCube, float* p,
                                                       int count) {
    const __m256 one = _mm256_set1_ps(1.0f), top = _mm256_set1_ps(float(n - 1));
    const __m256i last = _mm256_set1_epi32(n - 2);
    const int sg = n * 4, sb = n * n * 4;
    const __m256i stepG = _mm256_set1_epi32(sg), stepB = _mm256_set1_epi32(sb);
    int i = 0;
    for (; i + 8 <= count; i += 8, p += 32) {
        const __m256 q0 = _mm256_loadu_ps(p), q1 = _mm256_loadu_ps(p + 8), q2 = _mm256_loadu_ps(p + 16),
                     q3 = _mm256_loadu_ps(p + 24);
        const __m256 t0 = _mm256_unpacklo_ps(q0, q1), t1 = _mm256_unpackhi_ps(q0, q1);
        const __m256 t2 = _mm256_unpacklo_ps(q2, q3), t3 = _mm256_unpackhi_ps(q2, q3);
        const __m256 a = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        // 1 / alpha, or 1 where every alpha is 1 (the usual case), which is the same.
        const bool opaquePixels = _mm256_movemask_ps(_mm256_cmp_ps(a, one, _CMP_EQ_OQ)) == 0xff;
        const __m256 k = opaquePixels ? one : _mm256_div_ps(one, a);
        const __m256 pr = cubePosition(_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)), k, top);
        const __m256 pg = cubePosition(_mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)), k, top);
        const __m256 pb = cubePosition(_mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)), k, top);
        // Positions are 0…n−1, so truncation is the floor.
        const __m256i ir = _mm256_min_epi32(_mm256_cvttps_epi32(pr), last);
        const __m256i ig = _mm256_min_epi32(_mm256_cvttps_epi32(pg), last);
        const __m256i ib = _mm256_min_epi32(_mm256_cvttps_epi32(pb), last);
        // Back to pixel order, so that neighbouring pixels finish as one pair.
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        alignas(32) int offset[8];
        alignas(32) float fr[8], fg[8], fb[8], alpha[8];
        const __m256i entry =
            _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(ib, stepB), _mm256_mullo_epi32(ig, stepG)),
                             _mm256_slli_epi32(ir, 2));
        _mm256_store_si256(reinterpret_cast<__m256i*>(offset), _mm256_permutevar8x32_epi32(entry, order));
        _mm256_store_ps(fr, _mm256_permutevar8x32_ps(_mm256_sub_ps(pr, _mm256_cvtepi32_ps(ir)), order));
        _mm256_store_ps(fg, _mm256_permutevar8x32_ps(_mm256_sub_ps(pg, _mm256_cvtepi32_ps(ig)), order));
        _mm256_store_ps(fb, _mm256_permutevar8x32_ps(_mm256_sub_ps(pb, _mm256_cvtepi32_ps(ib)), order));
        _mm256_store_ps(alpha, _mm256_permutevar8x32_ps(a, order));
        const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
        for (int j = 0; j < 8; j += 2) {
            // Pixels j and j + 1: each blended along green and blue with both red neighbours in
            // one vector, then the two pixels' red blends together.
            const __m256 z0 = blendGreenBlue(cube + offset[j], sg, sb, fg[j], fb[j]);
            const __m256 z1 = blendGreenBlue(cube + offset[j + 1], sg, sb, fg[j + 1], fb[j + 1]);
            const __m256 lo = _mm256_permute2f128_ps(z0, z1, 0x20), hi = _mm256_permute2f128_ps(z0, z1, 0x31);
            const __m256 wr =
                _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_castsi128_ps(
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fr + j)))),
                                         spread);
            if (opaqueCube && opaquePixels) {
                // The blended alpha is exactly 1 (every entry's is), and so is each pixel's.
                const __m256 o = _mm256_fmadd_ps(wr, _mm256_sub_ps(hi, lo), lo);
                _mm256_storeu_ps(p + 4 * j, _mm256_min_ps(_mm256_max_ps(o, _mm256_setzero_ps()), one));
                continue;
            }
            const __m256 pa =
                _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_castsi128_ps(
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha + j)))),
                                         spread);
            const __m256 o = _mm256_add_ps(lo, _mm256_mul_ps(wr, _mm256_sub_ps(hi, lo)));
            const __m256 oa = _mm256_min_ps(
                _mm256_max_ps(_mm256_shuffle_ps(o, o, _MM_SHUFFLE(3, 3, 3, 3)), _mm256_setzero_ps()), one);
            const __m256 v = _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(o, _mm256_setzero_ps()), oa), pa);
            // Pixels without alpha come out transparent.
            _mm256_storeu_ps(p + 4 * j, _mm256_and_ps(v, _mm256_cmp_ps(pa, _mm256_setzero_ps(), _CMP_GT_OQ)));
        }
    }
    return i;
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
    return mapPixelsFused(
        *image,
        [table, n, opaque](float* p, int count) {
            const float* cube = reinterpret_cast<const float*>(table.constData());
#if defined(CUTOVA_IMAGE_LANES_X86)
            if (n >= 2 && wideColorLanes()) {
                const int done = lookUpCubeAvx2(cube, n, opaque, p, count);
                p += 4 * done;
                count -= done;
            }
#endif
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
                const float r = clamp01(p[0] * k) * top, g = clamp01(p[1] * k) * top,
                            b = clamp01(p[2] * k) * top;
                const int ir = std::min(int(r), last), ig = std::min(int(g), last),
                          ib = std::min(int(b), last);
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
        },
        true);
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
