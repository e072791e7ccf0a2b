// Pixellate (each cell shows the pixel at its centre, cells anchored at the centre input) and
// edges (Sobel gradient magnitude per colour).
#include "image/StylizeSupport.h"

namespace cutova {

namespace {

using namespace stylize;

// One pixel of the edge filter (Sobel gradient magnitude per colour, times k, within 0…alpha;
// alpha kept), its neighbours read transparent outside the block.
void edgePixelAtBorder(const NeighbourhoodSource& src, int x, int y, float k, float* d) {
    const float *a = src.atOrClear(x - 1, y + 1), *b = src.atOrClear(x, y + 1),
                *c = src.atOrClear(x + 1, y + 1), *l = src.atOrClear(x - 1, y), *m = src.atOrClear(x, y),
                *rr = src.atOrClear(x + 1, y), *e = src.atOrClear(x - 1, y - 1), *g = src.atOrClear(x, y - 1),
                *h = src.atOrClear(x + 1, y - 1);
    for (int ch = 0; ch < 3; ++ch) {
        const float gx = (c[ch] + 2 * rr[ch] + h[ch]) - (a[ch] + 2 * l[ch] + e[ch]);
        const float gy = (a[ch] + 2 * b[ch] + c[ch]) - (e[ch] + 2 * g[ch] + h[ch]);
        d[ch] = std::clamp(k * std::sqrt(gx * gx + gy * gy), 0.0f, m[3]);
    }
    d[3] = m[3];
}

// The same for `n` pixels whose neighbourhoods lie inside the block: `up`, `mid` and `down` point
// at the first pixel in the rows above, at and below it. All four channels at once; the same
// operations in the same order, so the same values.
void edgeRun(const float* up, const float* mid, const float* down, int n, float k, float* d) {
#if defined(__SSE2__)
    const __m128 two = _mm_set1_ps(2), kk = _mm_set1_ps(k), zero = _mm_setzero_ps();
    for (int i = 0; i < n; ++i, up += 4, mid += 4, down += 4, d += 4) {
        const __m128 a = _mm_loadu_ps(up - 4), b = _mm_loadu_ps(up), c = _mm_loadu_ps(up + 4);
        const __m128 l = _mm_loadu_ps(mid - 4), r = _mm_loadu_ps(mid + 4);
        const __m128 e = _mm_loadu_ps(down - 4), g = _mm_loadu_ps(down), h = _mm_loadu_ps(down + 4);
        const __m128 gx = _mm_sub_ps(_mm_add_ps(_mm_add_ps(c, _mm_mul_ps(two, r)), h),
                                     _mm_add_ps(_mm_add_ps(a, _mm_mul_ps(two, l)), e));
        const __m128 gy = _mm_sub_ps(_mm_add_ps(_mm_add_ps(a, _mm_mul_ps(two, b)), c),
                                     _mm_add_ps(_mm_add_ps(e, _mm_mul_ps(two, g)), h));
        const __m128 m = _mm_mul_ps(kk, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(gx, gx), _mm_mul_ps(gy, gy))));
        const float alpha = mid[3];
        _mm_storeu_ps(d, _mm_min_ps(_mm_max_ps(m, zero), _mm_set1_ps(alpha)));
        d[3] = alpha;
    }
#else
    for (int i = 0; i < n; ++i, up += 4, mid += 4, down += 4, d += 4) {
        for (int ch = 0; ch < 3; ++ch) {
            const float gx =
                (up[ch + 4] + 2 * mid[ch + 4] + down[ch + 4]) - (up[ch - 4] + 2 * mid[ch - 4] + down[ch - 4]);
            const float gy =
                (up[ch - 4] + 2 * up[ch] + up[ch + 4]) - (down[ch - 4] + 2 * down[ch] + down[ch + 4]);
            d[ch] = std::clamp(k * std::sqrt(gx * gx + gy * gy), 0.0f, mid[3]);
        }
        d[3] = mid[3];
    }
#endif
}

} // namespace

void registerPixellateFilter(FilterRegistry& registry) {
    registry.registerFilter(
        {QStringLiteral("CIPixellate"), withCentre({{QStringLiteral("inputScale"), 8.0}}),
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const double s = input(f, QStringLiteral("inputScale"), 8, 1, 4096);
             const auto [cx, cy] = centre(f);
             // Each cell shows the pixel at its centre.
             return neighbourhoodImage(
                 *image, image->extent(), [s](const PixelRect& r) { return r.outset(int(std::ceil(s)) + 1); },
                 [s, cx, cy](const NeighbourhoodSource& src, const PixelRect& region, QImage& out) {
                     const FloatRows o = floatRows(out);
                     parallelRows(region.height, [&](int begin, int end) {
                         for (int r = begin; r < end; ++r) {
                             const int y = region.top() - 1 - r;
                             const int sy = int(std::floor(cy + (std::floor((y + 0.5 - cy) / s) + 0.5) * s));
                             float* d = o(r);
                             for (int i = 0; i < region.width; ++i, d += 4) {
                                 const int x = region.x + i;
                                 const int sx =
                                     int(std::floor(cx + (std::floor((x + 0.5 - cx) / s) + 0.5) * s));
                                 std::memcpy(d, src.atOrClear(sx, sy), 16);
                             }
                         }
                     });
                 });
         }});
}

void registerEdgesFilter(FilterRegistry& registry) {
    registry.registerFilter(
        {QStringLiteral("CIEdges"),
         {{FilterKey::image, {}}, {QStringLiteral("inputIntensity"), 1.0}},
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const float k = float(input(f, QStringLiteral("inputIntensity"), 1, -1e3, 1e3));
             // Sobel gradient magnitude per channel, scaled; alpha kept.
             return neighbourhoodImage(
                 *image, image->extent(), [](const PixelRect& r) { return bounded(r, 1); },
                 [k](const NeighbourhoodSource& src, const PixelRect& region, QImage& out) {
                     const FloatRows o = floatRows(out);
                     // Columns and rows whose whole 3×3 neighbourhood lies in the block run as
                     // one stretch of plain loads; the frame's edges read transparent beyond.
                     const int i0 = std::clamp(src.rect.x + 1 - region.x, 0, region.width);
                     const int i1 = std::clamp(src.rect.right() - 1 - region.x, i0, region.width);
                     parallelRows(region.height, [&](int begin, int end) {
                         for (int r = begin; r < end; ++r) {
                             const int y = region.top() - 1 - r;
                             float* d = o(r);
                             const bool inner = y - 1 >= src.rect.y && y + 1 < src.rect.top();
                             const int a = inner ? i0 : region.width, b = inner ? i1 : region.width;
                             for (int i = 0; i < a; ++i)
                                 edgePixelAtBorder(src, region.x + i, y, k, d + 4 * i);
                             if (a < b) {
                                 const int x = region.x + a;
                                 edgeRun(src.at(x, y + 1), src.at(x, y), src.at(x, y - 1), b - a, k,
                                         d + 4 * a);
                             }
                             for (int i = std::max(a, b); i < region.width; ++i)
                                 edgePixelAtBorder(src, region.x + i, y, k, d + 4 * i);
                         }
                     });
                 });
         }});
}

} // namespace cutova
