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

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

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

uint32_t hash2(int32_t x, int32_t y) {
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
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

// The halftone of `count` pixels whose screen positions at the first are (u0[s], v0[s]) in cell
// units; lanes of width V from pixel `i` on, as many as fit. Returns where it stopped.
template <class V>
inline int halftoneLanes(float* p, int i, int count, const float* u0, const float* v0,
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
        const V x = lanes<V>(float(i)) + step;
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
__attribute__((target("avx2"), flatten)) int halftoneLanesAvx2(float* p, int count, const float* u0,
                                                               const float* v0, const HalftoneScreens& h) {
    return halftoneLanes<Lanes8>(p, 0, count, u0, v0, h);
}
#endif

// One row of `count` pixels, the first at (x, y).
void halftoneRow(float* p, int count, int x, int y, const HalftoneScreens& h) {
    const double dy = y + 0.5 - h.cy;
    for (int start = 0; start < count; start += kHalftoneRun) {
        const int n = std::min(kHalftoneRun, count - start);
        const double dx = x + start + 0.5 - h.cx;
        // Where the run's first pixel lies in each screen's cell; double, so that far from the
        // centre the cell is not lost.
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
        if (wideColorLanes()) i = halftoneLanesAvx2(run, n, u0, v0, h);
        i = halftoneLanes<Lanes4>(run, i, n, u0, v0, h);
#endif
        halftoneLanes<float>(run, i, n, u0, v0, h);
    }
}

// Crystallize: Voronoi cells round one jittered site per grid cell of pitch s, the grid anchored
// at (cx, cy); a pixel takes the nearest of the nine sites of the 3 × 3 grid cells round its own
// (the first in row order on a tie) and shows the source pixel at that site.
struct CrystalGrid {
    double s, cx, cy;
    // The site of grid cell (i, j).
    void site(int i, int j, double& sx, double& sy) const {
        const uint32_t h = hash2(i, j);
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

// The run's pixels of the row at height Y. Only the sites that can be nearest somewhere in the
// run are compared, which picks the same site as comparing all nine, and only near the points
// where the nearest changes.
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
        if (!(nearMin[k] <= bound)) continue;
        keptX[kept] = run.sx[k];
        keptDy2[kept] = dy2[k];
        pixel[kept] = run.pixel[k];
        ++kept;
    }
    const auto store = [](float* d, const float* from) {
#if defined(__SSE2__)
        _mm_storeu_ps(d, _mm_loadu_ps(from));
#else
        std::memcpy(d, from, 16);
#endif
    };
    // Two sites at one x stay in one order of distance along the run only up to rounding, so
    // then every pixel compares.
    bool distinctX = true;
    for (int k = 0; k < kept; ++k)
        for (int l = k + 1; l < kept; ++l)
            distinctX = distinctX && keptX[k] != keptX[l];
    const double X0 = x + run.begin + 0.5;
    d += 4 * run.begin;
    for (int i = run.begin; i < run.end;) {
        const double X = x + i + 0.5;
        double best = 1e300;
        int w = -1;
        for (int k = 0; k < kept; ++k) {
            const double dd = (keptX[k] - X) * (keptX[k] - X) + keptDy2[k];
            if (dd < best) {
                best = dd;
                w = k;
            }
        }
        // No site nearer than 1e150 (none at all, in practice): the pixel itself.
        store(d, w >= 0 ? pixel[w] : src.atOrClear(int(std::floor(X)), int(std::floor(Y))));
        d += 4;
        ++i;
        if (w < 0 || !distinctX) continue;
        // Squared distances differ by a line in X, so a site further right becomes nearer than
        // w at one point, `cross` pixels past the run's first; pixels more than one short of the
        // first such point still show w (the rounding of the comparison is far smaller).
        double cross = 1e300;
        const double uw = keptX[w] - X0;
        for (int k = 0; k < kept; ++k) {
            if (!(keptX[k] > keptX[w])) continue;
            const double uk = keptX[k] - X0;
            cross = std::min(cross, ((uk * uk + keptDy2[k]) - (uw * uw + keptDy2[w])) / (2 * (uk - uw)));
        }
        const double safe = run.begin + cross - 1;
        const int stop = safe < run.end ? std::max(i, int(std::ceil(safe))) : run.end;
        for (; i < stop; ++i, d += 4)
            store(d, pixel[w]);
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
        const auto unchecked = [&](int from, int to) {
            for (int j = from; j < to; ++j) {
                double sx, sy;
                samplePoint(j, sx, sy);
                const double u = sx - 0.5, v = sy - 0.5;
                int x0 = int(u), y0 = int(v);
                x0 -= u < x0;
                y0 -= v < y0;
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
        unchecked(a, b);
        checked(b, e);
#else
        checked(i, e);
#endif
        d += 4 * (e - i);
        i = e;
    }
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
             const auto soft = blurred(*image, radius);
             if (!soft) return std::nullopt;
             // Unsharp masking of the luma only, so colours do not fringe.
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
                     parallelRows(region.height, [&](int begin, int end) {
                         for (int r = begin; r < end; ++r) {
                             const int y = region.top() - 1 - r;
                             float* d = o(r);
                             for (int i = 0; i < region.width; ++i, d += 4) {
                                 const int x = region.x + i;
                                 const float *a = src.atOrClear(x - 1, y + 1), *b = src.atOrClear(x, y + 1),
                                             *c = src.atOrClear(x + 1, y + 1), *l = src.atOrClear(x - 1, y),
                                             *m = src.atOrClear(x, y), *rr = src.atOrClear(x + 1, y),
                                             *e = src.atOrClear(x - 1, y - 1), *g = src.atOrClear(x, y - 1),
                                             *h = src.atOrClear(x + 1, y - 1);
                                 for (int ch = 0; ch < 3; ++ch) {
                                     const float gx =
                                         (c[ch] + 2 * rr[ch] + h[ch]) - (a[ch] + 2 * l[ch] + e[ch]);
                                     const float gy =
                                         (a[ch] + 2 * b[ch] + c[ch]) - (e[ch] + 2 * g[ch] + h[ch]);
                                     d[ch] = std::clamp(k * std::sqrt(gx * gx + gy * gy), 0.0f, m[3]);
                                 }
                                 d[3] = m[3];
                             }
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
             // Taps at most about 1.25 px apart at the default radius; bilinear sampling fills between.
             const int taps = std::clamp(int(std::ceil(radius)) * 2 + 1, 3, 33);
             const double ux = std::cos(angle), uy = std::sin(angle);
             const int pad = int(std::ceil(radius)) + 2;
             // An even average of bilinear samples along the direction, ±radius about each
             // pixel. Every pixel of a row takes a tap at the same offset, so each tap is a
             // weighted sum of two source rows at fixed columns: contiguous and cheap.
             return neighbourhoodImage(
                 *image, image->extent().insetBy(-radius, -radius),
                 [pad](const PixelRect& r) { return r.outset(pad); },
                 [=](const NeighbourhoodSource& src, const PixelRect& region, QImage& out) {
                     const FloatRows o = floatRows(out);
                     const float w = 1.0f / float(taps);
                     parallelRows(region.height, [&](int begin, int end) {
                         for (int r = begin; r < end; ++r) {
                             const int y = region.top() - 1 - r;
                             float* d = o(r);
                             std::memset(d, 0, size_t(region.width) * 16);
                             for (int t = 0; t < taps; ++t) {
                                 const double off = radius * (2.0 * t / (taps - 1) - 1);
                                 const double ox = off * ux, oy = off * uy;
                                 const int fx = int(std::floor(ox)), fy = int(std::floor(oy));
                                 const float wx = float(ox - fx), wy = float(oy - fy);
                                 const float k[4] = {w * (1 - wx) * (1 - wy), w * wx * (1 - wy),
                                                     w * (1 - wx) * wy, w * wx * wy};
                                 // Columns whose four samples all lie inside the source block.
                                 const int lo = std::max(0, src.rect.x - fx - region.x);
                                 const int hi = std::min(region.width, src.rect.right() - 1 - fx - region.x);
                                 for (int dy = 0; dy < 2; ++dy) {
                                     const int sy = y + fy + dy;
                                     if (sy < src.rect.y || sy >= src.rect.top()) continue;
                                     const float k0 = k[2 * dy], k1 = k[2 * dy + 1];
                                     const auto edge = [&](int i) {
                                         const int sx = region.x + i + fx;
                                         const float *a = src.atOrClear(sx, sy),
                                                     *b = src.atOrClear(sx + 1, sy);
                                         for (int c = 0; c < 4; ++c)
                                             d[4 * i + c] += k0 * a[c] + k1 * b[c];
                                     };
                                     for (int i = 0; i < std::min(lo, region.width); ++i)
                                         edge(i);
                                     if (lo < hi) {
                                         // The interior as one contiguous, vectorisable run.
                                         const float* a = src.at(region.x + lo + fx, sy);
                                         float* dd = d + 4 * lo;
                                         const int n = 4 * (hi - lo);
                                         int j = 0;
#if defined(__SSE2__)
                                         const __m128 w0 = _mm_set1_ps(k0), w1 = _mm_set1_ps(k1);
                                         for (; j < n; j += 4)
                                             _mm_storeu_ps(
                                                 dd + j,
                                                 _mm_add_ps(
                                                     _mm_loadu_ps(dd + j),
                                                     _mm_add_ps(_mm_mul_ps(w0, _mm_loadu_ps(a + j)),
                                                                _mm_mul_ps(w1, _mm_loadu_ps(a + j + 4)))));
#endif
                                         for (; j < n; ++j)
                                             dd[j] += k0 * a[j] + k1 * a[j + 4];
                                     }
                                     for (int i = std::max(hi, lo); i < region.width; ++i)
                                         edge(i);
                                 }
                             }
                         }
                     });
                 });
         }});

    registry.registerFilter(
        {QStringLiteral("CIZoomBlur"), withCentre({{QStringLiteral("inputAmount"), 20.0}}),
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const double amount = input(f, QStringLiteral("inputAmount"), 20, -1000, 1000);
             const auto [cx, cy] = centre(f);
             if (std::abs(amount) < 0.01) return *image;
             // Samples on the line towards the centre, reaching amount / 200 of the distance
             // (at most 90 %), so the streaks lengthen away from the centre.
             const double reach = std::clamp(amount / 200.0, -0.9, 0.9);
             constexpr int taps = 16;
             return neighbourhoodImage(
                 *image, image->extent(),
                 [=](const PixelRect& r) {
                     const double k = 1 - std::max(reach, 0.0);
                     const double grow = 1 - std::min(reach, 0.0);
                     const double xs[4] = {cx + (r.x - cx) * k, cx + (r.right() - cx) * k,
                                           cx + (r.x - cx) * grow, cx + (r.right() - cx) * grow};
                     const double ys[4] = {cy + (r.y - cy) * k, cy + (r.top() - cy) * k,
                                           cy + (r.y - cy) * grow, cy + (r.top() - cy) * grow};
                     const double l = std::min({double(r.x), xs[0], xs[1], xs[2], xs[3]});
                     const double rt = std::max({double(r.right()), xs[0], xs[1], xs[2], xs[3]});
                     const double b = std::min({double(r.y), ys[0], ys[1], ys[2], ys[3]});
                     const double t = std::max({double(r.top()), ys[0], ys[1], ys[2], ys[3]});
                     return PixelRect::covering({l, b, rt - l, t - b}).outset(2);
                 },
                 [=](const NeighbourhoodSource& src, const PixelRect& region, QImage& out) {
                     const FloatRows o = floatRows(out);
                     const float w = 1.0f / taps;
                     parallelRows(region.height, [&](int begin, int end) {
                         for (int r = begin; r < end; ++r) {
                             const double Y = region.top() - 1 - r + 0.5;
                             float* d = o(r);
                             // Each tap's scale and row position are the same along the row.
                             double scale[taps], tapY[taps];
                             for (int t = 0; t < taps; ++t) {
                                 scale[t] = 1 - reach * t / (taps - 1);
                                 tapY[t] = cy + (Y - cy) * scale[t];
                             }
                             for (int i = 0; i < region.width; ++i, d += 4) {
                                 const double X = region.x + i + 0.5;
#if defined(__SSE2__)
                                 __m128 acc = _mm_setzero_ps();
                                 for (int t = 0; t < taps; ++t)
                                     acc = _mm_add_ps(acc,
                                                      bilinearSample(src, cx + (X - cx) * scale[t], tapY[t]));
                                 _mm_storeu_ps(d, _mm_mul_ps(acc, _mm_set1_ps(w)));
#else
                                 float acc[4] = {0, 0, 0, 0};
                                 for (int t = 0; t < taps; ++t)
                                     sampleBilinear(src, cx + (X - cx) * scale[t], tapY[t], acc, w);
                                 std::memcpy(d, acc, 16);
#endif
                             }
                         }
                     });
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
