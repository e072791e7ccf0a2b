// Motion blur: a running box sum along rows or columns, bilinear taps along a slanted line.
#include "image/StylizeSupport.h"

namespace cutova {

namespace {

using namespace stylize;

// A running box sum over one line of pixels: out[i] = norm·(Σ line[i + 1 … i + 2·full + 1] +
// edge·(line[i] + line[i + 2·full + 2])) for i < count. The sum is started afresh every 256
// pixels so that rounding cannot build up along a long row.
void boxLine(const float* line, int full, float edge, float norm, int count, float* out) {
    const int span = 2 * full + 1;
#if defined(__SSE2__)
    const __m128 e = _mm_set1_ps(edge), k = _mm_set1_ps(norm);
    __m128 sum = _mm_setzero_ps();
    for (int i = 0; i < count; ++i) {
        const float* l = line + 4 * i;
        if (i % 256 == 0) {
            sum = _mm_setzero_ps();
            for (int m = 1; m <= span; ++m)
                sum = _mm_add_ps(sum, _mm_loadu_ps(l + 4 * m));
        }
        const __m128 ends = _mm_add_ps(_mm_loadu_ps(l), _mm_loadu_ps(l + 4 * (span + 1)));
        _mm_storeu_ps(out + 4 * i, _mm_mul_ps(k, _mm_add_ps(sum, _mm_mul_ps(e, ends))));
        sum = _mm_add_ps(sum, _mm_sub_ps(_mm_loadu_ps(l + 4 * (span + 1)), _mm_loadu_ps(l + 4)));
    }
#else
    float sum[4] = {};
    for (int i = 0; i < count; ++i) {
        const float* l = line + 4 * i;
        if (i % 256 == 0) {
            std::memset(sum, 0, sizeof sum);
            for (int m = 1; m <= span; ++m)
                for (int c = 0; c < 4; ++c)
                    sum[c] += l[4 * m + c];
        }
        for (int c = 0; c < 4; ++c) {
            out[4 * i + c] = norm * (sum[c] + edge * (l[c] + l[4 * (span + 1) + c]));
            sum[c] += l[4 * (span + 1) + c] - l[4 + c];
        }
    }
#endif
}

// Motion blur along a row (`horizontal`) or a column: every pixel within `radius` whole pixels
// counts fully, the pair just beyond by the fraction of radius past a whole number, all divided
// by 2·radius + 1 (at a whole radius exactly the 2·radius + 1 even taps). Running sums, so the
// cost does not grow with the radius; the picture is transparent beyond its edges.
Image boxMotionBlur(const Image& image, double radius, bool horizontal) {
    const int full = int(radius);
    const float edge = float(radius - full), norm = float(1 / (2 * radius + 1));
    const ImageRect extent =
        horizontal ? image.extent().insetBy(-radius, 0) : image.extent().insetBy(0, -radius);
    return neighbourhoodImage(
        image, extent,
        [full, horizontal](const PixelRect& r) {
            const int d = full + 1;
            return horizontal ? PixelRect{r.x - d, r.y, r.width + 2 * d, r.height}
                              : PixelRect{r.x, r.y - d, r.width, r.height + 2 * d};
        },
        [=](const NeighbourhoodSource& src, const PixelRect& region, QImage& out) {
            const FloatRows o = floatRows(out);
            // The columns the source holds; the others stay transparent.
            const int a = std::clamp(src.rect.x, region.x, region.right());
            const int b = std::clamp(src.rect.right(), a, region.right());
            parallelRows(region.height, [&](int begin, int end) {
                if (horizontal) {
                    // Each row copied with `full` + 1 transparent pixels either side, then summed.
                    const int length = region.width + 2 * full + 2;
                    float* line = stylizeScratch(0, size_t(length) * 4);
                    const int x0 = region.x - full - 1;
                    for (int r = begin; r < end; ++r) {
                        const int y = region.top() - 1 - r;
                        std::memset(line, 0, size_t(length) * 16);
                        const int lo = std::max(x0, src.rect.x), hi = std::min(x0 + length, src.rect.right());
                        if (y >= src.rect.y && y < src.rect.top() && lo < hi)
                            std::memcpy(line + 4 * (lo - x0), src.at(lo, y), size_t(hi - lo) * 16);
                        boxLine(line, full, edge, norm, region.width, o(r));
                    }
                    return;
                }
                // Columns: a running sum of the rows in the window, moved down a row at a time.
                const int n = 4 * (b - a);
                float* sum = stylizeScratch(0, size_t(std::max(n, 4)));
                const auto row = [&](int y) -> const float* {
                    return y >= src.rect.y && y < src.rect.top() && n > 0 ? src.at(a, y) : nullptr;
                };
                const auto add = [n](float* acc, const float* p, float k) {
                    if (p)
                        for (int j = 0; j < n; ++j)
                            acc[j] += k * p[j];
                };
                const int yTop = region.top() - 1 - begin;
                std::memset(sum, 0, size_t(n) * sizeof(float));
                for (int j = -full; j <= full; ++j)
                    add(sum, row(yTop + j), 1);
                for (int r = begin; r < end; ++r) {
                    const int y = region.top() - 1 - r;
                    float* d = o(r);
                    std::memset(d, 0, size_t(region.width) * 16);
                    float* dd = d + 4 * (a - region.x);
                    const float *lo = row(y - full - 1), *hi = row(y + full + 1);
                    for (int j = 0; j < n; ++j)
                        dd[j] = norm * (sum[j] + edge * ((lo ? lo[j] : 0.0f) + (hi ? hi[j] : 0.0f)));
                    // The window moves down: row y − full − 1 comes in, row y + full leaves.
                    add(sum, lo, 1);
                    add(sum, row(y + full), -1);
                }
            });
        });
}

// One source run of a slanted motion blur row: its first pixel and weight.
struct MotionSample {
    const float* p;
    float k;
};

#if defined(CUTOVA_IMAGE_LANES_X86)
// d[i] = Σ k·p[i] over the samples for i < n floats (a multiple of 4): the sums kept in
// registers over eight pixels at a time, so each pixel is stored once, not once per tap.
__attribute__((target("avx2,fma"))) void motionSumAvx2(const MotionSample* samples, int count, int n,
                                                       float* d) {
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int s = 0; s < count; ++s) {
            const __m256 k = _mm256_set1_ps(samples[s].k);
            const float* p = samples[s].p + i;
            a0 = _mm256_fmadd_ps(k, _mm256_loadu_ps(p), a0);
            a1 = _mm256_fmadd_ps(k, _mm256_loadu_ps(p + 8), a1);
            a2 = _mm256_fmadd_ps(k, _mm256_loadu_ps(p + 16), a2);
            a3 = _mm256_fmadd_ps(k, _mm256_loadu_ps(p + 24), a3);
        }
        _mm256_storeu_ps(d + i, a0);
        _mm256_storeu_ps(d + i + 8, a1);
        _mm256_storeu_ps(d + i + 16, a2);
        _mm256_storeu_ps(d + i + 24, a3);
    }
    for (; i < n; i += 4) {
        __m128 a = _mm_setzero_ps();
        for (int s = 0; s < count; ++s)
            a = _mm_fmadd_ps(_mm_set1_ps(samples[s].k), _mm_loadu_ps(samples[s].p + i), a);
        _mm_storeu_ps(d + i, a);
    }
}
#endif

// d[i] = Σ k·p[i] over the samples for i < n floats (a multiple of 4).
void motionSum(const MotionSample* samples, int count, int n, float* d) {
#if defined(CUTOVA_IMAGE_LANES_X86)
    if (wideColorLanes()) return motionSumAvx2(samples, count, n, d);
#endif
    for (int i = 0; i < n; i += 4) {
#if defined(__SSE2__)
        __m128 a = _mm_setzero_ps();
        for (int s = 0; s < count; ++s)
            a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(samples[s].k), _mm_loadu_ps(samples[s].p + i)));
        _mm_storeu_ps(d + i, a);
#else
        for (int c = 0; c < 4; ++c) {
            float a = 0;
            for (int s = 0; s < count; ++s)
                a += samples[s].k * samples[s].p[i + c];
            d[i + c] = a;
        }
#endif
    }
}

// Per-thread room for at least `count` samples.
MotionSample* motionSamples(size_t count) {
    thread_local std::vector<MotionSample> samples;
    if (samples.size() < count) samples.resize(count);
    return samples.data();
}

// d[j] += k·a[j] for j < n (a multiple of 4).
void motionTap(float* d, const float* a, float k, int n) {
    int j = 0;
#if defined(__SSE2__)
    const __m128 w = _mm_set1_ps(k);
    for (; j < n; j += 4)
        _mm_storeu_ps(d + j, _mm_add_ps(_mm_loadu_ps(d + j), _mm_mul_ps(w, _mm_loadu_ps(a + j))));
#endif
    for (; j < n; ++j)
        d[j] += k * a[j];
}

// Motion blur along a slanted direction (ux, uy): the taps step a whole pixel along the nearer
// axis (so at most √2 px apart along the line), each a linear blend of the two pixels across
// it, weighted like the box along a row: whole steps within the radius count fully, the pair
// beyond by the fraction past a whole number, over 2·reach + 1. Every pixel of a row takes a tap
// at the same offsets, so each tap adds two source runs at fixed columns: contiguous and cheap.
Image slantedMotionBlur(const Image& image, double radius, double ux, double uy) {
    const bool rowMajor = std::abs(ux) >= std::abs(uy);
    const double slope = rowMajor ? uy / ux : ux / uy;
    const double reach = radius * (rowMajor ? std::abs(ux) : std::abs(uy));
    const int full = int(reach);
    const float edge = float(reach - full), norm = float(1 / (2 * reach + 1));
    const int pad = int(std::ceil(radius)) + 2;
    return neighbourhoodImage(
        image, image.extent().insetBy(-radius, -radius), [pad](const PixelRect& r) { return r.outset(pad); },
        [=](const NeighbourhoodSource& src, const PixelRect& region, QImage& out) {
            const FloatRows o = floatRows(out);
            // The source row `sy` from column `sx` of the region's first pixel, and the pixels
            // [lo, hi) of the region's columns [c0, c1) for which it lies inside the block; null
            // for a row outside it.
            const auto run = [&](int sx, int sy, int c0, int c1, int& lo, int& hi) -> const float* {
                lo = std::clamp(src.rect.x - sx, c0, c1);
                hi = std::clamp(src.rect.right() - sx, lo, c1);
                if (sy < src.rect.y || sy >= src.rect.top() || lo == hi) return nullptr;
                return src.at(sx + lo, sy);
            };
            // Tap j: its weight and where its two pixels across the line lie (rows step and
            // step + 1 of column j, or columns step and step + 1 of row j) for the row y.
            struct Tap {
                float ka, kb;
                int ax, ay, bx, by;
            };
            const auto tap = [&](int j, int y) {
                const float w = norm * (std::abs(j) <= full ? 1.0f : edge);
                const double m = j * slope;
                const double fm = std::floor(m);
                const float wm = float(m - fm);
                const int step = int(fm);
                const int ax = region.x + (rowMajor ? j : step), ay = y + (rowMajor ? step : j);
                return Tap{w * (1 - wm), w * wm, ax, ay, ax + (rowMajor ? 0 : 1), ay + (rowMajor ? 1 : 0)};
            };
            // The taps over the region's columns [c0, c1), added tap by tap, each pixel read
            // transparent outside the block.
            const auto addTaps = [&](float* d, int y, int c0, int c1) {
                for (int j = -full - 1; j <= full + 1; ++j) {
                    const Tap t = tap(j, y);
                    int alo, ahi, blo, bhi;
                    const float* a = t.ka != 0 ? run(t.ax, t.ay, c0, c1, alo, ahi) : nullptr;
                    const float* b = t.kb != 0 ? run(t.bx, t.by, c0, c1, blo, bhi) : nullptr;
                    if (a) motionTap(d + 4 * alo, a, t.ka, 4 * (ahi - alo));
                    if (b) motionTap(d + 4 * blo, b, t.kb, 4 * (bhi - blo));
                }
            };
            parallelRows(region.height, [&](int begin, int end) {
                MotionSample* samples = motionSamples(size_t(4 * full + 8));
                for (int r = begin; r < end; ++r) {
                    const int y = region.top() - 1 - r;
                    float* d = o(r);
                    // The columns where every tap's pixels lie inside the block (rows outside it
                    // add nothing): there each pixel sums its samples at once.
                    int lo = 0, hi = region.width, count = 0;
                    for (int j = -full - 1; j <= full + 1; ++j) {
                        const Tap t = tap(j, y);
                        for (const auto& [k, x, yy] :
                             {std::tuple{t.ka, t.ax, t.ay}, std::tuple{t.kb, t.bx, t.by}})
                            if (k != 0 && yy >= src.rect.y && yy < src.rect.top()) {
                                lo = std::max(lo, src.rect.x - x);
                                hi = std::min(hi, src.rect.right() - x);
                            }
                    }
                    lo = std::min(lo, region.width);
                    hi = std::clamp(hi, lo, region.width);
                    if (lo < hi)
                        for (int j = -full - 1; j <= full + 1; ++j) {
                            const Tap t = tap(j, y);
                            if (t.ka != 0 && t.ay >= src.rect.y && t.ay < src.rect.top())
                                samples[count++] = {src.at(t.ax + lo, t.ay), t.ka};
                            if (t.kb != 0 && t.by >= src.rect.y && t.by < src.rect.top())
                                samples[count++] = {src.at(t.bx + lo, t.by), t.kb};
                        }
                    motionSum(samples, count, 4 * (hi - lo), d + 4 * lo);
                    std::memset(d, 0, size_t(lo) * 16);
                    std::memset(d + 4 * size_t(hi), 0, size_t(region.width - hi) * 16);
                    addTaps(d, y, 0, lo);
                    addTaps(d, y, hi, region.width);
                }
            });
        });
}

} // namespace

void registerMotionBlurFilter(FilterRegistry& registry) {
    registry.registerFilter(
        {QStringLiteral("CIMotionBlur"),
         {{FilterKey::image, {}}, {FilterKey::radius, 20.0}, {QStringLiteral("inputAngle"), 0.0}},
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const double radius = input(f, FilterKey::radius, 20, 0, 500);
             const double angle = input(f, QStringLiteral("inputAngle"), 0, -1e6, 1e6);
             if (radius < 0.5) return *image;
             const double ux = std::cos(angle), uy = std::sin(angle);
             // Along a row or a column the taps fall on whole pixels: a running box sum.
             if (std::abs(uy) < 1e-6 || std::abs(ux) < 1e-6)
                 return boxMotionBlur(*image, radius, std::abs(uy) < 1e-6);
             return slantedMotionBlur(*image, radius, ux, uy);
         }});
}

} // namespace cutova
