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

// Bilinear sample at (x, y) in image space (pixel centres at +0.5), transparent outside.
inline void sampleBilinear(const NeighbourhoodSource& s, double x, double y, float* acc, float w) {
    const double u = x - 0.5, v = y - 0.5;
    const double fu = std::floor(u), fv = std::floor(v);
    const int x0 = int(fu), y0 = int(fv);
    const float wx = float(u - fu), wy = float(v - fv);
    const float* p00 = s.atOrClear(x0, y0);
    const float* p10 = s.atOrClear(x0 + 1, y0);
    const float* p01 = s.atOrClear(x0, y0 + 1);
    const float* p11 = s.atOrClear(x0 + 1, y0 + 1);
    for (int c = 0; c < 4; ++c) {
        const float a = p00[c] + wx * (p10[c] - p00[c]);
        const float b = p01[c] + wx * (p11[c] - p01[c]);
        acc[c] += w * (a + wy * (b - a));
    }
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
             struct Screen {
                 double cosA, sinA;
             };
             std::array<Screen, 4> screens{};
             const double inkAngles[4] = {15, 75, 0, 45};
             for (int i = 0; i < 4; ++i) {
                 const double a = angle + inkAngles[i] * std::numbers::pi / 180;
                 screens[size_t(i)] = {std::cos(a), std::sin(a)};
             }
             const float edge = std::max(0.02f, (1 - sharp)) * 0.5f;
             return mapPixelsAt(*image, [=](float* p, int n, int x0, int y) {
                 for (int i = 0; i < n; ++i, p += 4) {
                     const float a = p[3];
                     if (!(a > 0)) continue;
                     const float k = 1.0f / a;
                     float ink[4] = {1 - clamp01(p[0] * k), 1 - clamp01(p[1] * k), 1 - clamp01(p[2] * k), 0};
                     const float black = std::min({ink[0], ink[1], ink[2]}) * gcr;
                     for (int c = 0; c < 3; ++c)
                         ink[c] = clamp01(ink[c] - black * ucr);
                     ink[3] = black;
                     const double dx = x0 + i + 0.5 - cx, dy = y + 0.5 - cy;
                     float cover[4];
                     for (int s = 0; s < 4; ++s) {
                         const Screen& sc = screens[size_t(s)];
                         const double u = (dx * sc.cosA + dy * sc.sinA) / width;
                         const double v = (-dx * sc.sinA + dy * sc.cosA) / width;
                         const float fu = float(u - std::floor(u)) - 0.5f,
                                     fv = float(v - std::floor(v)) - 0.5f;
                         const float dist = std::sqrt(fu * fu + fv * fv);
                         const float radius = std::sqrt(ink[s]) * 0.7071f;
                         cover[s] = clamp01((radius - dist) / edge + 0.5f);
                     }
                     for (int c = 0; c < 3; ++c)
                         p[c] = (1 - cover[c]) * (1 - cover[3]) * a;
                 }
             });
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

    registry.registerFilter(
        {QStringLiteral("CICrystallize"), withCentre({{FilterKey::radius, 20.0}}),
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             const double s = input(f, FilterKey::radius, 20, 1, 1000);
             const auto [cx, cy] = centre(f);
             // Voronoi cells round one jittered site per grid cell; each cell shows the pixel at
             // its site.
             return neighbourhoodImage(
                 *image, image->extent(),
                 [s](const PixelRect& r) { return r.outset(int(std::ceil(2 * s)) + 1); },
                 [s, cx, cy](const NeighbourhoodSource& src, const PixelRect& region, QImage& out) {
                     const FloatRows o = floatRows(out);
                     const auto site = [&](int i, int j, double& sx, double& sy) {
                         const uint32_t h = hash2(i, j);
                         sx = cx + (i + double(h & 0xffff) / 65536.0) * s;
                         sy = cy + (j + double(h >> 16) / 65536.0) * s;
                     };
                     parallelRows(region.height, [&](int begin, int end) {
                         for (int r = begin; r < end; ++r) {
                             const double Y = region.top() - 1 - r + 0.5;
                             const int j0 = int(std::floor((Y - cy) / s));
                             float* d = o(r);
                             for (int i = 0; i < region.width; ++i, d += 4) {
                                 const double X = region.x + i + 0.5;
                                 const int i0 = int(std::floor((X - cx) / s));
                                 double best = 1e300, bx = X, by = Y;
                                 for (int dj = -1; dj <= 1; ++dj)
                                     for (int di = -1; di <= 1; ++di) {
                                         double sx, sy;
                                         site(i0 + di, j0 + dj, sx, sy);
                                         const double dd = (sx - X) * (sx - X) + (sy - Y) * (sy - Y);
                                         if (dd < best) {
                                             best = dd;
                                             bx = sx;
                                             by = sy;
                                         }
                                     }
                                 std::memcpy(d, src.atOrClear(int(std::floor(bx)), int(std::floor(by))), 16);
                             }
                         }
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
                                         for (int j = 0; j < n; ++j)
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
                             for (int i = 0; i < region.width; ++i, d += 4) {
                                 const double X = region.x + i + 0.5;
                                 float acc[4] = {0, 0, 0, 0};
                                 for (int t = 0; t < taps; ++t) {
                                     const double k = 1 - reach * t / (taps - 1);
                                     sampleBilinear(src, cx + (X - cx) * k, cy + (Y - cy) * k, acc, w);
                                 }
                                 std::memcpy(d, acc, 16);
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
                     const FloatRows o = floatRows(out);
                     parallelRows(region.height, [&](int begin, int end) {
                         for (int r = begin; r < end; ++r) {
                             const double Y = region.top() - 1 - r + 0.5;
                             float* d = o(r);
                             for (int i = 0; i < region.width; ++i, d += 4) {
                                 const double dx = region.x + i + 0.5 - cx, dy = Y - cy;
                                 double phi = std::atan2(dy, dx) - angle;
                                 phi = std::fmod(phi, wedge);
                                 if (phi < 0) phi += wedge;
                                 if (phi > wedge / 2) phi = wedge - phi;
                                 phi += angle;
                                 const double rad = std::hypot(dx, dy);
                                 float acc[4] = {0, 0, 0, 0};
                                 sampleBilinear(src, cx + rad * std::cos(phi), cy + rad * std::sin(phi), acc,
                                                1);
                                 std::memcpy(d, acc, 16);
                             }
                         }
                     });
                 });
         }});
}

} // namespace cutova
