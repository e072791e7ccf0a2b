// The filter registry and its built-in filters: the 22 blend filters against the W3C formulas,
// dissolve, blend with mask, Gaussian blur, colour invert and colour matrix, and the test hooks.
#include "blend_reference.h"

#include "image/ColorLanes.h"
#include "image/Filter.h"
#include "image/ImageContext.h"
#include "media/FrameConversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

using namespace cutova;

namespace {

// A 2 × 2 float frame from four premultiplied pixels, top row first.
QImage frame2x2(const std::array<blendref::Px, 4>& px) {
    QImage f(2, 2, kFloatFrameFormat);
    for (int i = 0; i < 4; ++i) {
        float* p = reinterpret_cast<float*>(f.scanLine(i / 2)) + 4 * (i % 2);
        for (int c = 0; c < 4; ++c)
            p[c] = float(px[size_t(i)][size_t(c)]);
    }
    return f;
}

using blendref::straight;

// Foreground and background pixels chosen to reach every branch: dark and light sources, both
// sides of 0.25 for soft light, partial alphas, a transparent pixel, zero and full channels.
const std::array<blendref::Px, 4> kSource = {straight(0.2, 0.7, 0.45, 1), straight(0.9, 0.1, 0.6, 0.6),
                                             straight(0, 1, 0.5, 0.8), blendref::Px{0, 0, 0, 0}};
const std::array<blendref::Px, 4> kBackdrop = {straight(0.6, 0.15, 0.9, 1), straight(0.3, 0.8, 0.05, 0.9),
                                               straight(1, 0, 0.2, 0.5), straight(0.4, 0.5, 0.6, 1)};

std::array<float, 4> pixelAt(const QImage& f, int i) {
    const float* p = reinterpret_cast<const float*>(f.constScanLine(i / 2)) + 4 * (i % 2);
    return {p[0], p[1], p[2], p[3]};
}

struct FilterHooksReset : ::testing::Test {
    void TearDown() override { FilterRegistry::shared().resetTestHooks(); }
};

} // namespace

TEST(BlendFilters, MatchTheW3CFormulasOnA2x2Fixture) {
    const std::pair<const char*, const char*> filters[] = {
        {"CISourceOverCompositing", "normal"},
        {"CIMultiplyBlendMode", "multiply"},
        {"CIDarkenBlendMode", "darken"},
        {"CIColorBurnBlendMode", "colorBurn"},
        {"CIScreenBlendMode", "screen"},
        {"CILightenBlendMode", "lighten"},
        {"CIColorDodgeBlendMode", "colorDodge"},
        {"CIAdditionCompositing", "add"},
        {"CIOverlayBlendMode", "overlay"},
        {"CISoftLightBlendMode", "softLight"},
        {"CIHardLightBlendMode", "hardLight"},
        {"CIPinLightBlendMode", "pinLight"},
        {"CIDifferenceBlendMode", "difference"},
        {"CIExclusionBlendMode", "exclusion"},
        {"CISubtractBlendMode", "subtract"},
        {"CIDivideBlendMode", "divide"},
        {"CIHueBlendMode", "hue"},
        {"CISaturationBlendMode", "saturation"},
        {"CIColorBlendMode", "color"},
        {"CILuminosityBlendMode", "luminosity"},
        {"CISourceAtopCompositing", "sourceAtop"},
        {"CIMaximumCompositing", "maximum"},
    };
    const Image fg = Image::fromFrame(frame2x2(kSource));
    const Image bg = Image::fromFrame(frame2x2(kBackdrop));
    for (const auto& [name, mode] : filters) {
        const auto out = applyFilter(QString::fromLatin1(name),
                                     {{FilterKey::image, fg}, {FilterKey::backgroundImage, bg}});
        ASSERT_TRUE(out) << name;
        const QImage pixels = ImageContext().render(*out, {0, 0, 2, 2}, kFloatFrameFormat);
        for (int i = 0; i < 4; ++i) {
            const blendref::Px want = blendref::blend(mode, kSource[size_t(i)], kBackdrop[size_t(i)]);
            const auto got = pixelAt(pixels, i);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got[size_t(c)], want[size_t(c)], 1e-5)
                    << name << " pixel " << i << " channel " << c;
        }
    }
}

TEST(BlendFilters, ExtentIsTheUnionAndMissingInputsYieldNothing) {
    const Image a = Image::solid({1, 0, 0, 1}).cropped({0, 0, 10, 10});
    const Image b = Image::solid({0, 1, 0, 1}).cropped({5, 5, 10, 10});
    EXPECT_EQ(applyFilter("CIMultiplyBlendMode", {{FilterKey::image, a}, {FilterKey::backgroundImage, b}})
                  ->extent(),
              (ImageRect{0, 0, 15, 15}));
    EXPECT_FALSE(applyFilter("CIMultiplyBlendMode", {{FilterKey::image, a}}));
    EXPECT_FALSE(applyFilter("CIGaussianBlur", {}));
}

TEST(Dissolve, MixesPremultipliedPixels) {
    const Image a = Image::solid({1, 0, 0, 1});
    const Image b = Image::solid({0, 0, 1, 0.5});
    for (const double t : {0.0, 0.25, 1.0, 7.0}) {
        const auto out =
            applyFilter("CIDissolveTransition",
                        {{FilterKey::image, a}, {FilterKey::targetImage, b}, {FilterKey::time, t}});
        const QImage px = ImageContext().render(*out, {0, 0, 1, 1}, kFloatFrameFormat);
        const float* p = reinterpret_cast<const float*>(px.constScanLine(0));
        const double u = std::min(t, 1.0);
        EXPECT_NEAR(p[0], 1 - u, 1e-6);
        EXPECT_NEAR(p[2], 0.5 * u, 1e-6);
        EXPECT_NEAR(p[3], (1 - u) + 0.5 * u, 1e-6);
    }
}

TEST(BlendWithMask, WhiteShowsTheImageBlackTheBackground) {
    QImage mask(3, 1, QImage::Format_Grayscale8);
    mask.scanLine(0)[0] = 255, mask.scanLine(0)[1] = 0, mask.scanLine(0)[2] = 51;
    const auto out = applyFilter("CIBlendWithMask", {{FilterKey::image, Image::solid({1, 1, 1, 1})},
                                                     {FilterKey::backgroundImage, Image::solid({0, 0, 0, 1})},
                                                     {FilterKey::maskImage, Image::fromFrame(mask)}});
    const QImage g = ImageContext().render(*out, {0, 0, 4, 1}, QImage::Format_Grayscale8);
    EXPECT_EQ(g.constScanLine(0)[0], 255);
    EXPECT_EQ(g.constScanLine(0)[1], 0);
    EXPECT_EQ(g.constScanLine(0)[2], 51);
    EXPECT_EQ(g.constScanLine(0)[3], 0); // outside the mask
}

TEST(GaussianBlur, SigmaIsTheRadiusAcrossAnEdge) {
    // A clamped step: white for x < 0, black from 0 on. At a pixel centre x + 0.5 the blurred
    // value is 1 − Φ((x + 0.5) / σ).
    QImage step(400, 1, QImage::Format_Grayscale8);
    for (int x = 0; x < 400; ++x)
        step.scanLine(0)[x] = x < 200 ? 255 : 0;
    const Image edge = Image::fromFrame(step).transformed(Affine2D::translation(-200, 0)).clampedToExtent();
    for (const double radius : {2.0, 4.0, 10.0, 24.0}) {
        const auto blurred =
            applyFilter("CIGaussianBlur", {{FilterKey::image, edge}, {FilterKey::radius, radius}});
        const QImage f = ImageContext().render(*blurred, {-60, 0, 120, 1}, kFloatFrameFormat);
        const float* p = reinterpret_cast<const float*>(f.constScanLine(0));
        for (int x = -40; x < 40; x += 3) {
            const double want = 0.5 * std::erfc((x + 0.5) / (radius * std::sqrt(2.0)));
            EXPECT_NEAR(p[4 * (x + 60)], want, radius >= 5 ? 0.02 : 0.005)
                << "radius " << radius << " x " << x;
        }
    }
}

TEST(GaussianBlur, UnclampedInputFadesAtItsBorders) {
    const Image square = Image::solid({1, 1, 1, 1}).cropped({0, 0, 200, 200});
    const auto blurred =
        applyFilter("CIGaussianBlur", {{FilterKey::image, square}, {FilterKey::radius, 20.0}});
    EXPECT_EQ(blurred->extent(), (ImageRect{-60, -60, 320, 320}));
    const QImage f = ImageContext().render(*blurred, {-60, 100, 320, 1}, kFloatFrameFormat);
    const float* p = reinterpret_cast<const float*>(f.constScanLine(0));
    EXPECT_NEAR(p[4 * 160 + 3], 1.0, 0.01); // centre
    EXPECT_NEAR(p[4 * 60 + 3], 0.5, 0.03);  // on the border
    EXPECT_LT(p[4 * 2 + 3], 0.01);          // 3σ out
    // Radius 0 leaves the image.
    EXPECT_EQ(applyFilter("CIGaussianBlur", {{FilterKey::image, square}, {FilterKey::radius, 0.0}})->extent(),
              square.extent());
}

TEST(ColourFilters, InvertAndMatrixWorkOnUnpremultipliedColour) {
    const Image px = Image::solid({0.2, 0.4, 0.6, 0.5});
    const QImage inv = ImageContext().render(*applyFilter("CIColorInvert", {{FilterKey::image, px}}),
                                             {0, 0, 1, 1}, QImage::Format_RGBA8888);
    const uchar* a = inv.constScanLine(0);
    const int wantInverted[4] = {204, 153, 102, 128};
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(a[c], wantInverted[c], 1) << c;

    const auto swapped =
        applyFilter("CIColorMatrix", {{FilterKey::image, px},
                                      {"inputRVector", std::vector<double>{0, 0, 1, 0}},
                                      {"inputBVector", std::vector<double>{1, 0, 0, 0}},
                                      {"inputBiasVector", std::vector<double>{0, 0.1, 0, 0.5}}});
    const QImage m = ImageContext().render(*swapped, {0, 0, 1, 1}, QImage::Format_RGBA8888);
    const uchar* b = m.constScanLine(0);
    const int wantMatrix[4] = {153, 128, 51, 255};
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(b[c], wantMatrix[c], 1) << c;
}

// A run of colour steps is one formula, limited to 0…1 once at its end: a colour that one step
// takes past 1 (contrast) is brought back by the next (less saturation, a stop down) rather than
// cut, whether opaque or half transparent; a step alone, or before a step that is not on
// straight colour, still limits its colours.
TEST(ColourFilters, ARunOfColourStepsLimitsOnceAtItsEnd) {
    const auto colourAfter =
        [](const std::array<float, 4>& straightColour,
           const std::vector<std::pair<QString, std::pair<QString, FilterValue>>>& steps) {
            const float a = straightColour[3];
            Image image = Image::solid({straightColour[0], straightColour[1], straightColour[2], a});
            for (const auto& [filter, input] : steps)
                image = *applyFilter(filter, {{FilterKey::image, image}, {input.first, input.second}});
            const QImage out = ImageContext().render(image, {0, 0, 1, 1}, kFloatFrameFormat);
            const float* p = reinterpret_cast<const float*>(out.constScanLine(0));
            return std::array<float, 4>{p[0] / a, p[1] / a, p[2] / a, p[3]};
        };
    const QString controls = QStringLiteral("CIColorControls"), exposure = QStringLiteral("CIExposureAdjust");
    for (const float alpha : {1.0f, 0.5f}) {
        SCOPED_TRACE(alpha);
        // Contrast 2 takes (0.9, 0.2, 0.2) to (1.3, −0.1, −0.1), of luma 0.1976; half the
        // saturation brings that to (0.749, 0.0488, 0.0488).
        const auto run =
            colourAfter({0.9f, 0.2f, 0.2f, alpha}, {{controls, {QStringLiteral("inputContrast"), 2.0}},
                                                    {controls, {QStringLiteral("inputSaturation"), 0.5}}});
        EXPECT_NEAR(run[0], 0.749, 1e-3);
        EXPECT_NEAR(run[1], 0.0488, 1e-3);
        EXPECT_NEAR(run[2], 0.0488, 1e-3);
        EXPECT_NEAR(run[3], alpha, 1e-6);
        // A stop up and a stop down give the colour back.
        const auto there =
            colourAfter({0.8f, 0.6f, 0.1f, alpha}, {{exposure, {QStringLiteral("inputEV"), 1.0}},
                                                    {exposure, {QStringLiteral("inputEV"), -1.0}}});
        EXPECT_NEAR(there[0], 0.8, 1e-5);
        EXPECT_NEAR(there[1], 0.6, 1e-5);
        // The last step of a run limits: a stop up alone stops at 1 and 0.
        const auto alone =
            colourAfter({0.8f, 0.6f, -0.1f, alpha}, {{exposure, {QStringLiteral("inputEV"), 1.0}}});
        EXPECT_EQ(alone[0], 1.0f);
        EXPECT_EQ(alone[2], 0.0f);
        // A step that reads its colours as they are stored (the matrix) gets them limited.
        const auto beforeMatrix = colourAfter(
            {0.8f, 0.4f, 0.1f, alpha}, {{exposure, {QStringLiteral("inputEV"), 1.0}},
                                        {QStringLiteral("CIColorMatrix"),
                                         {QStringLiteral("inputAVector"), std::vector<double>{0, 0, 0, 1}}},
                                        {exposure, {QStringLiteral("inputEV"), -1.0}}});
        EXPECT_NEAR(beforeMatrix[0], 0.5, 1e-5);
        EXPECT_NEAR(beforeMatrix[1], 0.4, 1e-5);
    }
}

namespace {

// An n³ cube of RGBA entries (red fastest), each premultiplied by its own alpha; alpha 1
// throughout when `opaque`.
QByteArray randomCube(int n, bool opaque, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    QByteArray data(qsizetype(n) * n * n * 16, Qt::Uninitialized);
    float* e = reinterpret_cast<float*>(data.data());
    for (int i = 0; i < n * n * n; ++i, e += 4) {
        e[3] = opaque ? 1.0f : u(rng);
        for (int c = 0; c < 3; ++c)
            e[c] = u(rng) * e[3];
    }
    return data;
}

// kWidth colours, premultiplied: opaque, partly and fully transparent, black, white and out of
// range. Row y of the fixture holds colour (x + y) mod kWidth at column x, so every colour is
// drawn once at each column: by the eight-pixel, the four-pixel and the one-pixel path alike.
constexpr int kWidth = 13;
const std::array<std::array<float, 4>, kWidth> kLaneColours = {{{0.2f, 0.7f, 0.45f, 1},
                                                                {0.54f, 0.06f, 0.36f, 0.6f},
                                                                {0, 0, 0, 0},
                                                                {1, 1, 1, 1},
                                                                {0, 0, 0, 1},
                                                                {0.1f, 0.05f, 0.2f, 0.25f},
                                                                {0.9f, 0.85f, 0.1f, 1},
                                                                {0.3f, 0.3f, 0.3f, 0.3f},
                                                                {1.2f, -0.1f, 0.5f, 1},
                                                                {0.001f, 0.002f, 0, 0.004f},
                                                                {0.65f, 0.4f, 0.95f, 1},
                                                                {0.45f, 0.45f, 0.05f, 0.5f},
                                                                {0.02f, 0.5f, 0.98f, 1}}};

QImage laneFixture() {
    QImage f(kWidth, kWidth, kFloatFrameFormat);
    for (int y = 0; y < kWidth; ++y) {
        float* p = reinterpret_cast<float*>(f.scanLine(y));
        for (int x = 0; x < kWidth; ++x)
            std::memcpy(p + 4 * x, kLaneColours[size_t((x + y) % kWidth)].data(), 16);
    }
    return f;
}

// The filtered fixture, one entry per colour and column: out[colour][column].
std::vector<std::vector<std::array<float, 4>>>
filteredByColour(const QString& filter, std::vector<std::pair<QString, FilterValue>> inputs) {
    auto f = FilterRegistry::shared().createFilter(filter);
    EXPECT_TRUE(f);
    f->setValue(FilterKey::image, Image::fromFrame(laneFixture()));
    for (auto& [key, value] : inputs)
        f->setValue(key, value);
    const auto image = f->outputImage();
    EXPECT_TRUE(image);
    const QImage out = ImageContext().render(*image, {0, 0, kWidth, kWidth}, kFloatFrameFormat);
    std::vector<std::vector<std::array<float, 4>>> byColour(kWidth,
                                                            std::vector<std::array<float, 4>>(kWidth));
    for (int y = 0; y < kWidth; ++y) {
        const float* p = reinterpret_cast<const float*>(out.constScanLine(y));
        for (int x = 0; x < kWidth; ++x)
            std::memcpy(byColour[size_t((x + y) % kWidth)][size_t(x)].data(), p + 4 * x, 16);
    }
    return byColour;
}

struct WideLanesReset : ::testing::Test {
    void TearDown() override { setWideColorLanesAllowed(true); }
};

} // namespace

// Each colour filter draws the same picture whichever lanes run it: eight, four or one pixel
// at a time, with the AVX2 path allowed or not. The colour formulas agree bit for bit; the cube's
// eight-pixel path blends its corners in another order, so it agrees to rounding.
TEST_F(WideLanesReset, EveryLaneWidthDrawsTheSamePicture) {
    struct Case {
        const char* filter;
        std::vector<std::pair<QString, FilterValue>> inputs;
        float tolerance;
        // Transparent stays transparent; every result lies in 0…alpha. (A matrix may give a
        // transparent pixel alpha; invert leaves colour beyond 0…1 beyond it.)
        bool keepsClear = true, limits = true;
    };
    const std::vector<Case> cases = {
        {"CIColorControls", {{"inputSaturation", 1.4}, {"inputBrightness", 0.1}, {"inputContrast", 1.2}}, 0},
        {"CIExposureAdjust", {{"inputEV", 0.7}}, 0},
        {"CITemperatureAndTint", {{"inputNeutral", std::vector<double>{4800, 30}}}, 0},
        {"CIVibrance", {{"inputAmount", 0.6}}, 0},
        {"CIHighlightShadowAdjust", {{"inputHighlightAmount", 0.4}, {"inputShadowAmount", 0.7}}, 0},
        {"CISepiaTone", {{"inputIntensity", 0.8}}, 0},
        {"CIPhotoEffectNoir", {}, 0},
        {"CIPhotoEffectChrome", {}, 0},
        {"CIPhotoEffectTransfer", {}, 0},
        {"CIPhotoEffectFade", {}, 0},
        {"CIPhotoEffectMono", {}, 0},
        {"CIPhotoEffectInstant", {}, 0},
        {"CIPhotoEffectProcess", {}, 0},
        {"CIColorPosterize", {{"inputLevels", 5.0}}, 0},
        {"CIFalseColor", {}, 0},
        {"CIColorInvert", {}, 0, true, false},
        {"CIColorMatrix",
         {{"inputRVector", std::vector<double>{0.5, 0.6, -0.2, 0.1}},
          {"inputGVector", std::vector<double>{0.1, 0.9, 0.3, 0}},
          {"inputBVector", std::vector<double>{1.2, 0, 0.4, -0.1}},
          {"inputAVector", std::vector<double>{0.2, 0, 0, 0.7}},
          {"inputBiasVector", std::vector<double>{0.05, -0.02, 0.1, 0.1}}},
         0,
         false},
        {"CIColorCube", {{"inputCubeDimension", 5.0}, {"inputCubeData", randomCube(5, false, 7)}}, 2e-6f},
        {"CIColorCube", {{"inputCubeDimension", 2.0}, {"inputCubeData", randomCube(2, false, 8)}}, 2e-6f},
        {"CIColorCubeWithColorSpace",
         {{"inputCubeDimension", 33.0}, {"inputCubeData", randomCube(33, true, 9)}},
         2e-6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        setWideColorLanesAllowed(true);
        const auto wide = filteredByColour(QString::fromLatin1(c.filter), c.inputs);
        setWideColorLanesAllowed(false);
        const auto narrow = filteredByColour(QString::fromLatin1(c.filter), c.inputs);
        for (int colour = 0; colour < kWidth; ++colour) {
            const auto& reference = narrow[size_t(colour)][kWidth - 1]; // the one-pixel path
            for (int x = 0; x < kWidth; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    const float want = reference[size_t(ch)];
                    EXPECT_NEAR(narrow[size_t(colour)][size_t(x)][size_t(ch)], want, c.tolerance)
                        << "colour " << colour << " column " << x << " channel " << ch;
                    EXPECT_NEAR(wide[size_t(colour)][size_t(x)][size_t(ch)], want, c.tolerance)
                        << "colour " << colour << " column " << x << " channel " << ch;
                }
        }
        if (c.keepsClear) {
            for (const auto& px : wide[2])
                EXPECT_EQ(px, (std::array<float, 4>{0, 0, 0, 0}));
        }
        if (c.limits) {
            for (const auto& row : wide)
                for (const auto& px : row)
                    for (int ch = 0; ch < 3; ++ch) {
                        EXPECT_GE(px[size_t(ch)], 0.0f);
                        EXPECT_LE(px[size_t(ch)], px[3] + 1e-6f);
                    }
        }
    }
}

// The photo looks' powers follow std::pow closely over the whole of 0…1, one pixel or four at a
// time alike, and 0 and 1 stay exact.
TEST(ColourFilters, UnitPowerFollowsThePower) {
    for (const double e : {0.9, 1.05, 1.1, 2.2}) {
        SCOPED_TRACE(e);
        const UnitPower power(e);
        EXPECT_EQ(power(0.0f), 0.0f);
        EXPECT_EQ(power(1.0f), 1.0f);
        double worst = 0;
        for (uint32_t bits = 0x30000000u; bits <= 0x3f800000u; bits += 997) {
            const float x = std::bit_cast<float>(bits);
            worst = std::max(worst, std::abs(double(power(x)) - std::pow(double(x), e)));
        }
        EXPECT_LT(worst, 1e-6);
        const Lanes4 x = {0.3f, 1e-3f, 0.75f, 3e-10f};
        const Lanes4 four = power(x);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(four[j], power(x[j])) << j;
    }
}

// An 8-bit picture is converted piece by piece inside a chain's one pass: whatever its format,
// the chain draws exactly what it draws from the picture's float copy, over regions that start
// inside the picture and cross the pieces, for cheap steps, a step given in place and a cube.
TEST(ColourFilters, EightBitSourcesDrawWhatTheirFloatCopiesDraw) {
    constexpr int w = 1100, h = 3;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    QImage straight(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (uchar *p = straight.scanLine(y), *end = p + 4 * w; p != end; ++p)
            *p = uchar(byte(rng));
    QImage premultiplied = straight.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    QImage grey = straight.convertToFormat(QImage::Format_Grayscale8);
    const auto chain = [](Image image, bool cube) {
        for (const char* name : {"CISepiaTone", "CIPhotoEffectInstant", "CIColorInvert"})
            image = *applyFilter(QString::fromLatin1(name), {{FilterKey::image, image}});
        if (cube)
            image = *applyFilter(QStringLiteral("CIColorCube"), {{FilterKey::image, image},
                                                                 {"inputCubeDimension", 5.0},
                                                                 {"inputCubeData", randomCube(5, false, 3)}});
        return image;
    };
    for (const QImage* eightBit : {&straight, &premultiplied, &grey}) {
        SCOPED_TRACE(eightBit->format());
        const ImageRect whole{0, 0, w, h};
        const Image floats =
            Image::fromFrame(ImageContext().render(Image::fromFrame(*eightBit), whole, kFloatFrameFormat));
        for (const bool cube : {false, true})
            for (const ImageRect& region : {whole, ImageRect{3, 1, 1090, 2}}) {
                const QImage got = ImageContext().render(chain(Image::fromFrame(*eightBit), cube), region,
                                                         kFloatFrameFormat);
                const QImage want = ImageContext().render(chain(floats, cube), region, kFloatFrameFormat);
                EXPECT_EQ(got, want) << "cube " << cube << " region x " << region.x;
            }
    }
}

TEST_F(FilterHooksReset, FreshInstancesAtPublishedDefaults) {
    FilterRegistry& r = FilterRegistry::shared();
    auto blur = r.createFilter("CIGaussianBlur");
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->number(FilterKey::radius), 10.0);
    blur->setValue(FilterKey::radius, 3.0);
    EXPECT_EQ(r.createFilter("CIGaussianBlur")->number(FilterKey::radius), 10.0);
    blur->setDefaults();
    EXPECT_EQ(blur->number(FilterKey::radius), 10.0);
    EXPECT_EQ(r.createFilter("CIDissolveTransition")->number(FilterKey::time), 0.0);
    EXPECT_EQ(r.createFilter("CIColorMatrix")->vector("inputAVector"), (std::vector<double>{0, 0, 0, 1}));
    EXPECT_FALSE(r.createFilter("CINoSuchFilter"));
    EXPECT_GE(r.names().size(), 32u);
}

TEST_F(FilterHooksReset, HooksHideAFilterOrEmptyItsOutput) {
    FilterRegistry& r = FilterRegistry::shared();
    const Image img = Image::solid({1, 1, 1, 1});
    r.hideFilter("CIColorInvert");
    EXPECT_FALSE(r.createFilter("CIColorInvert"));
    EXPECT_FALSE(applyFilter("CIColorInvert", {{FilterKey::image, img}}));
    r.makeFilterYieldNothing("CIGaussianBlur");
    auto blur = r.createFilter("CIGaussianBlur");
    ASSERT_TRUE(blur);
    blur->setValue(FilterKey::image, img);
    EXPECT_FALSE(blur->outputImage());
    r.resetTestHooks();
    EXPECT_TRUE(applyFilter("CIColorInvert", {{FilterKey::image, img}}));
}
