// Crystallize: Voronoi cells round jittered sites on a grid anchored at the centre input.
#include "image/StylizeSupport.h"

namespace cutova {

namespace {

using namespace stylize;

// Crystallize: Voronoi cells round one jittered site per grid cell of pitch s, the grid anchored
// at (cx, cy); a pixel takes the nearest of the nine sites of the 3 × 3 grid cells round its own
// (the first in row order on a tie) and shows the source pixel at that site.
struct CrystalGrid {
    double s, cx, cy;
    // The site of grid cell (i, j).
    void site(int i, int j, double& sx, double& sy) const {
        const uint32_t h = patternHash(i, j);
        sx = cx + (i + double(h & 0xffff) / 65536.0) * s;
        sy = cy + (j + double(h >> 16) / 65536.0) * s;
    }
    int column(double X) const { return int(std::floor((X - cx) / s)); }
    int row(double Y) const { return int(std::floor((Y - cy) / s)); }
};

// The pixels of a row in one grid column, [begin, end) counted from the row's first pixel, and
// the nine candidate sites for one grid row with the source pixels they show.
struct CrystalRun {
    int begin, end, column;
    double sx[9], sy[9];
    const float* pixel[9];
};

// Cuts `width` pixels from column x into runs of one grid column each; false when there are more
// than `capacity`. The cut is row-independent, so a band of rows takes it once.
bool crystalRuns(const CrystalGrid& g, int x, int width, CrystalRun* runs, int capacity, int& count) {
    count = 0;
    for (int i = 0; i < width; ++count) {
        if (count == capacity) return false;
        const int i0 = g.column(x + i + 0.5);
        // Estimated, then settled by the formula itself (which only grows along the row).
        int e = int(std::clamp(std::ceil(g.cx + (i0 + 1) * g.s - 0.5 - x), double(i + 1), double(width)));
        while (e > i + 1 && g.column(x + e - 1 + 0.5) != i0)
            --e;
        while (e < width && g.column(x + e + 0.5) == i0)
            ++e;
        runs[count].begin = i;
        runs[count].end = e;
        runs[count].column = i0;
        i = e;
    }
    return true;
}

void crystalSites(const NeighbourhoodSource& src, const CrystalGrid& g, int j0, CrystalRun& run) {
    for (int k = 0; k < 9; ++k) {
        g.site(run.column + k % 3 - 1, j0 + k / 3 - 1, run.sx[k], run.sy[k]);
        run.pixel[k] = src.atOrClear(int(std::floor(run.sx[k])), int(std::floor(run.sy[k])));
    }
}

#if defined(CUTOVA_IMAGE_LANES_X86)
// The nearest of `kept` sites for pixels at X0, X0 + 1, … four at a time (the same sums and the
// same strict comparison, in the same order, as one at a time); returns how many it drew.
__attribute__((target("avx2"))) int crystalPixelsAvx2(const NeighbourhoodSource& src, const double* siteX,
                                                      const double* siteDy2, const float* const* pixel,
                                                      int kept, double X0, double Y, int count, float* d) {
    int i = 0;
    const __m256d step = _mm256_setr_pd(0, 1, 2, 3);
    for (; i + 4 <= count; i += 4) {
        const __m256d X = _mm256_add_pd(_mm256_set1_pd(X0 + i), step);
        __m256d best = _mm256_set1_pd(1e300);
        __m256i w = _mm256_set1_epi64x(-1);
        for (int k = 0; k < kept; ++k) {
            const __m256d dx = _mm256_sub_pd(_mm256_set1_pd(siteX[k]), X);
            const __m256d dd = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_set1_pd(siteDy2[k]));
            const __m256d nearer = _mm256_cmp_pd(dd, best, _CMP_LT_OQ);
            best = _mm256_blendv_pd(best, dd, nearer);
            w = _mm256_blendv_epi8(w, _mm256_set1_epi64x(k), _mm256_castpd_si256(nearer));
        }
        alignas(32) int64_t site[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(site), w);
        for (int j = 0; j < 4; ++j) {
            const double Xj = X0 + i + j;
            const float* from =
                site[j] >= 0 ? pixel[site[j]] : src.atOrClear(int(std::floor(Xj)), int(std::floor(Y)));
            _mm_storeu_ps(d + 4 * (i + j), _mm_loadu_ps(from));
        }
    }
    return i;
}
#endif

// The run's pixels of the row at height Y. Only the sites that can be nearest somewhere in the
// run are compared per pixel, which picks the same site as comparing all nine.
void crystallizeRun(const NeighbourhoodSource& src, const CrystalRun& run, int x, double Y, float* d) {
    const double first = x + run.begin + 0.5, last = x + run.end - 1 + 0.5;
    double dy2[9], nearMin[9];
    double bound = 1e300;
    for (int k = 0; k < 9; ++k) {
        dy2[k] = (run.sy[k] - Y) * (run.sy[k] - Y);
        // The nearest and farthest this site comes to the run's pixels.
        const double c = std::clamp(run.sx[k], first, last) - run.sx[k];
        const double far = std::max(std::abs(first - run.sx[k]), std::abs(last - run.sx[k]));
        nearMin[k] = c * c + dy2[k];
        bound = std::min(bound, far * far + dy2[k]);
    }
    // A site whose nearest approach is beyond another's farthest never wins in the run.
    bound = bound * (1 + 1e-9) + 1e-9;
    double keptX[9], keptDy2[9];
    const float* pixel[9];
    int kept = 0;
    for (int k = 0; k < 9; ++k) {
        keptX[kept] = run.sx[k];
        keptDy2[kept] = dy2[k];
        pixel[kept] = run.pixel[k];
        kept += nearMin[k] <= bound;
    }
    int i = run.begin;
#if defined(CUTOVA_IMAGE_LANES_X86)
    if (wideColorLanes())
        i += crystalPixelsAvx2(src, keptX, keptDy2, pixel, kept, x + run.begin + 0.5, Y, run.end - run.begin,
                               d + 4 * run.begin);
#endif
    d += 4 * i;
    for (; i < run.end; ++i, d += 4) {
        const double X = x + i + 0.5;
        double best = 1e300;
        int w = -1;
        // Without branches: which site is nearer changes often enough along a run that a branch
        // on it costs more than the comparisons.
        for (int k = 0; k < kept; ++k) {
            const double dd = (keptX[k] - X) * (keptX[k] - X) + keptDy2[k];
            const bool nearer = dd < best;
            best = nearer ? dd : best;
            w = nearer ? k : w;
        }
        // No site nearer than 1e150 (none at all, in practice): the pixel itself.
        const float* from = w >= 0 ? pixel[w] : src.atOrClear(int(std::floor(X)), int(std::floor(Y)));
#if defined(__SSE2__)
        _mm_storeu_ps(d, _mm_loadu_ps(from));
#else
        std::memcpy(d, from, 16);
#endif
    }
}

// Rows [begin, end) of `region`. The runs and, for as many rows as share a grid row, their sites
// are worked out once.
void crystallizeRows(const NeighbourhoodSource& src, const CrystalGrid& g, const PixelRect& region,
                     const FloatRows& o, int begin, int end) {
    constexpr int kCapacity = 256; // every run of a 1080p row for cells of 8 px and more
    CrystalRun runs[kCapacity];
    int count = 0;
    const bool banded = crystalRuns(g, region.x, region.width, runs, kCapacity, count);
    int sitesRow = 0;
    bool sitesValid = false;
    for (int r = begin; r < end; ++r) {
        const double Y = region.top() - 1 - r + 0.5;
        const int j0 = g.row(Y);
        float* d = o(r);
        if (banded) {
            if (!sitesValid || j0 != sitesRow)
                for (int k = 0; k < count; ++k)
                    crystalSites(src, g, j0, runs[k]);
            sitesRow = j0;
            sitesValid = true;
            for (int k = 0; k < count; ++k)
                crystallizeRun(src, runs[k], region.x, Y, d);
            continue;
        }
        // Many small cells: one run at a time.
        CrystalRun run;
        for (int i = 0; i < region.width; i = run.end) {
            int one = 0;
            crystalRuns(g, region.x + i, region.width - i, &run, 1, one);
            run.begin += i;
            run.end += i;
            crystalSites(src, g, j0, run);
            crystallizeRun(src, run, region.x, Y, d);
        }
    }
}

} // namespace

void registerCrystallizeFilter(FilterRegistry& registry) {
    registry.registerFilter({QStringLiteral("CICrystallize"), withCentre({{FilterKey::radius, 20.0}}),
                             [](const Filter& f) -> std::optional<Image> {
                                 const auto image = f.image(FilterKey::image);
                                 if (!image) return std::nullopt;
                                 const double s = input(f, FilterKey::radius, 20, 1, 1000);
                                 const auto [cx, cy] = centre(f);
                                 return neighbourhoodImage(
                                     *image, image->extent(),
                                     [s](const PixelRect& r) { return r.outset(int(std::ceil(2 * s)) + 1); },
                                     [grid = CrystalGrid{s, cx, cy}](const NeighbourhoodSource& src,
                                                                     const PixelRect& region, QImage& out) {
                                         const FloatRows o = floatRows(out);
                                         parallelRows(region.height, [&](int begin, int end) {
                                             crystallizeRows(src, grid, region, o, begin, end);
                                         });
                                     });
                             }});
}

} // namespace cutova
