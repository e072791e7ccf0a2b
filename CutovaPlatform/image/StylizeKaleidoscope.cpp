// The kaleidoscope: every point folded into the first wedge round the centre.
#include "image/StylizeSupport.h"

namespace cutova {

namespace {

using namespace stylize;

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

} // namespace

void registerKaleidoscopeFilter(FilterRegistry& registry) {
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
