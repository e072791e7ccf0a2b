// Zoom blur: copies of the picture scaled towards the centre input, built by halving.
#include "image/StylizeSupport.h"

namespace cutova {

namespace {

using namespace stylize;

// The rows one pass of the zoom blur holds: the pixels of `rect`, row y in slot y mod `ring` of
// the frame, or all rows top first when `ring` is 0. Rows outside `rect` read as absent.
struct ZoomRows {
    uchar* bits = nullptr;
    qsizetype bytesPerLine = 0;
    PixelRect rect;
    int ring = 0;
    float* row(int y) const {
        if (y < rect.y || y >= rect.top()) return nullptr;
        const int slot = ring ? ((y % ring) + ring) % ring : rect.top() - 1 - y;
        return reinterpret_cast<float*>(bits + slot * bytesPerLine);
    }
};

// Where a zoom blur pass samples along its rows, the same for every row: the columns [c0, c1)
// of the previous pass that the samples touch (two spare ones past them against rounding), and
// per column of the pass's block the offset in floats of its left neighbour in a row of those
// columns and the weight of the right one.
struct ZoomColumns {
    int c0 = 0, c1 = 0;
    int* start = nullptr;
    float* weight = nullptr;
};

// Per-thread tables of at least `count` entries for the zoom blur's columns.
int* zoomColumnStarts(size_t count) {
    thread_local std::vector<int> starts;
    if (starts.size() < count) starts.resize(count);
    return starts.data();
}

ZoomColumns zoomColumns(int x0, int x1, double cx, double scale, int* start, float* weight) {
    ZoomColumns c;
    c.c0 = int(std::floor(cx + (x0 + 0.5 - cx) * scale - 0.5));
    c.c1 = int(std::floor(cx + (x1 - 0.5 - cx) * scale - 0.5)) + 3;
    c.start = start;
    c.weight = weight;
    for (int x = x0; x < x1; ++x) {
        const double u = cx + (x + 0.5 - cx) * scale - 0.5;
        const double fu = std::floor(u);
        const int j = std::clamp(int(fu) - c.c0, 0, c.c1 - c.c0 - 2);
        start[x - x0] = 4 * j;
        weight[x - x0] = float(u - fu);
    }
    return c;
}

#if defined(CUTOVA_IMAGE_LANES_X86)
// l[j] = a[j] + w·(b[j] − a[j]) for j < n (a multiple of 4), eight floats a step where it can.
__attribute__((target("avx2,fma"))) void zoomLerpRowsAvx2(const float* a, const float* b, float w, int n,
                                                          float* l) {
    const __m256 k = _mm256_set1_ps(w);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256 x = _mm256_loadu_ps(a + j);
        _mm256_storeu_ps(l + j, _mm256_fmadd_ps(k, _mm256_sub_ps(_mm256_loadu_ps(b + j), x), x));
    }
    if (j < n) {
        const __m128 x = _mm_loadu_ps(a + j);
        _mm_storeu_ps(l + j, _mm_fmadd_ps(_mm256_castps256_ps128(k), _mm_sub_ps(_mm_loadu_ps(b + j), x), x));
    }
}
#endif

// l[j] = wa·a[j] + wb·b[j] for j < n (a multiple of 4), a null row counting as zeros.
void zoomBlendRows(const float* a, const float* b, float wa, float wb, int n, float* l) {
    if (!a && !b) {
        std::memset(l, 0, size_t(n) * sizeof(float));
        return;
    }
#if defined(CUTOVA_IMAGE_LANES_X86)
    if (a && b && wideColorLanes()) return zoomLerpRowsAvx2(a, b, wb, n, l);
#endif
    static const float zero[4] = {0, 0, 0, 0};
    const ptrdiff_t stepA = a ? 4 : 0, stepB = b ? 4 : 0;
    if (!a) a = zero, wa = 0;
    if (!b) b = zero, wb = 0;
    for (int j = 0; j < n; j += 4, a += stepA, b += stepB) {
#if defined(__SSE2__)
        _mm_storeu_ps(l + j, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(wa), _mm_loadu_ps(a)),
                                        _mm_mul_ps(_mm_set1_ps(wb), _mm_loadu_ps(b))));
#else
        for (int c = 0; c < 4; ++c)
            l[j + c] = wa * a[c] + wb * b[c];
#endif
    }
}

#if defined(CUTOVA_IMAGE_LANES_X86)
// zoomPixels two pixels a step, for processors with AVX2; returns how many it did.
__attribute__((target("avx2,fma"))) int zoomPixelsAvx2(const float* line, const int* start,
                                                       const float* weight, const float* same, int count,
                                                       float* d) {
    int i = 0;
    const __m256 half = _mm256_set1_ps(0.5f);
    for (; i + 2 <= count; i += 2, d += 8) {
        const float *p0 = line + start[i], *p1 = line + start[i + 1];
        const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p0)), _mm_loadu_ps(p1), 1);
        const __m256 b =
            _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p0 + 4)), _mm_loadu_ps(p1 + 4), 1);
        const __m256 w = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(weight[i])),
                                              _mm_set1_ps(weight[i + 1]), 1);
        const __m256 s = _mm256_fmadd_ps(w, _mm256_sub_ps(b, a), a);
        const __m256 q = same ? _mm256_loadu_ps(same + 4 * i) : _mm256_setzero_ps();
        _mm256_storeu_ps(d, _mm256_mul_ps(half, _mm256_add_ps(q, s)));
    }
    return i;
}
#endif

// d[i] = ½·(same[i] + line sampled at column i of the table), `same` null for transparent:
// `count` pixels of a zoom blur pass.
inline void zoomPixels(const float* line, const int* start, const float* weight, const float* same, int count,
                       float* d) {
    int i = 0;
#if defined(CUTOVA_IMAGE_LANES_X86)
    if (wideColorLanes()) {
        i = zoomPixelsAvx2(line, start, weight, same, count, d);
        d += 4 * i;
    }
#endif
    for (; i < count; ++i, d += 4) {
        const float* p = line + start[i];
        const float w = weight[i];
#if defined(__SSE2__)
        const __m128 a = _mm_loadu_ps(p);
        const __m128 s = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(w), _mm_sub_ps(_mm_loadu_ps(p + 4), a)));
        const __m128 q = same ? _mm_loadu_ps(same + 4 * i) : _mm_setzero_ps();
        _mm_storeu_ps(d, _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(q, s)));
#else
        for (int c = 0; c < 4; ++c)
            d[c] = 0.5f * ((same ? same[4 * i + c] : 0.0f) + (p[c] + w * (p[4 + c] - p[c])));
#endif
    }
}

// Pixels [x0, x1) of row y of one zoom blur pass: the mean of the previous pass there and of the
// previous pass scaled by `scale` about the centre (bilinear, transparent where it holds
// nothing). The sampled row lies between this row and the centre when shrinking and beyond this
// row when growing, so only rows drawn before are read (the bound also holds against rounding).
void zoomPassRow(const ZoomRows& prev, const ZoomRows& dst, int y, int x0, int x1, const ZoomColumns& cols,
                 double cy, double scale) {
    double v = cy + (y + 0.5 - cy) * scale - 0.5;
    if (scale < 1)
        v = std::clamp(v, std::min(double(y), cy - 0.5), std::max(double(y), cy - 0.5));
    else
        v = y + 0.5 >= cy ? std::max(v, double(y)) : std::min(v, double(y));
    const double fv = std::floor(v);
    const int r0 = int(fv);
    const float wy = float(v - fv);
    const float* row0 = prev.row(r0);
    const float* row1 = wy > 0 ? prev.row(r0 + 1) : nullptr;
    // The two source rows blended once into `line` over the columns the samples touch.
    const int c0 = cols.c0, c1 = cols.c1;
    float* line = stylizeScratch(0, size_t(c1 - c0) * 4);
    const int lo = std::clamp(prev.rect.x, c0, c1), hi = std::clamp(prev.rect.right(), lo, c1);
    std::memset(line, 0, size_t(lo - c0) * 16);
    std::memset(line + 4 * size_t(hi - c0), 0, size_t(c1 - hi) * 16);
    const int from = 4 * (lo - prev.rect.x);
    zoomBlendRows(row0 ? row0 + from : nullptr, row1 ? row1 + from : nullptr, 1 - wy, wy, 4 * (hi - lo),
                  line + 4 * (lo - c0));
    // The columns where the previous pass holds this row's own pixels.
    const float* same = prev.row(y);
    const int s0 = same ? std::clamp(prev.rect.x, x0, x1) : x1;
    const int s1 = same ? std::clamp(prev.rect.right(), s0, x1) : x1;
    float* d = dst.row(y) + 4 * (x0 - dst.rect.x);
    const int a = s0 - x0, b = s1 - x0;
    zoomPixels(line, cols.start, cols.weight, nullptr, a, d);
    zoomPixels(line, cols.start + a, cols.weight + a, same ? same + 4 * (s0 - prev.rect.x) : nullptr, b - a,
               d + 4 * a);
    zoomPixels(line, cols.start + b, cols.weight + b, nullptr, x1 - x0 - b, d + 4 * b);
}

// The zoom blur's passes: pass p (1…passes) averages the previous one with itself scaled by
// steps[p]; 2^passes copies of the picture in all.
constexpr int kZoomMaxPasses = 8;
struct ZoomPasses {
    int count = 0;
    double steps[kZoomMaxPasses + 1] = {};
};

// The blocks the passes must draw so that the last draws `region`: blocks[count] is the region,
// and each earlier block holds the next one and that block scaled by the next pass's step, with
// a pixel to spare either side for the bilinear taps. Inside `limit` (the input's pixels, when
// the centre lies within them: everything outside is then transparent in every pass).
void zoomBlocks(const PixelRect& region, double cx, double cy, const ZoomPasses& passes,
                const PixelRect* limit, PixelRect* blocks) {
    blocks[passes.count] = region;
    for (int p = passes.count; p >= 1; --p) {
        const PixelRect& b = blocks[p];
        const double s = passes.steps[p];
        const double x0 = cx + (b.x - cx) * s, x1 = cx + (b.right() - cx) * s;
        const double y0 = cy + (b.y - cy) * s, y1 = cy + (b.top() - cy) * s;
        const double l = std::min(double(b.x), x0), r = std::max(double(b.right()), x1);
        const double bt = std::min(double(b.y), y0), t = std::max(double(b.top()), y1);
        PixelRect next = PixelRect::covering({l, bt, r - l, t - bt}).outset(2);
        if (limit) next = next.intersected(*limit);
        blocks[p - 1] = next;
    }
}

// Draws the strip `strip` of the zoom blur into `out` (which holds `region`) from the input block
// `src`. The passes' rows are drawn in an order that has every row a pass reads drawn before it:
// outwards from the centre row when shrinking (the few rows astride it first, pass by pass),
// inwards when growing, one side of the centre after the other. So each pass keeps only the
// rows the next one can still reach, in a ring that stays in cache.
void zoomStrip(const NeighbourhoodSource& src, const PixelRect& region, QImage& out, const PixelRect& strip,
               double cx, double cy, const ZoomPasses& passes, const PixelRect* limit) {
    const int n = passes.count;
    PixelRect blocks[kZoomMaxPasses + 1];
    zoomBlocks(strip, cx, cy, passes, limit, blocks);
    ZoomRows rows[kZoomMaxPasses + 1];
    rows[0] = {const_cast<uchar*>(src.bits), src.bytesPerLine, src.rect, 0};
    int ringRows[kZoomMaxPasses] = {};
    size_t floats = 0;
    for (int p = 1; p < n; ++p) {
        const PixelRect& b = blocks[p];
        if (b.isEmpty()) continue;
        const double reach = std::max(std::abs(b.y - cy), std::abs(b.top() - cy));
        const double lag = std::abs(1 - passes.steps[p + 1]) * reach + 8;
        ringRows[p] = int(std::min(double(b.height), std::ceil(lag)));
        floats += size_t(ringRows[p]) * size_t(b.width) * 4;
    }
    float* ringFloats = stylizeScratch(1, floats);
    for (int p = 1; p < n; ++p) {
        const PixelRect& b = blocks[p];
        if (b.isEmpty()) continue;
        rows[p] = {reinterpret_cast<uchar*>(ringFloats), qsizetype(b.width) * 16, b, ringRows[p]};
        ringFloats += size_t(ringRows[p]) * size_t(b.width) * 4;
    }
    rows[n] = {out.bits(), out.bytesPerLine(), region, 0};
    // Each pass's sampling columns, worked out once for all its rows.
    ZoomColumns cols[kZoomMaxPasses + 1];
    size_t columns = 0;
    for (int p = 1; p <= n; ++p)
        columns += size_t(std::max(0, blocks[p].width));
    int* starts = zoomColumnStarts(columns);
    float* weights = stylizeScratch(2, columns);
    for (int p = 1; p <= n; ++p) {
        const PixelRect& b = blocks[p];
        if (b.isEmpty()) continue;
        cols[p] = zoomColumns(b.x, b.right(), cx, passes.steps[p], starts, weights);
        starts += b.width;
        weights += b.width;
    }
    const auto draw = [&](int y, int p) {
        const PixelRect& b = blocks[p];
        if (y >= b.y && y < b.top() && !b.isEmpty())
            zoomPassRow(rows[p - 1], rows[p], y, b.x, b.right(), cols[p], cy, passes.steps[p]);
    };
    const PixelRect& all = blocks[0];
    if (all.isEmpty()) return;
    // Rows at or above the centre from `above` up, the others from `above` − 1 down.
    const int above = int(std::clamp(std::ceil(cy - 0.5), double(all.y), double(all.top())));
    const bool shrinking = passes.steps[1] < 1;
    for (int side = 0; side < 2; ++side) {
        const bool up = side == 0;
        const int first = up ? above : above - 1, last = up ? all.top() - 1 : all.y;
        if (up ? first > last : first < last) continue;
        const int dir = up ? 1 : -1;
        if (shrinking) {
            // The rows within 1.5 of the centre read each other: pass by pass.
            const int h0 = std::max(all.y, int(std::floor(cy - 1.5))),
                      h1 = std::min(all.top(), int(std::ceil(cy + 1.5)));
            for (int p = 1; p <= n; ++p)
                for (int y = h0; y < h1; ++y)
                    if (std::abs(y + 0.5 - cy) < 1.5) draw(y, p);
            for (int y = first; y != last + dir; y += dir)
                if (!(std::abs(y + 0.5 - cy) < 1.5))
                    for (int p = 1; p <= n; ++p)
                        draw(y, p);
        } else {
            for (int y = last; y != first - dir; y -= dir)
                for (int p = 1; p <= n; ++p)
                    draw(y, p);
        }
    }
}

} // namespace

void registerZoomBlurFilter(FilterRegistry& registry) {
    registry.registerFilter(
        {QStringLiteral("CIZoomBlur"), withCentre({{QStringLiteral("inputAmount"), 20.0}}),
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const double amount = input(f, QStringLiteral("inputAmount"), 20, -1000, 1000);
             const auto [cx, cy] = centre(f);
             if (std::abs(amount) < 0.01) return *image;
             // Copies of the picture scaled towards the centre by 1 down to 1 − amount / 200
             // (reach at most 90 %), evenly spaced in scale by ratio, so the streaks lengthen
             // away from the centre. Built by halving: pass p averages the picture so far with
             // itself scaled by a^(2^(p−1)), so 2^passes copies cost one sample per pass.
             const double reach = std::clamp(amount / 200.0, -0.9, 0.9);
             const PixelRect bounds = image->node()->pixelBounds();
             // Enough copies that neighbours lie about 3 px apart at the picture's far corner
             // (4 to 64 of them).
             double far = 0;
             for (const double x : {double(bounds.x), double(bounds.right())})
                 for (const double y : {double(bounds.y), double(bounds.top())})
                     far = std::max(far, std::hypot(x - cx, y - cy));
             ZoomPasses passes;
             passes.count =
                 std::clamp(int(std::ceil(std::log2(std::max(std::abs(reach) * far / 3, 1.0)))), 2, 6);
             const double ratio = std::pow(1 - reach, 1.0 / ((1 << passes.count) - 1));
             for (int p = 1; p <= passes.count; ++p)
                 passes.steps[p] = std::pow(ratio, double(1 << (p - 1)));
             const bool centreInside =
                 cx >= bounds.x && cx <= bounds.right() && cy >= bounds.y && cy <= bounds.top();
             const std::optional<PixelRect> limit = centreInside ? std::optional(bounds) : std::nullopt;
             return neighbourhoodImage(
                 *image, image->extent(),
                 [=](const PixelRect& r) {
                     PixelRect blocks[kZoomMaxPasses + 1];
                     zoomBlocks(r, cx, cy, passes, limit ? &*limit : nullptr, blocks);
                     return blocks[0];
                 },
                 [=](const NeighbourhoodSource& src, const PixelRect& region, QImage& out) {
                     PixelRect blocks[kZoomMaxPasses + 1];
                     zoomBlocks(region, cx, cy, passes, limit ? &*limit : nullptr, blocks);
                     if (double(blocks[0].width) * double(blocks[0].height) > kMaxSourcePixels) {
                         const FloatRows o = floatRows(out);
                         for (int r = 0; r < region.height; ++r)
                             std::memset(o(r), 0, size_t(region.width) * 16);
                         return;
                     }
                     // One strip of columns per thread, each with its own rings.
                     const int strips = std::clamp(renderThreadLimit(), 1, std::max(1, region.width / 64));
                     parallelRows(
                         strips,
                         [&](int begin, int end) {
                             for (int s = begin; s < end; ++s) {
                                 const int x0 = region.x + int(int64_t(region.width) * s / strips);
                                 const int x1 = region.x + int(int64_t(region.width) * (s + 1) / strips);
                                 zoomStrip(src, region, out, {x0, region.y, x1 - x0, region.height}, cx, cy,
                                           passes, limit ? &*limit : nullptr);
                             }
                         },
                         1);
                 });
         }});
}

} // namespace cutova
