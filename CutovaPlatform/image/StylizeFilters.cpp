// Filters that read neighbouring pixels: bloom, luminance sharpening, pixellate, CMYK halftone,
// edges, crystallize, motion blur, zoom blur and kaleidoscope. The patterns of pixellate,
// crystallize, halftone and zoom blur are anchored at their centre input (150, 150 by
// default), not at the frame's centre. Sizes are limited so that no input asks for unbounded
// work, and a non-finite input reads as its default.
#include "image/Filter.h"
#include "image/FilterCatalogue.h"
#include "image/FilterNodes.h"
#include "image/FloatRows.h"
#include "image/ParallelRows.h"
#include "image/PatternHash.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <tuple>
#include <type_traits>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Eight-float vectors pass only between functions inlined into one built for AVX2.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace cutova {

namespace {

double input(const Filter& f, const QString& key, double fallback, double lo, double hi) {
    const double v = f.number(key).value_or(fallback);
    return std::clamp(std::isfinite(v) ? v : fallback, lo, hi);
}

std::array<double, 2> centre(const Filter& f) {
    const std::vector<double> v = f.vector(QStringLiteral("inputCenter"));
    if (v.size() < 2 || !std::isfinite(v[0]) || !std::isfinite(v[1])) return {150, 150};
    return {std::clamp(v[0], -1e7, 1e7), std::clamp(v[1], -1e7, 1e7)};
}

const std::vector<std::pair<QString, FilterValue>>
withCentre(std::vector<std::pair<QString, FilterValue>> d) {
    d.insert(d.begin(), {FilterKey::image, {}});
    d.push_back({QStringLiteral("inputCenter"), std::vector<double>{150, 150}});
    return d;
}

// The four pixels around (u, v) in pixel-corner coordinates and the weights between them;
// transparent outside the block. False when the point lies too far out to have any.
struct BilinearTaps {
    const float *p00, *p10, *p01, *p11;
    float wx, wy;
};
inline bool bilinearTaps(const NeighbourhoodSource& s, double u, double v, BilinearTaps& t) {
    if (!(std::abs(u) < 1e9 && std::abs(v) < 1e9)) return false; // far outside or not a number
    int x0 = int(u), y0 = int(v);
    x0 -= u < x0; // floor
    y0 -= v < y0;
    t.wx = float(u - x0);
    t.wy = float(v - y0);
    if (x0 >= s.rect.x && x0 + 1 < s.rect.right() && y0 >= s.rect.y && y0 + 1 < s.rect.top()) {
        t.p00 = s.at(x0, y0);
        t.p10 = t.p00 + 4;
        t.p01 = s.at(x0, y0 + 1);
        t.p11 = t.p01 + 4;
    } else {
        t.p00 = s.atOrClear(x0, y0);
        t.p10 = s.atOrClear(x0 + 1, y0);
        t.p01 = s.atOrClear(x0, y0 + 1);
        t.p11 = s.atOrClear(x0 + 1, y0 + 1);
    }
    return true;
}

#if defined(__SSE2__)
// Bilinear sample at (x, y) in image space (pixel centres at +0.5), transparent outside.
inline __m128 bilinearSample(const NeighbourhoodSource& s, double x, double y) {
    BilinearTaps t;
    if (!bilinearTaps(s, x - 0.5, y - 0.5, t)) return _mm_setzero_ps();
    const __m128 a00 = _mm_loadu_ps(t.p00), a01 = _mm_loadu_ps(t.p01);
    const __m128 kx = _mm_set1_ps(t.wx);
    const __m128 a = _mm_add_ps(a00, _mm_mul_ps(kx, _mm_sub_ps(_mm_loadu_ps(t.p10), a00)));
    const __m128 b = _mm_add_ps(a01, _mm_mul_ps(kx, _mm_sub_ps(_mm_loadu_ps(t.p11), a01)));
    return _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(t.wy), _mm_sub_ps(b, a)));
}
#endif

// acc += w · the bilinear sample at (x, y) in image space.
inline void sampleBilinear(const NeighbourhoodSource& s, double x, double y, float* acc, float w) {
#if defined(__SSE2__)
    _mm_storeu_ps(acc, _mm_add_ps(_mm_loadu_ps(acc), _mm_mul_ps(_mm_set1_ps(w), bilinearSample(s, x, y))));
#else
    BilinearTaps t;
    if (!bilinearTaps(s, x - 0.5, y - 0.5, t)) return;
    for (int c = 0; c < 4; ++c) {
        const float a = t.p00[c] + t.wx * (t.p10[c] - t.p00[c]);
        const float b = t.p01[c] + t.wx * (t.p11[c] - t.p01[c]);
        acc[c] += w * (a + t.wy * (b - a));
    }
#endif
}

// Four pixels (or eight, on the AVX2 path) as planes of their channels, in order, and back.
template <class V> struct PixelPlanes { V r, g, b, a; };
#if defined(CUTOVA_IMAGE_LANES_X86)
inline PixelPlanes<Lanes4> loadPlanes4(const float* p) {
    __m128 r = _mm_loadu_ps(p), g = _mm_loadu_ps(p + 4), b = _mm_loadu_ps(p + 8), a = _mm_loadu_ps(p + 12);
    _MM_TRANSPOSE4_PS(r, g, b, a);
    return {r, g, b, a};
}
inline void storePlanes4(const PixelPlanes<Lanes4>& q, float* p) {
    __m128 r = q.r, g = q.g, b = q.b, a = q.a;
    _MM_TRANSPOSE4_PS(r, g, b, a);
    _mm_storeu_ps(p, r);
    _mm_storeu_ps(p + 4, g);
    _mm_storeu_ps(p + 8, b);
    _mm_storeu_ps(p + 12, a);
}
inline Lanes4 sqrtLanes(Lanes4 v) {
    return _mm_sqrt_ps(v);
}
__attribute__((target("avx2"))) inline PixelPlanes<Lanes8> loadPlanes8(const float* p) {
    const PixelPlanes<Lanes4> lo = loadPlanes4(p), hi = loadPlanes4(p + 16);
    return {_mm256_set_m128(hi.r, lo.r), _mm256_set_m128(hi.g, lo.g), _mm256_set_m128(hi.b, lo.b),
            _mm256_set_m128(hi.a, lo.a)};
}
__attribute__((target("avx2"))) inline void storePlanes8(const PixelPlanes<Lanes8>& q, float* p) {
    storePlanes4({_mm256_castps256_ps128(q.r), _mm256_castps256_ps128(q.g), _mm256_castps256_ps128(q.b),
                  _mm256_castps256_ps128(q.a)},
                 p);
    storePlanes4({_mm256_extractf128_ps(q.r, 1), _mm256_extractf128_ps(q.g, 1), _mm256_extractf128_ps(q.b, 1),
                  _mm256_extractf128_ps(q.a, 1)},
                 p + 16);
}
__attribute__((target("avx2"))) inline Lanes8 sqrtLanes(Lanes8 v) {
    return _mm256_sqrt_ps(v);
}
#endif
inline float sqrtLanes(float v) {
    return std::sqrt(v);
}

// v − ⌊v⌋ in place, lane by lane, for |v| < 2³¹ (the same result at every width). In place, so
// that no eight-float vector is passed to a function built without AVX.
template <ColorValue V> inline void keepFraction(V& v) {
    if constexpr (std::same_as<V, float>) {
        const float t = float(int32_t(v));
        v -= t > v ? t - 1.0f : t;
    } else {
        const V t = __builtin_convertvector(__builtin_convertvector(v, IntLanes<V>), V);
        v -= t > v ? t - 1.0f : t;
    }
}

// The CMYK halftone: the inks of each pixel (grey component replaced by black, under-colour
// removed), each drawn as a dot in its own screen, turned by its own angle.
struct HalftoneScreens {
    // A screen's cell coordinates per pixel step along x and along y (cell pitch included).
    double cosA[4], sinA[4];
    float gcr, ucr, inverseEdge;
    double cx, cy;
};

// Pixels along a row stay within this many of a point where the screen position is taken in
// double, so the float steps from it lose nothing visible however far the row is from the centre.
constexpr int kHalftoneRun = 64;

// The halftone of `count` pixels, the first `first` pixels past an anchor whose screen positions
// are (u0[s], v0[s]) in cell units; lanes of width V from pixel `i` on, as many as fit. Returns
// where it stopped.
template <class V>
inline int halftoneLanes(float* p, int i, int count, int first, const float* u0, const float* v0,
                         const HalftoneScreens& h) {
    constexpr int n = laneCount<V>();
    V step{};
    if constexpr (!std::same_as<V, float>)
        for (int j = 0; j < n; ++j)
            step[j] = float(j);
    for (; i + n <= count; i += n) {
        PixelPlanes<V> q;
        if constexpr (std::same_as<V, float>) {
            q = {p[4 * i], p[4 * i + 1], p[4 * i + 2], p[4 * i + 3]};
        } else if constexpr (std::same_as<V, Lanes4>) {
            q = loadPlanes4(p + 4 * i);
        } else {
            q = loadPlanes8(p + 4 * i);
        }
        const V zero = lanes<V>(0.0f), one = lanes<V>(1.0f), half = lanes<V>(0.5f);
        const auto some = q.a > zero;
        const V k = some ? one / q.a : zero;
        V ink[4] = {one - clamp01(q.r * k), one - clamp01(q.g * k), one - clamp01(q.b * k), zero};
        const V black = minOf(minOf(ink[0], ink[1]), ink[2]) * h.gcr;
        for (int c = 0; c < 3; ++c)
            ink[c] = clamp01(ink[c] - black * h.ucr);
        ink[3] = black;
        const V x = lanes<V>(float(first + i)) + step;
        V cover[4];
        for (int s = 0; s < 4; ++s) {
            V fu = u0[s] + x * float(h.cosA[s]), fv = v0[s] - x * float(h.sinA[s]);
            keepFraction(fu);
            keepFraction(fv);
            fu -= half;
            fv -= half;
            const V dist = sqrtLanes(fu * fu + fv * fv);
            const V radius = sqrtLanes(ink[s]) * 0.7071f;
            cover[s] = clamp01((radius - dist) * h.inverseEdge + half);
        }
        const V keep = one - cover[3];
        q.r = some ? (one - cover[0]) * keep * q.a : q.r;
        q.g = some ? (one - cover[1]) * keep * q.a : q.g;
        q.b = some ? (one - cover[2]) * keep * q.a : q.b;
        if constexpr (std::same_as<V, float>) {
            p[4 * i] = q.r;
            p[4 * i + 1] = q.g;
            p[4 * i + 2] = q.b;
        } else if constexpr (std::same_as<V, Lanes4>) {
            storePlanes4(q, p + 4 * i);
        } else {
            storePlanes8(q, p + 4 * i);
        }
    }
    return i;
}

#if defined(CUTOVA_IMAGE_LANES_X86)
__attribute__((target("avx2"), flatten)) int halftoneLanesAvx2(float* p, int count, int first,
                                                               const float* u0, const float* v0,
                                                               const HalftoneScreens& h) {
    return halftoneLanes<Lanes8>(p, 0, count, first, u0, v0, h);
}
#endif

// One row of `count` pixels, the first at (x, y).
void halftoneRow(float* p, int count, int x, int y, const HalftoneScreens& h) {
    const double dy = y + 0.5 - h.cy;
    for (int start = 0, n = 0; start < count; start += n) {
        // Runs are anchored at whole multiples of their length along x, so a tile draws its
        // pixels exactly as the whole frame does.
        const int first = (((x + start) % kHalftoneRun) + kHalftoneRun) % kHalftoneRun;
        n = std::min(count - start, kHalftoneRun - first);
        const double dx = x + start - first + 0.5 - h.cx;
        // Where the anchor lies in each screen's cell; double, so that far from the centre the
        // cell is not lost.
        float u0[4], v0[4];
        for (int s = 0; s < 4; ++s) {
            const double u = dx * h.cosA[s] + dy * h.sinA[s];
            const double v = -dx * h.sinA[s] + dy * h.cosA[s];
            u0[s] = float(u - std::floor(u));
            v0[s] = float(v - std::floor(v));
        }
        float* run = p + 4 * start;
        int i = 0;
#if defined(CUTOVA_IMAGE_LANES_X86)
        if (wideColorLanes()) i = halftoneLanesAvx2(run, n, first, u0, v0, h);
        i = halftoneLanes<Lanes4>(run, i, n, first, u0, v0, h);
#endif
        halftoneLanes<float>(run, i, n, first, u0, v0, h);
    }
}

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

// The kaleidoscope fold: a point at angle θ from the centre (less the pattern's angle) lies in
// wedge m = ⌊θ / wedge⌋; it is turned back by m wedges, and mirrored across the wedge's middle
// when it lies in the wedge's far half, so the picture repeats `count` times round the centre.
struct KaleidoscopeFold {
    int count;
    double angle, wedge, cx, cy;
    double rotCos[64], rotSin[64];
    double mirrorCos, mirrorSin;
};

// One output row at height Y, `width` pixels from column x. Along a row the fold changes only
// where the row crosses one of the rays that bound the half-wedges, so each run between two
// crossings takes its wedge from one atan2 and ends where the row meets the ray it leaves by. A
// pixel within rounding of a ray may take the fold of the half-wedge beside its own; the fold is
// continuous there, so it samples the same point.
void kaleidoscopeRow(const NeighbourhoodSource& src, const KaleidoscopeFold& f, int x, double Y, int width,
                     float* d) {
    const double dy = Y - f.cy;
    for (int i = 0; i < width;) {
        const double dx0 = x + i + 0.5 - f.cx;
        const double theta = std::atan2(dy, dx0) - f.angle;
        const double m = std::floor(theta / f.wedge);
        const double rel = theta - m * f.wedge;
        const int k = ((int(m) % f.count) + f.count) % f.count;
        const bool mirrored = rel > f.wedge / 2;
        // Moving right, the angle falls above the centre and rises below it: the run ends where
        // the row meets the half-wedge's lower or upper ray, if it meets it to the right at all.
        const double low = m * f.wedge + (mirrored ? f.wedge / 2 : 0);
        int e = width;
        if (dy != 0) {
            const double ray = f.angle + (dy > 0 ? low : low + f.wedge / 2);
            const double s = std::sin(ray);
            if (s * dy > 0) {
                const double crossing = dy * std::cos(ray) / s + f.cx - 0.5 - x;
                if (crossing < width) e = int(std::max(double(i + 1), std::ceil(crossing)));
            }
        } else if (dx0 < 0) {
            // On the centre's own row the angle jumps from π to 0 where dx turns non-negative.
            e = int(std::clamp(std::ceil(f.cx - 0.5 - x), double(i + 1), double(width)));
        }
        const double rc = f.rotCos[k], rs = f.rotSin[k];
        // Where pixel i samples.
        const auto samplePoint = [&](int i, double& sx, double& sy) {
            const double dx = x + i + 0.5 - f.cx;
            double qx = rc * dx - rs * dy;
            double qy = rs * dx + rc * dy;
            if (mirrored) {
                const double mx = f.mirrorCos * qx + f.mirrorSin * qy;
                qy = f.mirrorSin * qx - f.mirrorCos * qy;
                qx = mx;
            }
            sx = f.cx + qx;
            sy = f.cy + qy;
        };
        // Samples anywhere, transparent outside the source.
        const auto checked = [&](int from, int to) {
            for (int j = from; j < to; ++j) {
                double sx, sy;
                samplePoint(j, sx, sy);
                float acc[4] = {0, 0, 0, 0};
                sampleBilinear(src, sx, sy, acc, 1);
                std::memcpy(d + 4 * (j - i), acc, 16);
            }
        };
#if defined(__SSE2__)
        // Samples whose four taps are all a pixel inside the source: bilinearSample's taps and
        // sums, without its checks.
        const qsizetype stride = src.bytesPerLine / qsizetype(sizeof(float));
        const float* origin = reinterpret_cast<const float*>(src.bits) + (src.rect.top() - 1) * stride -
                              4 * qsizetype(src.rect.x); // where pixel (0, 0) would lie
        // The fold's mirror and, for a block that starts at or right of the origin, the sign of
        // the tap positions are fixed for the run, so the loop is built for each case.
        const auto unchecked = [&](int from, int to, auto mirror, auto nonNegative) {
            for (int j = from; j < to; ++j) {
                const double dx = x + j + 0.5 - f.cx;
                double qx = rc * dx - rs * dy;
                double qy = rs * dx + rc * dy;
                if constexpr (decltype(mirror)::value) {
                    const double mx = f.mirrorCos * qx + f.mirrorSin * qy;
                    qy = f.mirrorSin * qx - f.mirrorCos * qy;
                    qx = mx;
                }
                const double u = f.cx + qx - 0.5, v = f.cy + qy - 0.5;
                int x0 = int(u), y0 = int(v);
                if constexpr (!decltype(nonNegative)::value) {
                    x0 -= u < x0;
                    y0 -= v < y0;
                }
                const __m128 kx = _mm_set1_ps(float(u - x0)), ky = _mm_set1_ps(float(v - y0));
                const float* p0 = origin - y0 * stride + 4 * x0;
                const float* p1 = p0 - stride;
                const __m128 a00 = _mm_loadu_ps(p0), a01 = _mm_loadu_ps(p1);
                const __m128 a = _mm_add_ps(a00, _mm_mul_ps(kx, _mm_sub_ps(_mm_loadu_ps(p0 + 4), a00)));
                const __m128 b = _mm_add_ps(a01, _mm_mul_ps(kx, _mm_sub_ps(_mm_loadu_ps(p1 + 4), a01)));
                _mm_storeu_ps(d + 4 * (j - i), _mm_add_ps(a, _mm_mul_ps(ky, _mm_sub_ps(b, a))));
            }
        };
        const auto wellInside = [&](int j) {
            double sx, sy;
            samplePoint(j, sx, sy);
            return sx >= src.rect.x + 1.5 && sx < src.rect.right() - 2.5 && sy >= src.rect.y + 1.5 &&
                   sy < src.rect.top() - 2.5;
        };
        // The samples lie on a segment, so the well-inside ones are one stretch [a, b): worked out
        // from the ends a pixel short on each side, then checked at its own ends.
        int a = i, b = i;
        if (e - 1 > i) {
            double sx0, sy0, sx1, sy1;
            samplePoint(i, sx0, sy0);
            samplePoint(e - 1, sx1, sy1);
            const double steps = e - 1 - i;
            double lo = 0, hi = steps;
            const auto limit = [&](double c0, double c1, double low, double high) {
                const double dc = (c1 - c0) / steps;
                if (dc > 0) {
                    lo = std::max(lo, (low - c0) / dc);
                    hi = std::min(hi, (high - c0) / dc);
                } else if (dc < 0) {
                    lo = std::max(lo, (high - c0) / dc);
                    hi = std::min(hi, (low - c0) / dc);
                } else if (!(c0 >= low && c0 < high)) {
                    hi = -1;
                }
            };
            limit(sx0, sx1, src.rect.x + 2.5, src.rect.right() - 3.5);
            limit(sy0, sy1, src.rect.y + 2.5, src.rect.top() - 3.5);
            if (lo <= hi) {
                a = i + int(std::ceil(lo));
                b = i + int(std::floor(hi)) + 1;
                if (a >= b || !wellInside(a) || !wellInside(b - 1)) a = b = i;
            }
        } else if (wellInside(i)) {
            b = e;
        }
        checked(i, a);
        // Taps a pixel inside a block at or right of the origin lie at positive positions, where
        // truncation rounds down.
        const bool nonNegative = src.rect.x >= 0 && src.rect.y >= 0;
        using Yes = std::true_type;
        using No = std::false_type;
        if (mirrored)
            nonNegative ? unchecked(a, b, Yes{}, Yes{}) : unchecked(a, b, Yes{}, No{});
        else
            nonNegative ? unchecked(a, b, No{}, Yes{}) : unchecked(a, b, No{}, No{});
        checked(b, e);
#else
        checked(i, e);
#endif
        d += 4 * (e - i);
        i = e;
    }
}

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

// Per-thread scratch buffers of at least `floats` floats, one per `use` (0 to 2) so that a step
// may hold several at once; each grows only when a larger block comes.
float* stylizeScratch(int use, size_t floats) {
    thread_local std::vector<float> buffers[3];
    std::vector<float>& b = buffers[use];
    if (b.size() < floats) b.resize(floats);
    return b.data();
}

inline Lanes4 loadLanes4(const float* p) {
    Lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

#if defined(CUTOVA_IMAGE_LANES_X86)
// gaussianPlanePass eight floats a step, for processors with AVX2 (n a multiple of 8).
__attribute__((target("avx2,fma"))) void gaussianPlanePassAvx2(const float* c, ptrdiff_t step, const float* w,
                                                               int r, int n, float* out) {
    for (int i = 0; i < n; i += 8) {
        __m256 acc = _mm256_mul_ps(_mm256_set1_ps(w[0]), _mm256_loadu_ps(c + i));
        for (int k = 1; k <= r; ++k)
            acc = _mm256_fmadd_ps(
                _mm256_set1_ps(w[k]),
                _mm256_add_ps(_mm256_loadu_ps(c + i - k * step), _mm256_loadu_ps(c + i + k * step)), acc);
        _mm256_storeu_ps(out + i, acc);
    }
}
#endif

// out[i] = w[0]·c[i] + Σ w[k]·(c[i − k·step] + c[i + k·step]) for k ≤ r and i < n (n a multiple
// of 8): one Gaussian pass over a plane of single floats, along a row (step 1) or a column (the
// row pitch).
void gaussianPlanePass(const float* c, ptrdiff_t step, const float* w, int r, int n, float* out) {
#if defined(CUTOVA_IMAGE_LANES_X86)
    if (wideColorLanes()) return gaussianPlanePassAvx2(c, step, w, r, n, out);
#endif
    for (int i = 0; i < n; i += 4) {
        Lanes4 acc = w[0] * loadLanes4(c + i);
        for (int k = 1; k <= r; ++k)
            acc += w[k] * (loadLanes4(c + i - k * step) + loadLanes4(c + i + k * step));
        std::memcpy(out + i, &acc, sizeof acc);
    }
}

// Unsharp masking of the luma for radii up to a few pixels. Luma is linear, so the luma of the
// blurred picture is the blurred luma: one plane is blurred (a Gaussian of sigma = radius, the
// picture transparent beyond its edges) instead of four channels, in bands of rows that stay in
// cache, and k × (luma − blurred luma) is added to each colour, within 0…alpha.
Image lumaSharpened(const Image& image, float k, double sigma) {
    const int reach = std::max(1, int(std::ceil(3 * sigma)));
    const cv::Mat kernel = cv::getGaussianKernel(2 * reach + 1, sigma, CV_64F);
    std::vector<float> w(size_t(reach) + 1);
    for (int i = 0; i <= reach; ++i)
        w[size_t(i)] = float(kernel.at<double>(reach + i));
    return neighbourhoodImage(
        image, image.extent(), [reach](const PixelRect& r) { return r.outset(reach); },
        [k, w, reach](const NeighbourhoodSource& src, const PixelRect& region, QImage& out) {
            const FloatRows o = floatRows(out);
            // Plane rows padded to whole vectors; each luma row has `reach` columns either side.
            const int pitch = (region.width + 7) & ~7, lineLength = pitch + 2 * reach;
            parallelRows(region.height, [&](int begin, int end) {
                // Per band: its rows' luma, the rows it needs blurred along each row, one luma
                // row with its margins, and one row of the differences.
                const int band = end - begin, rows = band + 2 * reach;
                float* luma0 =
                    stylizeScratch(0, size_t(band + rows + 1) * size_t(pitch) + size_t(lineLength));
                float* rowBlurred = luma0 + size_t(band) * size_t(pitch);
                float* line = rowBlurred + size_t(rows) * size_t(pitch);
                float* delta = line + lineLength;
                for (int j = 0; j < rows; ++j) {
                    const int y = region.top() - 1 - (begin - reach + j);
                    std::memset(line, 0, size_t(lineLength) * sizeof(float));
                    if (y >= src.rect.y && y < src.rect.top()) {
                        const int x0 = region.x - reach;
                        const int lo = std::max(x0, src.rect.x),
                                  hi = std::min(x0 + lineLength, src.rect.right());
                        const float* p = lo < hi ? src.at(lo, y) : nullptr;
                        for (int x = lo; x < hi; ++x, p += 4)
                            line[x - x0] = luma(p);
                    }
                    if (j >= reach && j < reach + band)
                        std::memcpy(luma0 + size_t(j - reach) * size_t(pitch), line + reach,
                                    size_t(pitch) * sizeof(float));
                    gaussianPlanePass(line + reach, 1, w.data(), reach, pitch,
                                      rowBlurred + size_t(j) * size_t(pitch));
                }
                for (int r = begin; r < end; ++r) {
                    gaussianPlanePass(rowBlurred + size_t(r - begin + reach) * size_t(pitch), pitch, w.data(),
                                      reach, pitch, delta);
                    const float* l = luma0 + size_t(r - begin) * size_t(pitch);
                    for (int i = 0; i < pitch; ++i)
                        delta[i] = k * (l[i] - delta[i]);
                    const int y = region.top() - 1 - r;
                    const float* p = src.at(region.x, y);
                    float* d = o(r);
                    for (int i = 0; i < region.width; ++i, p += 4, d += 4) {
                        const float a = p[3];
#if defined(__SSE2__)
                        const __m128 v = _mm_add_ps(_mm_loadu_ps(p), _mm_set1_ps(delta[i]));
                        _mm_storeu_ps(d, _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(a)));
#else
                        for (int c = 0; c < 3; ++c)
                            d[c] = std::clamp(p[c] + delta[i], 0.0f, a);
#endif
                        d[3] = a;
                    }
                }
            });
        });
}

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

std::optional<Image> blurred(const Image& image, double radius) {
    return applyFilter(QStringLiteral("CIGaussianBlur"),
                       {{FilterKey::image, image}, {FilterKey::radius, radius}});
}

const auto bounded = [](const PixelRect& r, int pad) { return r.outset(pad); };

} // namespace

void registerStylizeFilters(FilterRegistry& registry) {
    registry.registerFilter(
        {QStringLiteral("CIBloom"),
         {{FilterKey::image, {}}, {QStringLiteral("inputIntensity"), 0.5}, {FilterKey::radius, 10.0}},
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const float k = float(input(f, QStringLiteral("inputIntensity"), 0.5, -8, 8));
             const double radius = input(f, FilterKey::radius, 10, 0, 1000);
             if (k == 0) return *image;
             const auto glow = blurred(*image, radius);
             if (!glow) return std::nullopt;
             // The blurred picture screened over the original.
             return combinePixels(*image, glow->cropped(image->extent()),
                                  [k](float* p, const float* b, int n) {
                                      for (int i = 0; i < n; ++i, p += 4, b += 4) {
                                          const float a = p[3];
                                          for (int c = 0; c < 3; ++c)
                                              p[c] = std::clamp(p[c] + k * b[c] * (1 - p[c]), 0.0f, a);
                                      }
                                  });
         }});

    registry.registerFilter(
        {QStringLiteral("CISharpenLuminance"),
         {{FilterKey::image, {}}, {QStringLiteral("inputSharpness"), 0.4}, {FilterKey::radius, 1.69}},
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const float k = float(input(f, QStringLiteral("inputSharpness"), 0.4, -64, 64));
             const double radius = input(f, FilterKey::radius, 1.69, 0, 100);
             if (k == 0) return *image;
             // Unsharp masking of the luma only, so colours do not fringe.
             if (radius > 0.1 && radius < 5) return lumaSharpened(*image, k, radius);
             // Wide radii blur a reduced copy of the picture, which the Gaussian blur does.
             const auto soft = blurred(*image, radius);
             if (!soft) return std::nullopt;
             return combinePixels(*image, *soft, [k](float* p, const float* b, int n) {
                 for (int i = 0; i < n; ++i, p += 4, b += 4) {
                     const float d = k * (luma(p) - luma(b));
                     for (int c = 0; c < 3; ++c)
                         p[c] = std::clamp(p[c] + d, 0.0f, p[3]);
                 }
             });
         }});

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

    registry.registerFilter(
        {QStringLiteral("CICMYKHalftone"),
         withCentre({{QStringLiteral("inputWidth"), 6.0},
                     {QStringLiteral("inputAngle"), 0.0},
                     {QStringLiteral("inputSharpness"), 0.7},
                     {QStringLiteral("inputGCR"), 1.0},
                     {QStringLiteral("inputUCR"), 0.5}}),
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const double width = input(f, QStringLiteral("inputWidth"), 6, 1, 4096);
             const double angle = input(f, QStringLiteral("inputAngle"), 0, -1e4, 1e4);
             const float sharp = float(input(f, QStringLiteral("inputSharpness"), 0.7, 0, 1));
             const float gcr = float(input(f, QStringLiteral("inputGCR"), 1, 0, 1));
             const float ucr = float(input(f, QStringLiteral("inputUCR"), 0.5, 0, 1));
             const auto [cx, cy] = centre(f);
             // One dot screen per ink, each turned by its own classic angle.
             HalftoneScreens h{};
             const double inkAngles[4] = {15, 75, 0, 45};
             for (int i = 0; i < 4; ++i) {
                 const double a = angle + inkAngles[i] * std::numbers::pi / 180;
                 // Scaled by the dot pitch here so that no pixel divides by it.
                 h.cosA[i] = std::cos(a) / width;
                 h.sinA[i] = std::sin(a) / width;
             }
             h.gcr = gcr;
             h.ucr = ucr;
             h.inverseEdge = 1 / (std::max(0.02f, (1 - sharp)) * 0.5f);
             h.cx = cx;
             h.cy = cy;
             return mapPixelsAt(*image, [h](float* p, int n, int x0, int y) { halftoneRow(p, n, x0, y, h); });
         }});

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

    registry.registerFilter(
        {QStringLiteral("CIKaleidoscope"),
         withCentre({{QStringLiteral("inputCount"), 6.0}, {QStringLiteral("inputAngle"), 0.0}}),
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const int count = int(input(f, QStringLiteral("inputCount"), 6, 1, 64));
             const double angle =
                 std::fmod(input(f, QStringLiteral("inputAngle"), 0, -1e6, 1e6), 2 * std::numbers::pi);
             const auto [cx, cy] = centre(f);
             const double wedge = 2 * std::numbers::pi / count;
             // Every point is folded into the first wedge (mirrored across its middle), so the
             // picture repeats `count` times around the centre.
             return neighbourhoodImage(
                 *image, image->extent(), [image](const PixelRect&) { return image->node()->pixelBounds(); },
                 [=](const NeighbourhoodSource& src, const PixelRect& region, QImage& out) {
                     // Folding is a rotation back by whole wedges, then a mirror across the
                     // wedge's middle for the far half: matrices taken once.
                     KaleidoscopeFold fold{count, angle, wedge, cx, cy, {}, {}, 0, 0};
                     for (int m = 0; m < count; ++m) {
                         fold.rotCos[m] = std::cos(-m * wedge);
                         fold.rotSin[m] = std::sin(-m * wedge);
                     }
                     fold.mirrorCos = std::cos(2 * angle + wedge);
                     fold.mirrorSin = std::sin(2 * angle + wedge);
                     const FloatRows o = floatRows(out);
                     parallelRows(region.height, [&](int begin, int end) {
                         for (int r = begin; r < end; ++r)
                             kaleidoscopeRow(src, fold, region.x, region.top() - 1 - r + 0.5, region.width,
                                             o(r));
                     });
                 });
         }});
}

} // namespace cutova
