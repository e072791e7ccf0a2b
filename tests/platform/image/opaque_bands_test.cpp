// What the image graph knows of its pictures and the work it skips with it: which steps keep a
// picture opaque (and that every claim holds pixel by pixel), an opaque layer over a canvas drawn
// without blending, and a dissolve that draws one side a band at a time. Every shortcut is checked
// against the same recipe drawn without it, bit for bit.
#include "image/Filter.h"
#include "image/FilterNodes.h"
#include "image/ImageContext.h"
#include "media/FrameConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

using namespace cutova;

namespace {

// A float picture of `w` × `h` whose colours vary along both axes; alpha 1, or varying when not
// `opaque`.
QImage patterned(int w, int h, bool opaque) {
    QImage frame(w, h, kFloatFrameFormat);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = reinterpret_cast<float*>(frame.scanLine(y)) + 4 * x;
            const float a = opaque ? 1.0f : float(0.3 + 0.7 * ((x * 5 + y * 3) % 11) / 10.0);
            p[0] = a * float((x * 7 % 13) / 12.0), p[1] = a * float((y * 5 % 7) / 6.0),
            p[2] = a * float(((x + y) % 5) / 4.0), p[3] = a;
        }
    return frame;
}

// The frame offered as rows, promised opaque or not.
Image rowsOf(const QImage& frame, bool opaque) {
    return Image::fromRows(
        frame.size(),
        [frame](int row, int x, int width, float* out) {
            std::memcpy(out, frame.constScanLine(row) + size_t(x) * 16, size_t(width) * 16);
        },
        opaque);
}

Image filtered(const char* name, std::initializer_list<std::pair<QString, FilterValue>> inputs) {
    return applyFilter(QString::fromLatin1(name), inputs).value_or(Image());
}

Image matrix(const Image& image, std::vector<double> alphaRow, std::vector<double> bias) {
    return filtered("CIColorMatrix", {{FilterKey::image, image},
                                      {QStringLiteral("inputAVector"), alphaRow},
                                      {QStringLiteral("inputBiasVector"), bias}});
}

QImage render(const Image& image, const ImageRect& rect) {
    return ImageContext().render(image, rect, kFloatFrameFormat);
}

// The row-by-row difference of two float renders: 0 when every bit agrees.
bool sameBits(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    for (int r = 0; r < a.height(); ++r)
        if (std::memcmp(a.constScanLine(r), b.constScanLine(r), size_t(a.width()) * 16) != 0) return false;
    return true;
}

} // namespace

// Each step claims opaque pixels only where every input it reads guarantees alpha 1, and a claim
// holds: every claimed pixel drawn has alpha exactly 1.
TEST(OpaqueImages, StepsClaimOnlyWhatHolds) {
    const QImage frame = patterned(29, 17, true);
    const Image opaque = rowsOf(frame, true), unknown = rowsOf(frame, false);
    const PixelRect all{0, 0, 29, 17};
    const PixelRect everywhere = Image::solid({0, 0, 0, 1}).node()->pixelBounds();
    const ImageRect canvas{0, 0, 29, 17};
    const Image black = Image::solid({0, 0, 0, 1}).cropped({-4, -4, 40, 30});
    QImage grey(5, 4, QImage::Format_Grayscale8);
    grey.fill(90);
    QImage rgba(5, 4, QImage::Format_RGBA8888_Premultiplied);
    rgba.fill(Qt::white);
    const struct {
        const char* name;
        Image image;
        PixelRect claim;
    } cases[] = {
        {"rows promised opaque", opaque, all},
        {"rows without the promise", unknown, {}},
        {"opaque solid", Image::solid({0.2, 0.3, 0.4, 1}), everywhere},
        {"translucent solid", Image::solid({0.2, 0.3, 0.4, 0.5}), {}},
        {"grey bitmap", Image::fromFrame(grey), {0, 0, 5, 4}},
        {"RGBA bitmap (alpha unread)", Image::fromFrame(rgba), {}},
        {"brightness as a matrix bias", matrix(opaque, {0, 0, 0, 1}, {0.1, 0.1, 0.1, 0}), all},
        {"matrix with an alpha bias", matrix(opaque, {0, 0, 0, 1}, {0, 0, 0, -0.1}), {}},
        {"matrix scaling alpha", matrix(opaque, {0, 0, 0, 0.5}, {0, 0, 0, 0}), {}},
        {"matrix taking alpha from red", matrix(opaque, {1, 0, 0, 1}, {0, 0, 0, 0}), {}},
        {"colour controls",
         filtered("CIColorControls", {{FilterKey::image, opaque}, {"inputBrightness", 0.2}}), all},
        {"colour controls of unknown rows",
         filtered("CIColorControls", {{FilterKey::image, unknown}, {"inputBrightness", 0.2}}),
         {}},
        {"colour invert (alpha unclaimed)", filtered("CIColorInvert", {{FilterKey::image, opaque}}), {}},
        {"clamped", opaque.clampedToExtent(), everywhere},
        {"clamped then brightened",
         matrix(opaque.clampedToExtent(), {0, 0, 0, 1}, {0.1, 0.1, 0.1, 0}).cropped(canvas), all},
        {"cropped inside", opaque.cropped({3, 2, 20, 11}), {3, 2, 20, 11}},
        {"cropped between pixel centres", opaque.cropped({2.6, 2, 10, 5}), {3, 2, 10, 5}},
        {"moved", opaque.transformed(Affine2D::translation(2, 1)), {}},
        {"clamped and blurred",
         filtered("CIGaussianBlur", {{FilterKey::image, opaque.clampedToExtent()}}).cropped(canvas), all},
        {"blurred lightly",
         filtered("CIGaussianBlur", {{FilterKey::image, opaque.clampedToExtent()}, {FilterKey::radius, 2.0}})
             .cropped(canvas),
         all},
        {"blurred without clamping", filtered("CIGaussianBlur", {{FilterKey::image, opaque}}), {}},
        {"clamped unknown rows blurred",
         filtered("CIGaussianBlur", {{FilterKey::image, unknown.clampedToExtent()}}).cropped(canvas),
         {}},
        {"opaque over a larger black", opaque.compositedOver(black), {-4, -4, 40, 30}},
        {"opaque over translucent", opaque.compositedOver(Image::solid({0, 0, 0, 0.5})), all},
        {"cropped over a larger black",
         opaque.cropped({3, 2, 20, 11}).compositedOver(black),
         {-4, -4, 40, 30}},
        {"translucent over black", rowsOf(patterned(29, 17, false), false).compositedOver(black), {}},
        {"black under nothing opaque", unknown.compositedOver(black), {}},
        {"dissolve of a smaller opaque picture",
         filtered("CIDissolveTransition",
                  {{FilterKey::image, opaque}, {FilterKey::targetImage, black}, {FilterKey::time, 0.3}}),
         {}},
        {"dissolve of two opaque pictures",
         filtered("CIDissolveTransition", {{FilterKey::image, opaque.compositedOver(black)},
                                           {FilterKey::targetImage, black},
                                           {FilterKey::time, 0.3}}),
         {-4, -4, 40, 30}},
        {"dissolve with a translucent side",
         filtered("CIDissolveTransition", {{FilterKey::image, unknown.compositedOver(black)},
                                           {FilterKey::targetImage, black},
                                           {FilterKey::time, 0.3}}),
         {}},
    };
    for (const auto& c : cases) {
        const PixelRect claim = c.image.node()->opaquePixels();
        EXPECT_EQ(claim, c.claim) << c.name;
        const PixelRect drawn = claim.intersected({-6, -6, 44, 34});
        if (drawn.isEmpty()) continue;
        const QImage out = render(c.image, drawn.toImageRect());
        for (int r = 0; r < out.height(); ++r)
            for (int x = 0; x < out.width(); ++x)
                ASSERT_EQ(reinterpret_cast<const float*>(out.constScanLine(r))[4 * x + 3], 1.0f)
                    << c.name << " at " << x << "," << r;
    }
}

// A layer known to be opaque is drawn straight, its canvas only around it; the picture is the one
// the blend over the canvas draws, bit for bit, over one colour and over a picture, for layers
// that fill, cut or miss the region drawn, whole and as tiles.
TEST(OpaqueImages, AnOpaqueLayerDrawsWhatTheBlendDraws) {
    const QImage frame = patterned(45, 130, true);
    const QImage under = patterned(60, 150, false);
    const std::function<Image(const Image&)> layers[] = {
        [](const Image& i) { return i; },
        [](const Image& i) {
            return i.cropped({3, 5, 30, 100});
        },
        [](const Image& i) {
            return matrix(i.clampedToExtent(), {0, 0, 0, 1}, {0.1, 0, 0.05, 0}).cropped({0, 0, 45, 130});
        },
    };
    const Image canvases[] = {Image::solid({0.1, 0.2, 0.3, 1}).cropped({-5, -5, 60, 150}),
                              Image::solid({0.1, 0.2, 0.3, 0.5}), Image::fromFrame(under)};
    const ImageRect regions[] = {{0, 0, 45, 130}, {-5, -5, 60, 150}, {4, 7, 20, 9}, {10, 0, 45, 130}};
    for (size_t l = 0; l < std::size(layers); ++l)
        for (size_t c = 0; c < std::size(canvases); ++c) {
            const Image known = layers[l](rowsOf(frame, true)).compositedOver(canvases[c]);
            const Image blended = layers[l](rowsOf(frame, false)).compositedOver(canvases[c]);
            ASSERT_FALSE(known.node()->opaquePixels().isEmpty()) << l;
            for (const ImageRect& region : regions)
                EXPECT_TRUE(sameBits(render(known, region), render(blended, region)))
                    << "layer " << l << ", canvas " << c << ", region " << region.x << "," << region.y;
        }
}

// A blur of a clamped opaque picture writes alpha 1 where it used to write the rounded sum of its
// weights; its colours are the same bits, and the alpha it no longer writes was within a few units
// in the last place of 1.
TEST(OpaqueImages, ABlurOfAnOpaquePictureChangesOnlyItsRoundedAlpha) {
    const QImage frame = patterned(61, 47, true);
    for (const double radius : {2.0, 10.0, 23.0}) {
        const auto blur = [&](bool known) {
            return filtered("CIGaussianBlur", {{FilterKey::image, rowsOf(frame, known).clampedToExtent()},
                                               {FilterKey::radius, radius}});
        };
        const ImageRect region{-3, -2, 67, 51};
        const QImage known = render(blur(true), region), plain = render(blur(false), region);
        float most = 0;
        for (int r = 0; r < known.height(); ++r)
            for (int x = 0; x < known.width(); ++x) {
                const float* p = reinterpret_cast<const float*>(known.constScanLine(r)) + 4 * x;
                const float* q = reinterpret_cast<const float*>(plain.constScanLine(r)) + 4 * x;
                ASSERT_EQ(std::memcmp(p, q, 12), 0) << "radius " << radius << " at " << x << "," << r;
                ASSERT_EQ(p[3], 1.0f);
                most = std::max(most, std::abs(q[3] - 1.0f));
            }
        EXPECT_LE(most, 4e-6f) << "radius " << radius;
    }
}

// A dissolve draws k · from + t · to for every pixel, bit for bit, whichever side (or both, or
// neither) can be drawn a band at a time; on pictures taller than a band, whole and as tiles. Of
// two opaque sides the alpha is 1, where the plain form rounds k + t to within a unit in the last
// place of it.
TEST(Dissolve, BandsMixWhatThePlainFormMixes) {
    const int w = 300, h = 200;
    const QImage first = patterned(w, h, true), second = patterned(w, h, false);
    const ImageRect canvas{0, 0, w, h};
    const Image black = Image::solid({0, 0, 0, 1}).cropped(canvas);
    // Drawn in bands: rows, a colour step, a crop, over black.
    const Image banded = matrix(rowsOf(first, true).clampedToExtent(), {0, 0, 0, 1}, {0.1, 0.1, 0.1, 0})
                             .cropped(canvas)
                             .compositedOver(black);
    // Drawn whole: a blur reads a margin around every band.
    const Image whole =
        filtered("CIGaussianBlur",
                 {{FilterKey::image, Image::fromFrame(second).clampedToExtent()}, {FilterKey::radius, 4.0}})
            .cropped(canvas)
            .compositedOver(black);
    const Image translucent = rowsOf(second, false).cropped({7, 3, 250, 190});
    const Image opaqueWhole =
        filtered("CIGaussianBlur",
                 {{FilterKey::image, rowsOf(first, true).clampedToExtent()}, {FilterKey::radius, 4.0}})
            .cropped(canvas)
            .compositedOver(black);
    ASSERT_TRUE(banded.node()->drawsInBands());
    ASSERT_FALSE(whole.node()->drawsInBands());
    const struct {
        const char* name;
        Image from, to;
    } pairs[] = {{"bands to whole", banded, whole},
                 {"whole to bands", whole, banded},
                 {"bands to bands", banded, translucent},
                 {"whole to whole", whole, whole.cropped({2, 2, 280, 190})},
                 {"opaque bands to opaque whole", banded, opaqueWhole},
                 {"opaque whole to opaque bands", opaqueWhole, banded}};
    const ImageRect regions[] = {canvas, {-3, -2, w + 6, h + 5}, {13, 9, 71, 150}, {5, 40, 290, 3}};
    for (const auto& pair : pairs)
        for (const float t : {0.3f, 0.5f, 0.8f}) {
            const Image mixed = filtered("CIDissolveTransition", {{FilterKey::image, pair.from},
                                                                  {FilterKey::targetImage, pair.to},
                                                                  {FilterKey::time, double(t)}});
            for (const ImageRect& region : regions) {
                const QImage got = render(mixed, region);
                const QImage a = render(pair.from, region), b = render(pair.to, region);
                QImage want(a.size(), kFloatFrameFormat);
                const float k = 1 - t;
                for (int r = 0; r < want.height(); ++r) {
                    const float* p = reinterpret_cast<const float*>(a.constScanLine(r));
                    const float* q = reinterpret_cast<const float*>(b.constScanLine(r));
                    float* d = reinterpret_cast<float*>(want.scanLine(r));
                    for (int i = 0; i < 4 * want.width(); ++i)
                        d[i] = k * p[i] + t * q[i];
                }
                const bool opaque = !mixed.node()->opaquePixels().isEmpty();
                ASSERT_EQ(opaque, std::string(pair.name).starts_with("opaque")) << pair.name;
                for (int r = 0; r < want.height(); ++r)
                    for (int i = 0; i < 4 * want.width(); ++i) {
                        const float g = reinterpret_cast<const float*>(got.constScanLine(r))[i];
                        const float e = reinterpret_cast<const float*>(want.constScanLine(r))[i];
                        if (opaque && i % 4 == 3 && std::abs(e - 1.0f) <= 1.2e-7f)
                            ASSERT_EQ(g, 1.0f);
                        else
                            ASSERT_EQ(std::bit_cast<uint32_t>(g), std::bit_cast<uint32_t>(e))
                                << pair.name << ", t " << t << ", region " << region.x << "," << region.y
                                << " at " << i / 4 << "," << r;
                    }
            }
        }
}

// A picture that draws as cheaply in bands is converted to 8 bits a band at a time, and a dissolve
// has its rows converted as it finishes each band; the bytes are those of converting the whole
// float render, for every 8-bit format, whole and in pieces.
TEST(ImageContext, EightBitRendersInBandsConvertTheFloatRender) {
    const QImage frame = patterned(150, 210, false);
    const Image banded = matrix(rowsOf(frame, false), {0, 0, 0, 1}, {0.05, 0, 0.1, 0})
                             .compositedOver(Image::solid({0.2, 0.1, 0, 1}));
    const Image whole =
        filtered("CIGaussianBlur", {{FilterKey::image, Image::fromFrame(frame)}, {FilterKey::radius, 3.0}});
    const Image dissolve =
        filtered("CIDissolveTransition",
                 {{FilterKey::image, whole}, {FilterKey::targetImage, banded}, {FilterKey::time, 0.4}});
    ASSERT_TRUE(banded.node()->drawsInBands());
    ASSERT_FALSE(dissolve.node()->drawsInBands());
    const ImageRect regions[] = {{0, 0, 150, 210}, {-7, -3, 170, 215}, {11, 20, 40, 190}};
    for (const Image& image : {banded, dissolve})
        for (const QImage::Format format :
             {QImage::Format_RGBA8888_Premultiplied, QImage::Format_RGBA8888, QImage::Format_Grayscale8})
            for (const ImageRect& region : regions) {
                const QImage got = ImageContext().render(image, region, format);
                const QImage floats = render(image, region);
                QImage want(floats.size(), format);
                if (format == QImage::Format_Grayscale8) {
                    // The luma of the float render, rounded as the renderer rounds.
                    for (int r = 0; r < want.height(); ++r)
                        for (int x = 0; x < want.width(); ++x) {
                            const float* p = reinterpret_cast<const float*>(floats.constScanLine(r)) + 4 * x;
                            const float v = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
                            want.scanLine(r)[x] = uchar(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
                        }
                } else {
                    convertFloatToRgba8(floats, want);
                }
                ASSERT_EQ(got.size(), want.size());
                for (int r = 0; r < got.height(); ++r)
                    ASSERT_EQ(
                        std::memcmp(got.constScanLine(r), want.constScanLine(r),
                                    size_t(got.width()) * (format == QImage::Format_Grayscale8 ? 1 : 4)),
                        0)
                        << "format " << int(format) << ", region " << region.x << "," << region.y << ", row "
                        << r;
            }
}

// A blur reads an input that draws as cheaply in bands a few rows at a time; the picture is the one
// it draws from the whole block of the input, bit for bit, at every reduction of the blur.
TEST(GaussianBlur, StripsOfTheInputBlurAsTheWholeBlockDoes) {
    const QImage frame = patterned(83, 61, false);
    const Image rows = rowsOf(frame, false);
    // A per-pixel step that changes nothing and says nothing of bands: the input drawn whole.
    const Image whole = mapPixelsAt(rows, [](float*, int, int, int) {});
    ASSERT_TRUE(rows.node()->drawsInBands());
    ASSERT_FALSE(whole.node()->drawsInBands());
    for (const double radius : {6.0, 10.0, 23.0})
        for (const bool clamp : {true, false}) {
            const auto blur = [&](const Image& input) {
                return filtered("CIGaussianBlur",
                                {{FilterKey::image, clamp ? input.clampedToExtent() : input},
                                 {FilterKey::radius, radius}});
            };
            for (const ImageRect& region :
                 {ImageRect{0, 0, 83, 61}, ImageRect{-9, -4, 101, 70}, ImageRect{17, 5, 30, 41}})
                EXPECT_TRUE(sameBits(render(blur(rows), region), render(blur(whole), region)))
                    << "radius " << radius << (clamp ? ", clamped" : "") << ", region " << region.x << ","
                    << region.y;
        }
}

// A chain of colour steps over a picture as cheap in bands reads each band of it from cache; the
// picture is the one the chain draws over the whole picture drawn first, bit for bit.
TEST(ColourSteps, BandsOfTheSourceGiveWhatTheWholeSourceGives) {
    const QImage frame = patterned(150, 210, false);
    const auto chain = [](const Image& source) {
        const Image once = matrix(source, {0, 0, 0, 1}, {0.1, -0.05, 0.02, 0});
        return filtered("CIColorControls", {{FilterKey::image, once}, {"inputSaturation", 1.3}});
    };
    const Image rows = rowsOf(frame, false);
    const Image whole = mapPixelsAt(rows, [](float*, int, int, int) {});
    for (const ImageRect& region :
         {ImageRect{0, 0, 150, 210}, ImageRect{-4, -6, 160, 222}, ImageRect{9, 3, 120, 180}})
        EXPECT_TRUE(sameBits(render(chain(rows), region), render(chain(whole), region)))
            << "region " << region.x << "," << region.y;
}

// The blur's passes run two pixels at a time where the processor allows and four floats at a time
// where not; the pictures agree bit for bit, at every reduction, clamped or not.
TEST(GaussianBlur, EveryLaneWidthBlursTheSame) {
    if (!wideColorLanes()) GTEST_SKIP() << "no AVX2 on this processor";
    const QImage frame = patterned(97, 64, false);
    const auto draw = [&](bool wide, double radius, bool clamp) {
        setWideColorLanesAllowed(wide);
        const Image input = clamp ? Image::fromFrame(frame).clampedToExtent() : Image::fromFrame(frame);
        QImage out =
            render(filtered("CIGaussianBlur", {{FilterKey::image, input}, {FilterKey::radius, radius}}),
                   {-11, -7, 121, 79});
        setWideColorLanesAllowed(true);
        return out;
    };
    for (const double radius : {2.0, 10.0, 23.0})
        for (const bool clamp : {true, false})
            EXPECT_TRUE(sameBits(draw(true, radius, clamp), draw(false, radius, clamp)))
                << "radius " << radius << (clamp ? ", clamped" : "");
}
