// The pattern filters that take shortcuts against their plain definitions: CMYK halftone (four
// dot screens stepped along each row, in lanes), crystallize (runs of one grid column, only the
// sites that can be nearest compared), kaleidoscope (one angle per run between the fold's rays)
// and the channel shift of chromatic aberration (one pass for three colour matrices, two moves
// and two sums). Each is held to its definition, per pixel, and drawn as a tile of the frame.
#include "image/ColorLanes.h"
#include "image/Filter.h"
#include "image/ImageContext.h"
#include "image/PatternHash.h"
#include "media/FrameConversion.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>

using namespace cutova;

namespace {

constexpr int kPatternW = 150, kPatternH = 100;
const ImageRect kPatternFrame{0, 0, kPatternW, kPatternH};
const ImageRect kPatternTile{29, 17, 67, 41};

using PatternPixel = std::array<float, 4>;

// Premultiplied float pictures, top row first: random colours under a varying alpha with a fully
// transparent band, or smooth opaque colour fields.
QImage patternPicture(bool translucent, int w = kPatternW, int h = kPatternH) {
    QImage f(w, h, kFloatFrameFormat);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int row = 0; row < h; ++row) {
        float* p = reinterpret_cast<float*>(f.scanLine(row));
        for (int x = 0; x < w; ++x, p += 4) {
            const float a = !translucent ? 1.0f : (row % 10 == 3 ? 0.0f : 0.2f + 0.8f * unit(random));
            for (int c = 0; c < 3; ++c)
                p[c] = a * (translucent ? unit(random)
                                        : float(0.5 + 0.45 * std::sin(x / 9.0 + 2 * c + row / 13.0)));
            p[3] = a;
        }
    }
    return f;
}

PatternPixel patternPixel(const QImage& f, int x, int y) {
    if (x < 0 || x >= f.width() || y < 0 || y >= f.height()) return {0, 0, 0, 0};
    const float* p = reinterpret_cast<const float*>(f.constScanLine(f.height() - 1 - y)) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// Bilinear sample at the image point (u, v), pixel centres at +0.5, transparent outside.
PatternPixel patternSample(const QImage& f, double u, double v) {
    const double x = u - 0.5, y = v - 0.5;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double wx = x - x0, wy = y - y0;
    PatternPixel out{};
    for (int c = 0; c < 4; ++c) {
        const double a =
            patternPixel(f, x0, y0)[size_t(c)] * (1 - wx) + patternPixel(f, x0 + 1, y0)[size_t(c)] * wx;
        const double b = patternPixel(f, x0, y0 + 1)[size_t(c)] * (1 - wx) +
                         patternPixel(f, x0 + 1, y0 + 1)[size_t(c)] * wx;
        out[size_t(c)] = float(a * (1 - wy) + b * wy);
    }
    return out;
}

QImage patternRender(const Image& image, const ImageRect& rect = kPatternFrame) {
    return ImageContext().render(image, rect, kFloatFrameFormat);
}

// The largest channel difference between two frames of one size.
float patternDifference(const QImage& a, const QImage& b) {
    float worst = 0;
    for (int row = 0; row < a.height(); ++row)
        for (int i = 0; i < 4 * a.width(); ++i) {
            const float d = std::abs(reinterpret_cast<const float*>(a.constScanLine(row))[i] -
                                     reinterpret_cast<const float*>(b.constScanLine(row))[i]);
            worst = std::max(worst, std::isnan(d) ? 1e9f : d);
        }
    return worst;
}

// The tile drawn alone against the same pixels of the whole frame.
float patternTileDifference(const Image& image, const QImage& whole) {
    const QImage tile = patternRender(image, kPatternTile);
    float worst = 0;
    for (int row = 0; row < int(kPatternTile.height); ++row)
        for (int i = 0; i < int(kPatternTile.width); ++i) {
            const float* t = reinterpret_cast<const float*>(tile.constScanLine(row)) + 4 * i;
            const PatternPixel w =
                patternPixel(whole, int(kPatternTile.x) + i, int(kPatternTile.top()) - 1 - row);
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(t[c] - w[size_t(c)]));
        }
    return worst;
}

struct WideLanesRestore {
    ~WideLanesRestore() { setWideColorLanesAllowed(true); }
};

} // namespace

TEST(PatternFilters, HalftoneDrawsFourInkDotsPerPixel) {
    const QImage picture = patternPicture(true);
    const Image input = Image::fromFrame(picture);
    struct Case {
        double width, angle, sharpness, gcr, ucr, cx, cy;
    };
    // Published defaults; a fine turned screen; a coarse soft one; a centre far away, where the
    // position in the screen must still be exact.
    const Case cases[] = {{6, 0, 0.7, 1, 0.5, 150, 150},
                          {2.5, 0.3, 0.9, 0.4, 0.2, 40.5, 70.25},
                          {20, -1.2, 0.1, 1, 1, 75, 50},
                          {4, 0.7, 0.7, 1, 0.5, 3e6, -2e6}};
    WideLanesRestore restore;
    for (const Case& k : cases) {
        const auto filter = [&] {
            return *applyFilter(QStringLiteral("CICMYKHalftone"),
                                {{FilterKey::image, input},
                                 {QStringLiteral("inputWidth"), k.width},
                                 {QStringLiteral("inputAngle"), k.angle},
                                 {QStringLiteral("inputSharpness"), k.sharpness},
                                 {QStringLiteral("inputGCR"), k.gcr},
                                 {QStringLiteral("inputUCR"), k.ucr},
                                 {QStringLiteral("inputCenter"), std::vector<double>{k.cx, k.cy}}});
        };
        setWideColorLanesAllowed(true);
        const QImage wide = patternRender(filter());
        setWideColorLanesAllowed(false);
        const QImage narrow = patternRender(filter());
        // Eight, four or one pixel at a time: the same picture.
        EXPECT_EQ(patternDifference(wide, narrow), 0) << "width " << k.width;
        const double edge = std::max(0.02, 1 - k.sharpness) / 2;
        float worst = 0;
        for (int y = 0; y < kPatternH; ++y)
            for (int x = 0; x < kPatternW; ++x) {
                const PatternPixel p = patternPixel(picture, x, y), got = patternPixel(wide, x, y);
                if (!(p[3] > 0)) {
                    EXPECT_EQ(got, p) << x << ", " << y; // transparent stays as it is
                    continue;
                }
                double ink[4];
                for (int c = 0; c < 3; ++c)
                    ink[c] = 1 - std::clamp(double(p[size_t(c)]) / p[3], 0.0, 1.0);
                const double black = std::min({ink[0], ink[1], ink[2]}) * k.gcr;
                for (int c = 0; c < 3; ++c)
                    ink[c] = std::clamp(ink[c] - black * k.ucr, 0.0, 1.0);
                ink[3] = black;
                double cover[4];
                const double inkAngles[4] = {15, 75, 0, 45};
                for (int s = 0; s < 4; ++s) {
                    const double a = k.angle + inkAngles[s] * std::numbers::pi / 180;
                    const double dx = x + 0.5 - k.cx, dy = y + 0.5 - k.cy;
                    const double u = (dx * std::cos(a) + dy * std::sin(a)) / k.width;
                    const double v = (-dx * std::sin(a) + dy * std::cos(a)) / k.width;
                    const double fu = u - std::floor(u) - 0.5, fv = v - std::floor(v) - 0.5;
                    cover[s] =
                        std::clamp((std::sqrt(ink[s]) * 0.7071 - std::hypot(fu, fv)) / edge + 0.5, 0.0, 1.0);
                }
                for (int c = 0; c < 3; ++c) {
                    const double want = (1 - cover[c]) * (1 - cover[3]) * p[3];
                    worst = std::max(worst, float(std::abs(got[size_t(c)] - want)));
                    EXPECT_GE(got[size_t(c)], 0.0f);
                    EXPECT_LE(got[size_t(c)], p[3]);
                }
                EXPECT_EQ(got[3], p[3]);
            }
        EXPECT_LT(worst, 5e-4) << "width " << k.width << " centre " << k.cx;
        EXPECT_EQ(patternTileDifference(filter(), wide), 0) << "width " << k.width;
    }
}

TEST(PatternFilters, CrystallizeShowsTheNearestOfNineSites) {
    struct Case {
        double radius, cx, cy;
        int w, h;
    };
    // The published defaults; small cells (more runs along a row than a band of rows keeps);
    // cells of one pixel on a wide strip; a centre far off the frame.
    const Case cases[] = {{20, 150, 150, kPatternW, kPatternH},
                          {15, 30.5, 70.25, kPatternW, kPatternH},
                          {3.3, -50.5, 3000.25, 1100, 12},
                          {1, 150, 150, 700, 6},
                          {40, 2e5, -1e5, kPatternW, kPatternH}};
    WideLanesRestore restore;
    for (const Case& k : cases)
        for (const bool wide : {true, false}) {
            setWideColorLanesAllowed(wide); // four pixels at a time, or one
            const QImage picture = patternPicture(true, k.w, k.h);
            const Image out =
                *applyFilter(QStringLiteral("CICrystallize"),
                             {{FilterKey::image, Image::fromFrame(picture)},
                              {FilterKey::radius, k.radius},
                              {QStringLiteral("inputCenter"), std::vector<double>{k.cx, k.cy}}});
            const QImage whole = patternRender(out, {0, 0, double(k.w), double(k.h)});
            int wrong = 0;
            for (int y = 0; y < k.h; ++y)
                for (int x = 0; x < k.w; ++x) {
                    const double X = x + 0.5, Y = y + 0.5, s = k.radius;
                    const int i0 = int(std::floor((X - k.cx) / s)), j0 = int(std::floor((Y - k.cy) / s));
                    double best = 1e300, bx = X, by = Y;
                    for (int dj = -1; dj <= 1; ++dj)
                        for (int di = -1; di <= 1; ++di) {
                            const uint32_t h = patternHash(i0 + di, j0 + dj);
                            const double sx = k.cx + (i0 + di + double(h & 0xffff) / 65536.0) * s;
                            const double sy = k.cy + (j0 + dj + double(h >> 16) / 65536.0) * s;
                            const double dd = (sx - X) * (sx - X) + (sy - Y) * (sy - Y);
                            if (dd < best) {
                                best = dd;
                                bx = sx;
                                by = sy;
                            }
                        }
                    wrong += patternPixel(whole, x, y) !=
                             patternPixel(picture, int(std::floor(bx)), int(std::floor(by)));
                }
            EXPECT_EQ(wrong, 0) << "radius " << k.radius << (wide ? " wide" : "");
            if (k.w == kPatternW) { EXPECT_EQ(patternTileDifference(out, whole), 0) << "radius " << k.radius; }
        }
}

TEST(PatternFilters, KaleidoscopeFoldsEveryPointIntoTheFirstWedge) {
    const QImage picture = patternPicture(false);
    const Image input = Image::fromFrame(picture);
    struct Case {
        double count, angle, cx, cy, shiftX = 0, shiftY = 0;
    };
    // The renderer's centre of the frame; few and many wedges, turned; a centre on a row of pixel
    // centres (where the angle jumps by π along the row) and on a column of them; a centre off
    // the frame; a single wedge; a picture lying left of and below the origin.
    const Case cases[] = {{6, 0, 75, 50},        {2, 1.1, 75, 50},          {16, -2.5, 60.3, 41.7},
                          {5, 0.7, 80.25, 40.5}, {7, 2.9, 30.5, 66},        {3, 0.2, -40, 130},
                          {1, 0.4, 75, 50},      {6, 0.3, 60, 45, -20, -10}};
    for (const Case& k : cases) {
        const Image out =
            *applyFilter(QStringLiteral("CIKaleidoscope"),
                         {{FilterKey::image, input.transformed(Affine2D::translation(k.shiftX, k.shiftY))},
                          {QStringLiteral("inputCount"), k.count},
                          {QStringLiteral("inputAngle"), k.angle},
                          {QStringLiteral("inputCenter"), std::vector<double>{k.cx, k.cy}}});
        const QImage whole = patternRender(out);
        const int count = int(k.count);
        const double wedge = 2 * std::numbers::pi / count;
        float worst = 0;
        for (int y = 0; y < kPatternH; ++y)
            for (int x = 0; x < kPatternW; ++x) {
                if (x >= kPatternW + k.shiftX || y >= kPatternH + k.shiftY) {
                    // Beyond the picture's extent, which the fold keeps.
                    EXPECT_EQ(patternPixel(whole, x, y), (PatternPixel{0, 0, 0, 0}));
                    continue;
                }
                const double dx = x + 0.5 - k.cx, dy = y + 0.5 - k.cy;
                // Polar form: the angle folded into [0, wedge / 2], the distance kept.
                double theta = std::atan2(dy, dx) - k.angle;
                theta -= std::floor(theta / wedge) * wedge;
                if (theta > wedge / 2) theta = wedge - theta;
                const double r = std::hypot(dx, dy), a = theta + k.angle;
                const PatternPixel want = patternSample(picture, k.cx + r * std::cos(a) - k.shiftX,
                                                        k.cy + r * std::sin(a) - k.shiftY);
                const PatternPixel got = patternPixel(whole, x, y);
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::abs(got[size_t(c)] - want[size_t(c)]));
            }
        EXPECT_LT(worst, 1e-4) << "count " << k.count << " centre " << k.cx << ", " << k.cy;
        EXPECT_EQ(patternTileDifference(out, whole), 0) << "count " << k.count;
    }
}

TEST(PatternFilters, ChannelShiftMovesRedAndBlueAndKeepsTheCoverage) {
    const QImage picture = patternPicture(true);
    const Image frame = Image::fromFrame(picture);
    // A frame read in place, and a picture that must be drawn first.
    const Image drawn = frame.transformed(Affine2D::translation(0.25, 0)).cropped(kPatternFrame);
    for (const Image* input : {&frame, &drawn}) {
        const QImage source = patternRender(*input);
        // Whole and part pixels, both ways, and shifts beyond one shared window of taps.
        for (const double d : {0.0, 5.0, 2.5, -3.3, 140.0, -400.0}) {
            const Image got =
                *applyFilter(QStringLiteral("CutovaChannelShift"), {{FilterKey::image, *input},
                                                                    {QStringLiteral("inputRedShift"), d},
                                                                    {QStringLiteral("inputBlueShift"), -d}});
            EXPECT_EQ(got.extent(), input->extent()) << "shift " << d;
            const QImage whole = patternRender(got);
            // Red comes from d to the left, blue from d to the right, green and alpha stay; a
            // moved channel never exceeds the alpha it lands on.
            float worst = 0;
            for (int y = 0; y < kPatternH; ++y)
                for (int x = 0; x < kPatternW; ++x) {
                    const PatternPixel own = patternPixel(source, x, y);
                    const float a = own[3];
                    const PatternPixel want{std::min(a, patternSample(source, x + 0.5 - d, y + 0.5)[0]),
                                            own[1], std::min(a, patternSample(source, x + 0.5 + d, y + 0.5)[2]),
                                            a};
                    const PatternPixel at = patternPixel(whole, x, y);
                    for (int c = 0; c < 4; ++c)
                        worst = std::max(worst, std::abs(at[size_t(c)] - want[size_t(c)]));
                }
            EXPECT_LT(worst, 1e-5) << "shift " << d;
            EXPECT_EQ(patternTileDifference(got, whole), 0) << "shift " << d;
        }
        // Unshifted, any picture comes back as it is: half-transparent pixels stay as they were.
        const Image still = *applyFilter(QStringLiteral("CutovaChannelShift"), {{FilterKey::image, *input}});
        EXPECT_LT(patternDifference(patternRender(still), source), 1e-6);
    }
    // Unshifted over an opaque picture: the picture itself.
    const QImage opaque = patternPicture(false);
    const Image still =
        *applyFilter(QStringLiteral("CutovaChannelShift"), {{FilterKey::image, Image::fromFrame(opaque)}});
    EXPECT_EQ(patternDifference(patternRender(still), opaque), 0);
    // Shifts of no size or beyond any frame still draw, transparent where nothing lands.
    for (const double d : {std::nan(""), 1e308, -std::numeric_limits<double>::infinity()}) {
        const auto out = applyFilter(QStringLiteral("CutovaChannelShift"),
                                     {{FilterKey::image, frame}, {QStringLiteral("inputRedShift"), d}});
        ASSERT_TRUE(out.has_value());
        EXPECT_FALSE(patternRender(out->cropped(kPatternFrame)).isNull());
    }
}
