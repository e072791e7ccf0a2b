// The colour tools: curve sampling, the HSL conversions, the four cubes' figures, the cube
// caches' keys and bounds, and the curve mends (bad counts, curve ends below 0).
#include "effect_test_support.h"

#include "rendering/EffectFilterMapper.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cutova;
using namespace cutova::effecttest;

namespace {

using M = EffectFilterMapper;

// The output colour of the cube entry for lattice indices (r, g, b).
std::array<float, 4> entry(const QByteArray& cube, int n, int r, int g, int b) {
    const float* e = reinterpret_cast<const float*>(cube.constData()) + (size_t(b * n + g) * n + r) * 4;
    return {e[0], e[1], e[2], e[3]};
}

QByteArray cube(EffectType type, const EffectParameters& p, int* n) {
    return M::colorToolCube(type, p, n);
}

EffectParameters defaultCurves() {
    return Effect(EffectType::rgbCurves).parameters;
}

} // namespace

TEST(ColorCurves, SampleTheCatmullRomSplineThroughThePoints) {
    // Two points, or evenly spaced points on a line, make the straight line itself.
    const auto table = M::curveTable(u'M', defaultCurves());
    ASSERT_EQ(table.size(), 256u);
    for (size_t i = 0; i < table.size(); ++i) ASSERT_NEAR(table[i], float(i) / 255, 1e-6) << i;
    EXPECT_NEAR(M::evaluateCurve({{0, 0}, {0.5f, 0.5f}, {1, 1}}, 0.3f), 0.3f, 1e-6);
    EXPECT_NEAR(M::evaluateCurve({{0.2f, 0.4f}, {0.6f, 0.6f}}, 0.3f), 0.45f, 1e-6);
    // A bent curve passes through its points and bends between them.
    const std::vector<std::pair<float, float>> bent = {{0, 0}, {0.5f, 0.7f}, {1, 1}};
    EXPECT_NEAR(M::evaluateCurve(bent, 0.5f), 0.7f, 1e-6);
    EXPECT_GT(M::evaluateCurve(bent, 0.25f), 0.35f);
    EXPECT_EQ(M::sampleCurve({{0.5f, 0.7f}}, 4), std::vector<float>(4, 0.0f));
    // Ends hold outside the points and are not clamped.
    const auto ends = M::sampleCurve({{0.2f, -0.3f}, {0.8f, 1.4f}}, 11);
    EXPECT_FLOAT_EQ(ends[0], -0.3f);
    EXPECT_FLOAT_EQ(ends[10], 1.4f);
    // Points are sorted by x first.
    EffectParameters reversed = {
        {"curveR_count", 2}, {"curveR_0_x", 1}, {"curveR_0_y", 0}, {"curveR_1_x", 0}, {"curveR_1_y", 1}};
    EXPECT_FLOAT_EQ(M::curveTable(u'R', reversed)[0], 1);
}

TEST(ColorCurves, BadCountsAndLowCurveEndsStayInsideTheTables) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double count : {nan, -3.0, std::numeric_limits<double>::infinity(), 1e308}) {
        EffectParameters p = defaultCurves();
        p["curveG_count"] = count;
        int n = 0;
        EXPECT_EQ(cube(EffectType::rgbCurves, p, &n).size(), 64 * 64 * 64 * 16) << count;
    }
    EXPECT_EQ(M::curveTable(u'G', {{"curveG_count", -3}}), std::vector<float>(256, 0.0f));
    EXPECT_EQ(M::curveTable(u'G', {{"curveG_count", 1e308}}).size(), 256u);
    // A red curve that ends below 0 reads the master table's first entry.
    EffectParameters low = defaultCurves();
    low["curveR_0_y"] = -0.5;
    low["curveM_0_y"] = 0.25;
    int n = 0;
    const QByteArray c = cube(EffectType::rgbCurves, low, &n);
    EXPECT_FLOAT_EQ(entry(c, n, 0, 0, 0)[0], 0.25f);
}

TEST(ColorCurves, CubeTakesEachChannelCurveThenTheMaster) {
    int n = 0;
    const QByteArray c = cube(EffectType::rgbCurves, defaultCurves(), &n);
    ASSERT_EQ(n, 64);
    // New curves are the identity: every lattice entry is its own level.
    for (int i = 0; i < n; ++i) {
        const auto e = entry(c, n, i, n - 1 - i, i / 2);
        ASSERT_FLOAT_EQ(e[0], float(i) / 63) << i;
        ASSERT_FLOAT_EQ(e[1], float(n - 1 - i) / 63) << i;
        ASSERT_FLOAT_EQ(e[2], float(i / 2) / 63) << i;
    }
    // A red curve lifted to 0.5 at black, then a master that inverts: red at black reads 0.5.
    EffectParameters both = defaultCurves();
    both["curveR_0_y"] = 0.5;
    both["curveM_0_y"] = 1;
    both["curveM_1_y"] = 0;
    const QByteArray i = cube(EffectType::rgbCurves, both, &n);
    EXPECT_FLOAT_EQ(entry(i, n, 0, 63, 0)[0], 0.5f);
    EXPECT_FLOAT_EQ(entry(i, n, 0, 63, 0)[1], 0);
    EXPECT_FLOAT_EQ(entry(i, n, 0, 63, 0)[2], 1);
}

TEST(ColorWheels, FiguresOfLiftGammaAndGain) {
    int n = 0;
    const QByteArray identity = cube(EffectType::colorWheels, {}, &n);
    ASSERT_EQ(n, 32);
    EXPECT_FLOAT_EQ(entry(identity, n, 10, 20, 31)[0], 10.0f / 31);
    EXPECT_FLOAT_EQ(entry(identity, n, 10, 20, 31)[1], 20.0f / 31);
    const QByteArray gain = cube(EffectType::colorWheels, {{"gainMaster", 1}}, &n);
    EXPECT_FLOAT_EQ(entry(gain, n, 10, 0, 0)[0], 20.0f / 31);
    EXPECT_FLOAT_EQ(entry(gain, n, 20, 0, 0)[0], 1);
    const QByteArray lift = cube(EffectType::colorWheels, {{"liftR", 0.2}}, &n);
    EXPECT_FLOAT_EQ(entry(lift, n, 0, 0, 0)[0], 0.2f);
    EXPECT_FLOAT_EQ(entry(lift, n, 31, 0, 0)[0], 1);
    EXPECT_FLOAT_EQ(entry(lift, n, 0, 0, 0)[1], 0);
    const QByteArray gamma = cube(EffectType::colorWheels, {{"gammaR", -1}}, &n);
    EXPECT_LT(entry(gamma, n, 29, 0, 0)[0], 0.01f);
    EXPECT_FLOAT_EQ(entry(gamma, n, 31, 0, 0)[0], 1);
}

TEST(ColorHSL, ConversionsAndSelection) {
    const auto [h, s, l] = M::rgbToHSL(1, 0, 0);
    EXPECT_FLOAT_EQ(h, 0);
    EXPECT_FLOAT_EQ(s, 1);
    EXPECT_FLOAT_EQ(l, 0.5f);
    EXPECT_NEAR(M::rgbToHSL(0, 0, 1).h, 2.0f / 3, 1e-6);
    EXPECT_NEAR(M::rgbToHSL(1, 0, 0.5f).h, 1 - 0.5f / 6, 1e-6); // negative sector wraps
    EXPECT_FLOAT_EQ(M::rgbToHSL(0.4f, 0.4f, 0.4f).s, 0);
    const auto rgb = M::hslToRGB(2.0f / 3, 1, 0.5f);
    EXPECT_NEAR(rgb.r, 0, 1e-6);
    EXPECT_NEAR(rgb.b, 1, 1e-6);

    // Target 0.95 with range 0.1 selects hues 0.85 … 0.05 across the wrap: pure red (hue 0)
    // is darkened, green is not, and greys are never touched.
    int n = 0;
    const QByteArray c =
        cube(EffectType::hslCorrection, {{"targetHue", 0.95}, {"hueRange", 0.1}, {"lumShift", -0.2}}, &n);
    EXPECT_NEAR(entry(c, n, 63, 0, 0)[0], 0.6f, 1e-5);
    EXPECT_NEAR(entry(c, n, 0, 63, 0)[1], 1, 1e-5);
    EXPECT_NEAR(entry(c, n, 30, 30, 30)[0], 30.0f / 63, 1e-5);
}

TEST(ColorChromaKey, KeysBrightSaturatedHuesNearTheTarget) {
    int n = 0;
    const QByteArray c = cube(EffectType::chromaKey, Effect(EffectType::chromaKey).parameters, &n);
    EXPECT_EQ(entry(c, n, 0, 63, 0), (std::array<float, 4>{0, 0, 0, 0})); // green
    EXPECT_EQ(entry(c, n, 63, 0, 63)[3], 1);                              // magenta, far off
    EXPECT_NEAR(entry(c, n, 63, 0, 0)[3], 0.375f, 1e-5);                  // red, in the band
    EXPECT_EQ(entry(c, n, 0, 4, 0)[3], 1);                                // too dark
    EXPECT_EQ(entry(c, n, 40, 45, 40)[3], 1);                             // too grey
    // Hue 0.63 + 0.04 lies halfway through the softness band.
    const auto [r, g, b] = M::hslToRGB(0.67f, 1, 0.5f);
    const float a =
        entry(c, n, int(std::lround(r * 63)), int(std::lround(g * 63)), int(std::lround(b * 63)))[3];
    EXPECT_GT(a, 0.2f);
    EXPECT_LT(a, 0.8f);

    // Through the chain: a green pixel becomes transparent, a magenta one stays.
    QImage f(2, 1, kFloatFrameFormat);
    float* p = reinterpret_cast<float*>(f.scanLine(0));
    const float px[8] = {0, 1, 0, 1, 1, 0, 1, 1};
    std::copy(px, px + 8, p);
    const ImageRect R{0, 0, 2, 1};
    const QImage out = render(
        EffectFilterMapper::applyEffects({Effect(EffectType::chromaKey)}, Image::fromFrame(f), std::nullopt,
                                         std::nullopt, false, std::nullopt, R, EffectServices{}),
        R);
    EXPECT_NEAR(pixel(out, 0, 0)[3], 0, 1e-6);
    EXPECT_NEAR(pixel(out, 1, 0)[3], 1, 1e-6);
}

TEST(ColorCubeCaches, EqualSettingsShareACubeAndAnimationStaysInBound) {
    M::clearCubeCaches();
    int n = 0;
    const QByteArray a = cube(EffectType::colorWheels, {{"liftR", 0.1}}, &n);
    const QByteArray b = cube(EffectType::colorWheels, {{"liftR", 0.1}}, &n);
    EXPECT_EQ(a.constData(), b.constData());
    const QByteArray c = cube(EffectType::colorWheels, {{"liftR", 0.1}, {"intensity", 0.5}}, &n);
    EXPECT_NE(a.constData(), c.constData());

    // 600 frames of an animated wheel and curve: the caches stay within their budget.
    Effect wheel(EffectType::colorWheels);
    wheel.animations["gainMaster"] = ParameterAnimation{Waveform::sawtooth, 1, 1, 0, 0, 1};
    Effect curves(EffectType::rgbCurves);
    curves.animations["curveM_1_y"] = ParameterAnimation{Waveform::sawtooth, 1, 1, 0, 0.5, 1};
    const ImageRect R{0, 0, 8, 8};
    const Image input = gradient(8, 8);
    for (int frame = 0; frame < 600; ++frame) {
        const Image out = EffectFilterMapper::applyEffects({wheel, curves}, input, frame / 30.0, frame / 30.0,
                                                           false, std::nullopt, R, EffectServices{});
        if (frame % 100 == 0) { ASSERT_FALSE(render(out, R).isNull()); }
        ASSERT_LE(M::cubeCacheBytes(), 4 * M::kCubeCacheBudget);
    }
    EXPECT_LE(M::cubeCacheBytes(), 4 * M::kCubeCacheBudget);
}
