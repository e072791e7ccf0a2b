// The image recipe: constructors, crop, transform order, orientation, clamping, source-over and
// the renders to float, RGBA8 and Gray8, on small asymmetric pictures.
#include "image/Affine2D.h"
#include "image/FitImage.h"
#include "image/Image.h"
#include "image/ImageContext.h"
#include "image/ParallelRows.h"
#include "media/FrameConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace cutova;

namespace {

// A 3 × 2 Gray8 picture whose six pixels are all different; top row first:
//   10 20 30
//   40 50 60
QImage grid3x2() {
    QImage g(3, 2, QImage::Format_Grayscale8);
    const uchar values[2][3] = {{10, 20, 30}, {40, 50, 60}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            g.scanLine(r)[c] = values[r][c];
    return g;
}

// A premultiplied float picture whose pixels vary in colour and alpha along both axes.
QImage patternedFloatFrame(int w, int h) {
    QImage frame(w, h, kFloatFrameFormat);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = reinterpret_cast<float*>(frame.scanLine(y)) + 4 * x;
            const float a = float(0.3 + 0.7 * ((x * 5 + y * 3) % 11) / 10.0);
            p[0] = a * float((x * 7 % 13) / 12.0), p[1] = a * float((y * 5 % 7) / 6.0), p[2] = a * 0.5f,
            p[3] = a;
        }
    return frame;
}

// The grey levels of a render, top row first.
std::vector<std::vector<int>> greys(const Image& image, const ImageRect& rect) {
    const QImage out = ImageContext().render(image, rect, QImage::Format_Grayscale8);
    std::vector<std::vector<int>> rows;
    for (int r = 0; r < out.height(); ++r) {
        rows.emplace_back();
        for (int c = 0; c < out.width(); ++c)
            rows.back().push_back(out.constScanLine(r)[c]);
    }
    return rows;
}

using Grid = std::vector<std::vector<int>>;

} // namespace

TEST(Image, ExtentsOfTheConstructors) {
    EXPECT_TRUE(Image().isEmpty());
    EXPECT_TRUE(Image::empty().cropped({0, 0, 10, 10}).isEmpty());
    EXPECT_TRUE(Image::solid({1, 0, 0, 1}).isInfinite());
    EXPECT_EQ(Image::fromFrame(grid3x2()).extent(), (ImageRect{0, 0, 3, 2}));
    EXPECT_EQ(Image::solid({1, 0, 0, 1}).cropped({1, 2, 3, 4}).extent(), (ImageRect{1, 2, 3, 4}));
    EXPECT_TRUE(Image::fromFrame(grid3x2()).clampedToExtent().isInfinite());
    EXPECT_TRUE(Image::fromFrame(QImage()).isEmpty());
}

TEST(Image, RendersRowsTopFirstWithYUp) {
    const Image g = Image::fromFrame(grid3x2());
    EXPECT_EQ(greys(g, {0, 0, 3, 2}), (Grid{{10, 20, 30}, {40, 50, 60}}));
    // Only the bottom row: y from 0 to 1.
    EXPECT_EQ(greys(g, {0, 0, 3, 1}), (Grid{{40, 50, 60}}));
    // Beyond the extent is transparent (black under the grey render).
    EXPECT_EQ(greys(g, {-1, 0, 2, 1}), (Grid{{0, 40}}));
    EXPECT_EQ(greys(g.cropped({1, 0, 2, 2}), {0, 0, 3, 2}), (Grid{{0, 20, 30}, {0, 50, 60}}));
}

TEST(Image, OrientationCodesOnAnAsymmetricPicture) {
    const Image g = Image::fromFrame(grid3x2());
    struct Case {
        int code;
        Grid expected;
    };
    const Case cases[] = {
        {1, {{10, 20, 30}, {40, 50, 60}}},   {2, {{30, 20, 10}, {60, 50, 40}}}, // mirrored left-right
        {3, {{60, 50, 40}, {30, 20, 10}}},                                      // half turn
        {4, {{40, 50, 60}, {10, 20, 30}}},                                      // mirrored top-bottom
        {5, {{10, 40}, {20, 50}, {30, 60}}},                                    // transposed
        {6, {{40, 10}, {50, 20}, {60, 30}}},                                    // quarter turn clockwise
        {7, {{60, 30}, {50, 20}, {40, 10}}},                                    // transverse
        {8, {{30, 60}, {20, 50}, {10, 40}}}, // quarter turn counter-clockwise
        {0, {{10, 20, 30}, {40, 50, 60}}},   // unknown codes leave it
        {9, {{10, 20, 30}, {40, 50, 60}}},
    };
    for (const Case& c : cases) {
        const Image o = g.oriented(c.code);
        const ImageRect e = o.extent();
        EXPECT_EQ(e.x, 0) << c.code;
        EXPECT_EQ(e.y, 0) << c.code;
        EXPECT_EQ(greys(o, e), c.expected) << "orientation " << c.code;
    }
}

TEST(Image, AffineStepsApplyTheNewStepFirst) {
    const Affine2D t = Affine2D::identity().translated(10, 0).scaled(2, 2);
    EXPECT_EQ(t.apply({1, 1}), QPointF(12, 2));
    const Affine2D u = Affine2D::scale(2, 2).translated(10, 0); // translate first, then scale
    EXPECT_EQ(u.apply({1, 1}), QPointF(22, 2));
    EXPECT_EQ(Affine2D::translation(1, 2).concatenating(Affine2D::scale(3, 3)).apply({0, 0}), QPointF(3, 6));
    const QPointF r = Affine2D::rotation(M_PI / 2).apply({1, 0});
    EXPECT_NEAR(r.x(), 0, 1e-12);
    EXPECT_NEAR(r.y(), 1, 1e-12);
    const Affine2D m{2, 1, -1, 3, 5, -7};
    const QPointF back = m.inverted().apply(m.apply({0.25, -4}));
    EXPECT_NEAR(back.x(), 0.25, 1e-12);
    EXPECT_NEAR(back.y(), -4, 1e-12);
    EXPECT_FALSE((Affine2D{0, 0, 0, 0, 0, 0}).isInvertible());

    // On pixels: move the 3 × 2 picture right by one, then mirror it about x = 2 (the step
    // given last runs first).
    const Image g = Image::fromFrame(grid3x2());
    const Image moved = g.transformed(Affine2D{-1, 0, 0, 1, 4, 0}.translated(1, 0));
    EXPECT_EQ(moved.extent(), (ImageRect{0, 0, 3, 2}));
    EXPECT_EQ(greys(moved, {0, 0, 3, 2}), (Grid{{30, 20, 10}, {60, 50, 40}}));
    EXPECT_TRUE(g.transformed(Affine2D{0, 0, 0, 0, 1, 1}).isEmpty());
}

TEST(Image, BilinearSamplingBetweenPixels) {
    // Doubling a two-pixel row 0 | 200 puts the inner samples a quarter of the way across.
    QImage row(2, 1, QImage::Format_Grayscale8);
    row.scanLine(0)[0] = 0;
    row.scanLine(0)[1] = 200;
    const Image doubled = Image::fromFrame(row).transformed(Affine2D::scale(2, 1));
    EXPECT_EQ(doubled.extent(), (ImageRect{0, 0, 4, 1}));
    const Grid g = greys(doubled.clampedToExtent().cropped({0, 0, 4, 1}), {0, 0, 4, 1});
    EXPECT_EQ(g[0][1], 50);
    EXPECT_EQ(g[0][2], 150);
}

TEST(Image, ClampRepeatsTheEdges) {
    const Image c = Image::fromFrame(grid3x2()).clampedToExtent();
    EXPECT_EQ(greys(c, {-2, -1, 2, 4}), (Grid{{10, 10}, {10, 10}, {40, 40}, {40, 40}}));
    EXPECT_EQ(greys(c, {3, 0, 2, 1}), (Grid{{60, 60}}));
}

// Every region, inside the picture, across its edges or wholly beside it, takes the nearest edge
// pixel wherever it lies outside.
TEST(Image, ClampMatchesTheNearestPixelForEveryRegion) {
    const QImage g = grid3x2();
    const Image c = Image::fromFrame(g).clampedToExtent();
    const ImageRect regions[] = {
        {0, 0, 3, 2},  {1, 1, 2, 1}, {-2, -1, 3, 2}, {-2, -2, 7, 6}, {2, 1, 3, 3},
        {1, -3, 1, 9}, {3, 0, 2, 2}, {4, 3, 2, 2},   {-3, -1, 2, 1},
    };
    for (const ImageRect& rect : regions) {
        Grid expected;
        for (int y = int(rect.top()) - 1; y >= int(rect.y); --y) {
            expected.emplace_back();
            for (int x = int(rect.x); x < int(rect.right()); ++x)
                expected.back().push_back(g.constScanLine(1 - std::clamp(y, 0, 1))[std::clamp(x, 0, 2)]);
        }
        EXPECT_EQ(greys(c, rect), expected)
            << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
    }
}

TEST(Image, SourceOverIsPremultiplied) {
    const Image red = Image::solid({1, 0, 0, 0.5}).cropped({0, 0, 1, 1});
    const Image blue = Image::solid({0, 0, 1, 1});
    const QImage out = ImageContext().render(red.compositedOver(blue), {0, 0, 2, 1}, QImage::Format_RGBA8888);
    const uchar* p = out.constScanLine(0);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{128, 0, 128, 255}));
    EXPECT_EQ((std::vector<int>{p[4], p[5], p[6], p[7]}), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(red.compositedOver(blue).extent(), ImageRect::infinite());
}

// A float frame is sampled in place and a layer over one colour is blended without drawing the
// colour first (on a tall enough picture, a band of rows at a time); none of it may change the
// picture. Each recipe is drawn once that way and once from an RGBA8 copy over a background that
// is not recognisably one colour.
TEST(Image, ShortcutsDrawTheSamePicture) {
    const struct {
        QSize source;
        ImageRect canvas;
    } sizes[] = {{{37, 23}, {0, 0, 40, 30}}, {{45, 290}, {0, 0, 50, 300}}};
    for (const auto& size : sizes) {
        QImage rgba(size.source, QImage::Format_RGBA8888_Premultiplied);
        for (int y = 0; y < rgba.height(); ++y)
            for (int x = 0; x < rgba.width(); ++x) {
                uchar* p = rgba.scanLine(y) + 4 * x;
                const uchar a = uchar(100 + 3 * x);
                p[0] = uchar((7 * x + 3 * y) % 256 * a / 255), p[1] = uchar(11 * y % 256 * a / 255), p[2] = 0,
                p[3] = a;
            }
        const Image floatSource = Image::fromFrame(toFloatFrame(rgba)), rgbaSource = Image::fromFrame(rgba);
        const ImageRect canvas = size.canvas;
        const Affine2D steps[] = {
            Affine2D::scale(0.9, 0.9).concatenating(Affine2D::translation(5.5, 3.25)), // scaled and moved
            Affine2D::translation(-4, 10),                                             // partly outside
            Affine2D::rotation(0.4).concatenating(Affine2D::translation(12, -2)),
        };
        const ColorRGBA grey{0.1, 0.2, 0.3, 1};
        for (const Affine2D& t : steps) {
            const auto draw = [&](const Image& source, const Image& background) {
                return ImageContext().render(source.transformed(t).cropped(canvas).compositedOver(background),
                                             canvas, QImage::Format_RGBA8888_Premultiplied);
            };
            const Image solid = Image::solid(grey).cropped(canvas);
            const Image painted = solid.mapPixels([](float*, int) {});
            EXPECT_EQ(draw(floatSource, solid), draw(rgbaSource, painted)) << canvas.height;
            EXPECT_EQ(draw(floatSource, Image::solid(grey)), draw(rgbaSource, painted)) << canvas.height;
        }
    }
}

// A picture read row by row draws what the same pixels as a float frame draw, bit for bit,
// through every kind of step that reads its source: whole and partial regions, crops, moves,
// clamping, blending and pixel maps, over canvases that cut it.
TEST(Image, RowsDrawWhatTheSameFrameDraws) {
    const int sw = 29, sh = 17;
    const QImage frame = patternedFloatFrame(sw, sh);
    std::atomic<int> reads{0};
    const Image rows = Image::fromRows(frame.size(), [&](int row, int x, int width, float* out) {
        ++reads;
        std::memcpy(out, frame.constScanLine(row) + size_t(x) * 16, size_t(width) * 16);
    });
    const Image whole = Image::fromFrame(frame);
    EXPECT_EQ(rows.extent(), whole.extent());
    const ColorRGBA grey{0.1, 0.2, 0.3, 1};
    const std::function<Image(const Image&)> recipes[] = {
        [](const Image& i) { return i; },
        [](const Image& i) {
            return i.cropped({3, 2, 20, 11});
        },
        [](const Image& i) {
            return i.transformed(Affine2D::scale(1.7, 1.3).concatenating(Affine2D::translation(-2.25, 0.5)));
        },
        [](const Image& i) { return i.transformed(Affine2D::translation(4, -3)); },
        [](const Image& i) { return i.clampedToExtent(); },
        [&](const Image& i) { return i.compositedOver(Image::solid(grey)); },
        [](const Image& i) {
            return i.mapPixels([](float* p, int n) {
                for (int k = 0; k < 4 * n; ++k)
                    p[k] = p[k] * 0.5f + 0.1f;
            });
        },
        [](const Image& i) { return i.oriented(6); },
    };
    const ImageRect canvases[] = {{0, 0, 29, 17}, {-5, -3, 41, 27}, {7, 4, 9, 6}};
    for (size_t k = 0; k < std::size(recipes); ++k)
        for (const ImageRect& canvas : canvases) {
            const QImage a = ImageContext().render(recipes[k](rows), canvas, kFloatFrameFormat);
            const QImage b = ImageContext().render(recipes[k](whole), canvas, kFloatFrameFormat);
            ASSERT_EQ(a.size(), b.size());
            for (int r = 0; r < a.height(); ++r)
                ASSERT_EQ(std::memcmp(a.constScanLine(r), b.constScanLine(r), size_t(a.width()) * 16), 0)
                    << "recipe " << k << ", canvas " << canvas.x << "," << canvas.y << ", row " << r;
        }
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(Image::fromRows({0, 5}, [](int, int, int, float*) {}).isEmpty());
    EXPECT_TRUE(Image::fromRows({5, 5}, nullptr).isEmpty());
}

// Bilinear sampling worked out directly in double precision: taps outside the picture read as
// transparent. The renderer's vector and edge paths must both agree with it.
TEST(Image, TransformsMatchADirectBilinearSample) {
    const int sw = 29, sh = 17;
    const QImage source = patternedFloatFrame(sw, sh);
    const Affine2D steps[] = {
        Affine2D::scale(0.9, 0.9).concatenating(Affine2D::translation(3.3, 1.7)),
        Affine2D::scale(1.7, 1.3).concatenating(Affine2D::translation(-2.25, 0.5)),
        Affine2D::scale(-1, 1).concatenating(Affine2D::translation(30.4, 2)), // mirrored
        Affine2D::rotation(0.35).concatenating(Affine2D::translation(6, -3)),
    };
    const ImageRect canvas{0, 0, 41, 27};
    for (const Affine2D& t : steps) {
        const QImage out =
            ImageContext().render(Image::fromFrame(source).transformed(t), canvas, kFloatFrameFormat);
        const Affine2D m = t.inverted();
        double worst = 0;
        for (int r = 0; r < out.height(); ++r)
            for (int x = 0; x < out.width(); ++x) {
                const double X = x + 0.5, Y = out.height() - 1 - r + 0.5;
                const double u = m.a * X + m.c * Y + m.tx - 0.5, v = m.b * X + m.d * Y + m.ty - 0.5;
                const double fu = std::floor(u), fv = std::floor(v), wx = u - fu, wy = v - fv;
                const auto tap = [&](int sx, int sy, int c) {
                    if (sx < 0 || sx >= sw || sy < 0 || sy >= sh) return 0.0;
                    return double(
                        reinterpret_cast<const float*>(source.constScanLine(sh - 1 - sy))[4 * sx + c]);
                };
                for (int c = 0; c < 4; ++c) {
                    const int x0 = int(fu), y0 = int(fv);
                    const double expected =
                        (1 - wx) * (1 - wy) * tap(x0, y0, c) + wx * (1 - wy) * tap(x0 + 1, y0, c) +
                        (1 - wx) * wy * tap(x0, y0 + 1, c) + wx * wy * tap(x0 + 1, y0 + 1, c);
                    const double got = reinterpret_cast<const float*>(out.constScanLine(r))[4 * x + c];
                    worst = std::max(worst, std::abs(got - expected));
                }
            }
        EXPECT_LT(worst, 1e-5);
    }
}

// The vector conversions to RGBA8 against the plain rounding of each component, on a width
// that leaves a tail, with components out of range and transparent pixels.
TEST(Image, FloatToRgba8ConversionsRoundEachComponent) {
    const int w = 37, h = 3;
    QImage floats(w, h, kFloatFrameFormat);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = reinterpret_cast<float*>(floats.scanLine(y)) + 4 * x;
            const float a = x % 9 == 0 ? 0.0f : float((x * 13 + y * 7) % 32) / 31.0f;
            p[0] = a * float(x) / 30.0f - 0.1f, p[1] = a * float(y + 1) / 3.0f, p[2] = 1.3f * a, p[3] = a;
        }
    const auto toByte = [](float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    for (const QImage::Format format : {QImage::Format_RGBA8888_Premultiplied, QImage::Format_RGBA8888}) {
        QImage out(w, h, format);
        convertFloatToRgba8(floats, out);
        const bool straight = format == QImage::Format_RGBA8888;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float* p = reinterpret_cast<const float*>(floats.constScanLine(y)) + 4 * x;
                const float k = !straight ? 1.0f : p[3] > 0 ? 1.0f / p[3] : 0.0f;
                const uchar* d = out.constScanLine(y) + 4 * x;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(d[c], toByte(p[c] * k)) << "format " << format << " at " << x << "," << y;
                ASSERT_EQ(d[3], toByte(p[3]));
            }
    }
}

TEST(Image, RendersAStraightRgba8FramePremultiplied) {
    QImage f(1, 1, QImage::Format_RGBA8888);
    f.scanLine(0)[0] = 200, f.scanLine(0)[1] = 100, f.scanLine(0)[2] = 0, f.scanLine(0)[3] = 128;
    const QImage out =
        ImageContext().render(Image::fromFrame(f), {0, 0, 1, 1}, QImage::Format_RGBA8888_Premultiplied);
    const uchar* p = out.constScanLine(0);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{100, 50, 0, 128}));
}

// Every byte value, opaque and translucent, from an uneven column: straight pixels are
// premultiplied by their alpha, premultiplied ones only scaled, each float exactly as the formula.
TEST(Image, Rgba8PixelsBecomeExactFloats) {
    const int w = 300, h = 2, x0 = 3;
    for (const QImage::Format format : {QImage::Format_RGBA8888_Premultiplied, QImage::Format_RGBA8888}) {
        QImage f(w, h, format);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uchar* p = f.scanLine(y) + 4 * x;
                const int a = y == 0 || x % 3 ? 255 : (x * 7) % 256;
                p[0] = uchar(x % 256), p[1] = uchar((x * 31 + y) % 256), p[2] = uchar(255 - x % 256);
                if (format == QImage::Format_RGBA8888_Premultiplied)
                    for (int c = 0; c < 3; ++c)
                        p[c] = uchar(std::min<int>(p[c], a));
                p[3] = uchar(a);
            }
        const QImage out = ImageContext().render(
            Image::fromFrame(f), {double(x0), 0, double(w - x0 - 2), double(h)}, kFloatFrameFormat);
        ASSERT_EQ(out.width(), w - x0 - 2);
        const bool straight = format == QImage::Format_RGBA8888;
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < out.width(); ++x) {
                const uchar* s = f.constScanLine(r) + 4 * (x + x0);
                const float* d = reinterpret_cast<const float*>(out.constScanLine(r)) + 4 * x;
                const float a = float(s[3]) * (1.0f / 255.0f);
                const float k = straight ? a * (1.0f / 255.0f) : 1.0f / 255.0f;
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(d[c], float(s[c]) * k) << "format " << format << " at " << x << "," << r;
                ASSERT_EQ(d[3], a);
            }
    }
}

TEST(Image, FitImageCentresAndCrops) {
    struct Case {
        ImageRect extent;
        ImageRect canvas;
        ImageRect expected;
    };
    const Case cases[] = {
        {{0, 0, 100, 100}, {0, 0, 200, 100}, {50, 0, 100, 100}},  // bars left and right
        {{10, 20, 400, 100}, {0, 0, 200, 100}, {0, 25, 200, 50}}, // bars top and bottom
        {{0, 0, 1920, 1080}, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
    };
    for (const Case& c : cases) {
        const Image fitted = fitImage(Image::solid({1, 1, 1, 1}).cropped(c.extent), c.canvas);
        const ImageRect e = fitted.extent();
        EXPECT_NEAR(e.x, c.expected.x, 1e-9);
        EXPECT_NEAR(e.y, c.expected.y, 1e-9);
        EXPECT_NEAR(e.width, c.expected.width, 1e-9);
        EXPECT_NEAR(e.height, c.expected.height, 1e-9);
    }
    EXPECT_TRUE(fitImage(Image::solid({1, 1, 1, 1}), {0, 0, 10, 10}).isEmpty());
    EXPECT_TRUE(fitImage(Image(), {0, 0, 10, 10}).isEmpty());
    EXPECT_TRUE(fitImage(Image::solid({1, 1, 1, 1}).cropped({0, 0, 5, 5}), {0, 0, 0, 10}).isEmpty());
}

// Very small pictures enlarged to fill a canvas keep their colour out to their edges, rather than
// fading to black over the outer half of a source pixel (half the canvas for a 1×1 picture).
TEST(Image, FitImageExtendsTheEdgesOfAnEnlargedPicture) {
    struct Case {
        QSize picture;
        ImageRect canvas;
    };
    const Case cases[] = {{{1, 1}, {0, 0, 64, 36}}, {{17, 9}, {0, 0, 170, 90}}, {{3, 2}, {0, 0, 300, 300}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.width()) + "x" + std::to_string(c.picture.height()));
        QImage source(c.picture, QImage::Format_RGBA8888_Premultiplied);
        source.fill(QColor(200, 40, 20));
        const Image fitted = fitImage(Image::fromFrame(source), c.canvas);
        const ImageRect e = fitted.extent();
        const QImage out = ImageContext().render(fitted, c.canvas, QImage::Format_RGBA8888_Premultiplied);
        // The picture's corners and edge midpoints inside its placed rectangle.
        const int left = int(std::ceil(e.x)), right = int(std::floor(e.x + e.width)) - 1;
        const int top = int(std::ceil(c.canvas.height - e.y - e.height)), bottom = int(std::floor(c.canvas.height - e.y)) - 1;
        for (const QPoint p : {QPoint(left, top), QPoint(right, top), QPoint(left, bottom), QPoint(right, bottom),
                               QPoint((left + right) / 2, top), QPoint(left, (top + bottom) / 2)}) {
            const QColor pixel = out.pixelColor(p);
            EXPECT_EQ(pixel.alpha(), 255) << p.x() << "," << p.y();
            EXPECT_NEAR(pixel.red(), 200, 2) << p.x() << "," << p.y();
            EXPECT_NEAR(pixel.green(), 40, 2) << p.x() << "," << p.y();
        }
    }
}

TEST(Image, RendersFromSeveralThreadsAtOnce) {
    QImage big(640, 360, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x) {
            uchar* p = big.scanLine(y) + 4 * x;
            p[0] = uchar(x), p[1] = uchar(y), p[2] = uchar(x ^ y), p[3] = 255;
        }
    const Image recipe = Image::fromFrame(big)
                             .transformed(Affine2D::rotation(0.3).scaled(1.5, 1.5))
                             .compositedOver(Image::solid({0.2, 0.3, 0.4, 1}))
                             .cropped({0, 0, 640, 360});
    const QImage reference =
        ImageContext().render(recipe, {0, 0, 640, 360}, QImage::Format_RGBA8888_Premultiplied);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 3; ++k)
                if (ImageContext().render(recipe, {0, 0, 640, 360}, QImage::Format_RGBA8888_Premultiplied) !=
                    reference)
                    ++mismatches;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Inside the scope a call runs on its own thread in one piece, as a band drawn by one thread
// needs; the scope restores what was there before it.
TEST(ParallelRows, ASerialScopeRunsCallsInOnePieceOnItsThread) {
    setRenderThreadLimit(4);
    const auto pieces = [](std::thread::id* where) {
        int calls = 0;
        parallelRows(
            1000,
            [&](int begin, int end) {
                ++calls;
                EXPECT_EQ(begin, 0);
                EXPECT_EQ(end, 1000);
                *where = std::this_thread::get_id();
            },
            1);
        return calls;
    };
    std::thread::id where;
    {
        const SerialRowsScope outer;
        { const SerialRowsScope inner; }
        EXPECT_EQ(pieces(&where), 1);
        EXPECT_EQ(where, std::this_thread::get_id());
    }
    std::atomic<int> calls{0};
    parallelRows(
        1000, [&](int, int) { ++calls; }, 1);
    EXPECT_GT(calls.load(), 1);
    setRenderThreadLimit(1 << 20);
}

TEST(ParallelRows, CoversEveryRowOnceWithinTheLimit) {
    for (const int limit : {1, 2, 64}) {
        setRenderThreadLimit(limit);
        std::vector<std::atomic<int>> hits(1000);
        parallelRows(1000, [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                ++hits[size_t(r)];
        });
        for (const auto& h : hits)
            ASSERT_EQ(h.load(), 1);
        EXPECT_LE(renderThreadLimit(), usableCpuCount()); // the CPUs the process may run on
    }
    setRenderThreadLimit(1 << 20);
}
