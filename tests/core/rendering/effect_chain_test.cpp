// The effect chain: parameter resolution (keyframes, animations, shakes), the catalogue table,
// mask scopes, cropping, identity at neutral values and robustness against extreme values.
#include "effect_test_support.h"

#include "analysis/LabColor.h"
#include "composition/SourceDrawScale.h"
#include "rendering/EffectFilterMapper.h"
#include "support/SavedWhiteBalance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace cutova;
using namespace cutova::effecttest;

namespace {

const ImageRect kR{0, 0, 48, 32};

Image apply(const std::vector<Effect>& effects, const Image& image = gradient(),
            std::optional<double> t = std::nullopt, std::optional<double> local = std::nullopt) {
    return EffectFilterMapper::applyEffects(effects, image, t, local, false, std::nullopt, kR,
                                            EffectServices{});
}

Effect effect(EffectType type, std::map<QString, double> parameters) {
    Effect e(type);
    e.parameters = std::move(parameters);
    return e;
}

} // namespace

TEST(EffectKeyframes, ValuesFollowTheSortedListWithEasing) {
    const std::vector<PropertyKeyframe> linear = {PropertyKeyframe(2, 0.4, EasingMode::linear),
                                                  PropertyKeyframe(0, 0.0, EasingMode::linear)};
    const std::vector<PropertyKeyframe> same = {
        PropertyKeyframe(0, 0, EasingMode::linear), PropertyKeyframe(1, 5, EasingMode::linear),
        PropertyKeyframe(1, 9, EasingMode::linear), PropertyKeyframe(2, 9, EasingMode::linear)};
    const std::vector<PropertyKeyframe> easeIn = {PropertyKeyframe(0, 0, EasingMode::easeIn),
                                                  PropertyKeyframe(1, 1, EasingMode::linear)};
    const struct {
        const std::vector<PropertyKeyframe>* list;
        double t, expected;
    } cases[] = {
        {&linear, 1, 0.2},
        {&linear, -1, 0},
        {&linear, 5, 0.4},
        {&same, 1, 5},
        {&same, 1.5, 9},
        {&easeIn, 0.5, 0.125},
        {&linear, std::numeric_limits<double>::quiet_NaN(), 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(EffectFilterMapper::keyframedValue(*c.list, c.t), c.expected, 1e-12) << c.t;
    EXPECT_EQ(EffectFilterMapper::keyframedValue({}, 1), 0);
}

TEST(EffectParameters, KeyframesWinOverAnimationsAndShakesScaleTheirAmount) {
    const ParameterAnimation half{Waveform::square, 0, 0.5, 0, 0, 1}; // constant 0.5 at t = 0
    Effect brightness = effect(EffectType::brightness, {{"intensity", 0.1}, {"other", 3}});
    brightness.animations = {{"intensity", half}, {"other", half}};
    brightness.keyframes = {{"other", {PropertyKeyframe(0, 7, EasingMode::linear)}}};

    // Without a composition time only stored values count.
    EXPECT_EQ(EffectFilterMapper::resolvedParameters(brightness, std::nullopt, 0.0), brightness.parameters);

    const double a = EffectFilterMapper::resolvedParameters(brightness, 0.0, std::nullopt).at("intensity");
    auto withLocal = EffectFilterMapper::resolvedParameters(brightness, 0.0, 0.0);
    EXPECT_EQ(withLocal.at("other"), 7);
    EXPECT_EQ(withLocal.at("intensity"), a);
    // Keyframes win even when no local time lets them apply.
    EXPECT_EQ(EffectFilterMapper::resolvedParameters(brightness, 0.0, std::nullopt).at("other"), 3);

    Effect shake = effect(EffectType::shakeX, {{"amount", 2}});
    shake.animations = {{"amount", half}};
    EXPECT_DOUBLE_EQ(EffectFilterMapper::resolvedParameters(shake, 0.0, 0.0).at("amount"), 2 * a);
    shake.parameters.clear();
    EXPECT_DOUBLE_EQ(EffectFilterMapper::resolvedParameters(shake, 0.0, 0.0).at("amount"), a);
}

TEST(EffectCatalogue, TableRowsSetOnlyTheirOwnInputs) {
    const auto value = [](const std::unique_ptr<Filter>& f, const char* key) {
        return f->number(QString::fromLatin1(key)).value_or(-99);
    };
    // Brightness and contrast share a filter; neither carries the other's value.
    auto b = EffectFilterMapper::catalogueFilter(effect(EffectType::brightness, {{"intensity", 0.3}}),
                                                 {{"intensity", 0.3}});
    auto c = EffectFilterMapper::catalogueFilter(effect(EffectType::contrast, {}), {{"intensity", 1.5}});
    ASSERT_TRUE(b && c);
    EXPECT_EQ(value(b, "inputBrightness"), 0.3);
    EXPECT_EQ(value(b, "inputContrast"), 1);
    EXPECT_EQ(value(c, "inputBrightness"), 0);
    EXPECT_EQ(value(c, "inputContrast"), 1.5);

    auto tint = EffectFilterMapper::catalogueFilter(effect(EffectType::tint, {}), {{"intensity", 0.5}});
    EXPECT_EQ(tint->vector(QStringLiteral("inputNeutral")), (std::vector<double>{6500, 75}));
    auto tintMissing = EffectFilterMapper::catalogueFilter(effect(EffectType::tint, {}), {});
    EXPECT_EQ(tintMissing->vector(QStringLiteral("inputNeutral")), (std::vector<double>{6500, 0}));
    auto motion = EffectFilterMapper::catalogueFilter(effect(EffectType::motionBlur, {}), {{"angle", 90}});
    EXPECT_NEAR(value(motion, "inputAngle"), M_PI / 2, 1e-12);
    EXPECT_EQ(value(motion, "inputRadius"), 10);
    auto highlights =
        EffectFilterMapper::catalogueFilter(effect(EffectType::highlights, {}), {{"amount", 0.3}});
    EXPECT_EQ(value(highlights, "inputShadowAmount"), 0);

    // Sizes are bounded and a non-finite value takes the missing default.
    auto blur =
        EffectFilterMapper::catalogueFilter(effect(EffectType::gaussianBlur, {}), {{"radius", 1e308}});
    EXPECT_EQ(value(blur, "inputRadius"), 1000);
    auto levels = EffectFilterMapper::catalogueFilter(effect(EffectType::posterize, {}),
                                                      {{"levels", std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_EQ(value(levels, "inputLevels"), 6);

    Effect disabled = effect(EffectType::sepia, {});
    disabled.isEnabled = false;
    EXPECT_EQ(EffectFilterMapper::catalogueFilter(disabled, {}), nullptr);
    EXPECT_EQ(EffectFilterMapper::catalogueFilter(effect(EffectType::opacity, {}), {}), nullptr);
}

TEST(EffectCatalogue, EveryTypeRendersAtItsDefaultsInsideTheRenderRectangle) {
    const Image input = gradient();
    for (const auto& entry : enumEntries(EffectType{})) {
        const EffectType type = entry.value;
        const QString name = QString::fromUtf8(entry.raw);
        const QString filter = EffectFilterMapper::tableFilterName(type);
        if (!filter.isEmpty()) { EXPECT_TRUE(FilterRegistry::shared().contains(filter)) << name.toStdString(); }
        const Image out = apply({Effect(type)}, input);
        if (type != EffectType::opacity) {
            const ImageRect e = out.extent();
            EXPECT_TRUE(e.isEmpty() || e.intersected(kR) == e) << name.toStdString();
        }
        EXPECT_TRUE(allFinite(render(out, kR))) << name.toStdString();
    }
}

// Every kind that says it changes only colours keeps an opaque picture opaque over every pixel
// of the render rectangle, at its defaults and at both ends of each of its parameters' ranges.
TEST(EffectCatalogue, KindsThatKeepAnOpaqueCoverDoSoAtAnyValue) {
    int claimed = 0;
    for (const auto& entry : enumEntries(EffectType{})) {
        const EffectType type = entry.value;
        if (!EffectFilterMapper::keepsOpaqueCover(Effect(type))) continue;
        ++claimed;
        // The compositor then scales such a layer's source as it would without the effect.
        EXPECT_TRUE(keepsPictureScale(Effect(type))) << entry.raw;
        std::vector<Effect> variants = {Effect(type)};
        for (const auto& [key, range] : parameterRanges(type))
            for (double value : {range.lower, range.upper})
                variants.push_back(Effect(type, {{key, value}}));
        for (const Effect& e : variants) {
            SCOPED_TRACE(entry.raw);
            const QImage out = toRgba8(render(apply({e}), kR));
            ASSERT_EQ(out.size(), QSize(48, 32));
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x)
                    ASSERT_EQ(qAlpha(out.pixel(x, y)), 255) << x << "," << y;
        }
    }
    EXPECT_GE(claimed, 9);
    // Kinds that move, cut or fade the picture do not claim it.
    for (EffectType type : {EffectType::opacity, EffectType::scale, EffectType::position, EffectType::shapeMask,
                            EffectType::chromaKey, EffectType::gaussianBlur, EffectType::backgroundRemoval})
        EXPECT_FALSE(EffectFilterMapper::keepsOpaqueCover(Effect(type)));
}

TEST(EffectCatalogue, AudioTypesAndEmptyListsLeaveTheImageItself) {
    const Image input = gradient().transformed(Affine2D::translation(0.5, 0)); // not cropped to R
    EXPECT_EQ(apply({}, input).node(), input.node());
    Effect off = Effect(EffectType::sepia);
    off.isEnabled = false;
    EXPECT_EQ(apply({off}, input).node(), input.node());
    for (EffectType t : {EffectType::noiseReduction, EffectType::equalizer, EffectType::pitchShift,
                         EffectType::echo, EffectType::reverb})
        EXPECT_EQ(apply({Effect(t)}, input).node(), input.node());
}

TEST(EffectCatalogue, ColourFiltersAreTheIdentityAtNeutralValues) {
    const std::vector<Effect> neutral = {
        effect(EffectType::brightness, {{"intensity", 0}}),
        effect(EffectType::contrast, {{"intensity", 1}}),
        effect(EffectType::saturation, {{"intensity", 1}}),
        effect(EffectType::exposure, {{"ev", 0}}),
        effect(EffectType::temperature, {{"neutral", 6500}}),
        effect(EffectType::tint, {{"intensity", 0}}),
        effect(EffectType::vibrance, {{"amount", 0}}),
        effect(EffectType::highlights, {{"amount", 1}}),
        effect(EffectType::shadows, {{"amount", 0}}),
        effect(EffectType::sepia, {{"intensity", 0}}),
        effect(EffectType::vignette, {{"intensity", 0}}),
        effect(EffectType::gaussianBlur, {{"radius", 0}}),
        effect(EffectType::sharpen, {{"sharpness", 0}}),
        effect(EffectType::bloom, {{"intensity", 0}}),
        effect(EffectType::colorWheels, {}),
        effect(EffectType::hslCorrection, {}),
        Effect(EffectType::rgbCurves),
    };
    for (double alpha : {1.0, 0.5}) {
        const Image input = gradient(48, 32, alpha);
        const QImage before = render(input, kR);
        for (const Effect& e : neutral)
            EXPECT_LT(maxDifference(render(apply({e}, input), kR), before), 2e-3)
                << rawValue(e.type).toStdString() << " alpha " << alpha;
    }
}

TEST(EffectCatalogue, ColourFiltersMoveColoursTheExpectedWay) {
    const QImage before = render(gradient(), kR);
    const auto at = [](const Image& out) { return pixel(render(out, kR), 24, 16); };
    const auto mid = pixel(before, 24, 16);
    EXPECT_GT(at(apply({effect(EffectType::brightness, {{"intensity", 0.2}})}))[0], mid[0] + 0.15);
    EXPECT_GT(at(apply({effect(EffectType::exposure, {{"ev", 1}})}))[0], mid[0] * 1.9);
    // A neutral warmer than the target cools the picture, a cooler one warms it.
    const auto warm = at(apply({effect(EffectType::temperature, {{"neutral", 9000}})}));
    const auto cool = at(apply({effect(EffectType::temperature, {{"neutral", 4000}})}));
    EXPECT_GT(warm[0] - warm[2], mid[0] - mid[2]);
    EXPECT_LT(cool[0] - cool[2], mid[0] - mid[2]);
    // Saturation 0 and the grey looks give grey.
    for (const Effect& e : {effect(EffectType::saturation, {{"intensity", 0}}), effect(EffectType::noir, {}),
                            effect(EffectType::mono, {})}) {
        const auto p = at(apply({e}));
        EXPECT_NEAR(p[0], p[1], 1e-5);
        EXPECT_NEAR(p[1], p[2], 1e-5);
    }
    const auto inverted = at(apply({effect(EffectType::colorInvert, {})}));
    EXPECT_NEAR(inverted[0], 1 - mid[0], 1e-5);
}

TEST(EffectCatalogue, WhiteBalanceIsSmooth) {
    const auto at = [](const Image& out) { return pixel(render(out, kR), 24, 16); };
    const auto temperature = [](double kelvin) {
        return effect(EffectType::temperature, {{"neutral", kelvin}});
    };
    // Over the whole range, in steps of 0.2 % of the temperature, no channel moves much more than
    // it does over the steps either side: no step anywhere (there used to be one at 6600 K). The
    // warm end is steep by nature, so the change is weighed against its neighbours'.
    std::vector<std::array<float, 4>> drawn;
    for (double kelvin = 2000; kelvin <= 10000; kelvin *= 1.002)
        drawn.push_back(at(apply({temperature(kelvin)})));
    std::vector<double> steps;
    for (size_t i = 2; i + 1 < drawn.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            auto change = [&](size_t k) { return std::abs(drawn[k][size_t(c)] - drawn[k - 1][size_t(c)]); };
            if (change(i) > 2 * std::max(change(i - 1), change(i + 1)) + 5e-4)
                steps.push_back(2000 * std::pow(1.002, double(i)));
        }
    EXPECT_TRUE(steps.empty()) << steps.size() << " steps, " << steps.front() << " K to " << steps.back()
                               << " K";
}

namespace {

using cutova::testing::fittedBlackBodyWhite;

// A picture of 24 × 16 colours drawn from a fixed seed, greys among them.
QImage colourPatches() {
    QImage f(24, 16, kFloatFrameFormat);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int y = 0; y < f.height(); ++y) {
        float* p = reinterpret_cast<float*>(f.scanLine(y));
        for (int x = 0; x < f.width(); ++x, p += 4) {
            const float grey = float(x) / float(f.width() - 1);
            for (int c = 0; c < 3; ++c)
                p[c] = y == 0 ? grey : unit(random);
            p[3] = 1;
        }
    }
    return f;
}

} // namespace

// Projects keep their look: at every temperature away from the old step (6000...7200 K) the effect
// draws within 2 CIE 1976 units of the fit they were made with, on average over the picture.
TEST(EffectCatalogue, WhiteBalanceKeepsTheLookProjectsWereMadeWith) {
    const QImage patches = colourPatches();
    const ImageRect rect{0, 0, double(patches.width()), double(patches.height())};
    for (double kelvin : {2000.0, 2250.0, 2500.0, 3000.0, 3500.0, 4000.0, 4500.0, 5000.0, 5500.0, 5900.0, 7300.0,
                          8000.0, 9000.0, 10000.0}) {
        const Image drawn = EffectFilterMapper::applyEffects({effect(EffectType::temperature, {{"neutral", kelvin}})},
                                                             Image::fromFrame(patches), std::nullopt, std::nullopt,
                                                             false, std::nullopt, rect, EffectServices{});
        const QImage out = render(drawn, rect);
        const auto from = fittedBlackBodyWhite(kelvin), to = fittedBlackBodyWhite(6500);
        double gains[3];
        for (int c = 0; c < 3; ++c)
            gains[c] = to[size_t(c)] / from[size_t(c)];
        const double luma = 0.2126 * gains[0] + 0.7152 * gains[1] + 0.0722 * gains[2];
        double sum = 0;
        for (int y = 0; y < patches.height(); ++y)
            for (int x = 0; x < patches.width(); ++x) {
                const auto source = pixel(patches, x, y), now = pixel(out, x, y);
                double before[3];
                for (int c = 0; c < 3; ++c)
                    before[c] = std::clamp(source[size_t(c)] * gains[c] / luma, 0.0, 1.0);
                sum += labDifference(labFromRGB(before[0], before[1], before[2]), labFromRGB(now[0], now[1], now[2]));
            }
        EXPECT_LT(sum / (patches.width() * patches.height()), 2.0) << kelvin << " K";
    }
}

TEST(EffectCatalogue, LookEffectsFollowTheirGeometry) {
    // A single bright column at x = 20 on black.
    QImage f(48, 32, kFloatFrameFormat);
    f.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y) {
        float* p = reinterpret_cast<float*>(f.scanLine(y));
        for (int x = 0; x < 48; ++x)
            for (int c = 0; c < 4; ++c)
                p[4 * x + c] = c == 3 ? 1 : (x == 20 ? 1.0f : 0.0f);
    }
    const Image column = Image::fromFrame(f);
    // Chromatic aberration without intensity: red 5 px right, blue 5 px left.
    const QImage ca = render(apply({effect(EffectType::chromaticAberration, {})}, column), kR);
    EXPECT_NEAR(pixel(ca, 25, 10)[0], 1, 1e-5);
    EXPECT_NEAR(pixel(ca, 15, 10)[2], 1, 1e-5);
    EXPECT_NEAR(pixel(ca, 20, 10)[1], 1, 1e-5);
    EXPECT_NEAR(pixel(ca, 20, 10)[0], 0, 1e-5);
    // Motion blur at 0° spreads the column sideways, at 90° it keeps it a column.
    const QImage h =
        render(apply({effect(EffectType::motionBlur, {{"angle", 0}, {"radius", 4}})}, column), kR);
    const QImage v =
        render(apply({effect(EffectType::motionBlur, {{"angle", 90}, {"radius", 4}})}, column), kR);
    EXPECT_GT(pixel(h, 23, 16)[0], 0.05);
    EXPECT_NEAR(pixel(v, 23, 16)[0], 0, 1e-5);
    EXPECT_NEAR(pixel(v, 20, 16)[0], 1, 1e-3);
    // Mirror: an even mix of the column and its mirror image at 47 − 20.
    const QImage m = render(apply({effect(EffectType::mirror, {})}, column), kR);
    EXPECT_NEAR(pixel(m, 20, 5)[0], 0.5, 1e-3);
    EXPECT_NEAR(pixel(m, 27, 5)[0], 0.5, 1e-3);
    // Noise draws the same grain on every frame.
    const Effect grain = effect(EffectType::noise, {});
    EXPECT_EQ(maxDifference(render(apply({grain}), kR), render(apply({grain}), kR)), 0);
}

TEST(EffectCatalogue, ChromaticAberrationKeepsThePicturesCoverage) {
    // A 1080p picture made 40 % opaque: without a shift the aberration gives it back as it was
    // (the channels' alphas are not added up into an opaque, darker picture), and with one the
    // coverage stays the picture's own.
    const ImageRect R{0, 0, 1920, 1080};
    const Image picture = gradient(1920, 1080);
    const auto draw = [&](double intensity) {
        return render(EffectFilterMapper::applyEffects(
                          {effect(EffectType::opacity, {{"value", 0.4}}),
                           effect(EffectType::chromaticAberration, {{"intensity", intensity}})},
                          picture, std::nullopt, std::nullopt, false, std::nullopt, R, EffectServices{}),
                      R);
    };
    const QImage faded = render(EffectFilterMapper::applyEffects({effect(EffectType::opacity, {{"value", 0.4}})},
                                                                 picture, std::nullopt, std::nullopt, false,
                                                                 std::nullopt, R, EffectServices{}),
                                R);
    EXPECT_LT(maxDifference(draw(0), faded), 1e-6);
    const QImage shifted = draw(1);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{960, 540}, std::pair{1919, 1079}, std::pair{5, 700}})
        EXPECT_NEAR(pixel(shifted, x, y)[3], 0.4, 1e-6) << x << ", " << y;
    EXPECT_NEAR(pixel(shifted, 960, 540)[0], pixel(faded, 950, 540)[0], 1e-5); // red from 10 px left
    EXPECT_NEAR(pixel(shifted, 960, 540)[1], pixel(faded, 960, 540)[1], 1e-6);
}

TEST(EffectMaskScopes, AShapeMaskLimitsTheEffectsUpToTheNextMask) {
    const Image input = gradient();
    const QImage plain = render(input, kR);
    // The left half of the frame (no feather).
    const Effect left = effect(EffectType::shapeMask, {{"maskCenterX", 0.25},
                                                       {"maskCenterY", 0.5},
                                                       {"maskWidth", 0.5},
                                                       {"maskHeight", 1},
                                                       {"maskFeather", 0}});
    const Effect right = effect(EffectType::shapeMask, {{"maskCenterX", 0.75},
                                                        {"maskCenterY", 0.5},
                                                        {"maskWidth", 0.5},
                                                        {"maskHeight", 1},
                                                        {"maskFeather", 0}});
    const Effect invert = effect(EffectType::colorInvert, {});
    const Effect black = effect(EffectType::brightness, {{"intensity", -1}});
    const auto red = [](const QImage& f, int x) { return pixel(f, x, 16)[0]; };

    const QImage scoped = render(apply({left, invert}, input), kR);
    EXPECT_NEAR(red(scoped, 5), 1 - red(plain, 5), 1e-5);
    EXPECT_NEAR(red(scoped, 40), red(plain, 40), 1e-5);

    // [invert, mask, black]: invert everywhere, black only inside the mask.
    const QImage after = render(apply({invert, left, black}, input), kR);
    EXPECT_NEAR(red(after, 5), 0, 1e-5);
    EXPECT_NEAR(red(after, 40), 1 - red(plain, 40), 1e-5);

    // [A, invert, B, black]: invert inside A only, black inside B only, over A's result.
    const QImage two = render(apply({left, invert, right, black}, input), kR);
    EXPECT_NEAR(red(two, 5), 1 - red(plain, 5), 1e-5);
    EXPECT_NEAR(red(two, 40), 0, 1e-5);

    // An effect switched off still keeps its mask limiting effects; a disabled mask limits nothing.
    Effect invertOff = invert;
    invertOff.isEnabled = false;
    EXPECT_LT(maxDifference(render(apply({left, invertOff}, input), kR), plain), 1e-6);
    Effect off = left;
    off.isEnabled = false;
    EXPECT_LT(maxDifference(render(apply({off, invert}, input), kR), render(apply({invert}, input), kR)),
              1e-6);
}

// A mask with no effect of its own after it (up to the next mask) cuts the clip: outside the shape
// the picture is transparent, inverted inside it; transform kinds and sound after it do not count.
TEST(EffectMaskScopes, AMaskWithoutEffectsAfterItCutsThePicture) {
    const Image input = gradient();
    const QImage plain = render(input, kR);
    const std::map<QString, double> leftHalf = {
        {"maskCenterX", 0.25}, {"maskCenterY", 0.5}, {"maskWidth", 0.5}, {"maskHeight", 1}, {"maskFeather", 0}};
    const auto with = [&](std::map<QString, double> extra) {
        std::map<QString, double> p = leftHalf;
        for (const auto& [k, v] : extra) p[k] = v;
        return effect(EffectType::shapeMask, p);
    };
    const auto alpha = [](const QImage& f, int x) { return pixel(f, x, 16)[3]; };
    struct Case {
        const char* name;
        std::vector<Effect> effects;
        float alphaAt5, alphaAt20, alphaAt28, alphaAt40;
    };
    const Effect volume = effect(EffectType::noiseReduction, {});
    const Effect scale = effect(EffectType::scale, {{"x", 1}, {"y", 1}});
    const Case cases[] = {
        {"plain mask", {with({})}, 1, 1, 0, 0},
        {"inverted", {with({{"maskInvert", 1}})}, 0, 0, 1, 1},
        {"expanded by a quarter", {with({{"maskExpansion", 0.25}})}, 1, 1, 1, 0},
        {"shrunk by a fifth", {with({{"maskExpansion", -0.2}})}, 1, 0, 0, 0},
        {"sound and transform after it", {with({}), volume, scale}, 1, 1, 0, 0},
        {"a later mask's effects are not its own", {with({}), with({{"maskInvert", 1}}), effect(EffectType::sepia, {})},
         1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage out = render(apply(c.effects, input), kR);
        EXPECT_NEAR(alpha(out, 5), c.alphaAt5, 1e-5);
        EXPECT_NEAR(alpha(out, 20), c.alphaAt20, 1e-5);
        EXPECT_NEAR(alpha(out, 28), c.alphaAt28, 1e-5);
        EXPECT_NEAR(alpha(out, 40), c.alphaAt40, 1e-5);
    }
    // Inside, the picture is untouched.
    const QImage cut = render(apply({with({})}, input), kR);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel(cut, 5, 16)[size_t(c)], pixel(plain, 5, 16)[size_t(c)], 1e-5);
    // A feathered edge fades: half way across the edge, about half covered.
    const QImage soft = render(apply({with({{"maskFeather", 100}})}, input), kR);
    EXPECT_GT(alpha(soft, 23), 0.2f);
    EXPECT_LT(alpha(soft, 23), 0.8f);
    EXPECT_GT(alpha(soft, 5), alpha(soft, 23));
}

TEST(EffectRobustness, ExtremeAndMissingValuesRenderWithoutHanging) {
    const double extremes[] = {1e308, -1e308, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()};
    const Image input = gradient();
    for (const auto& entry : enumEntries(EffectType{})) {
        for (double v : extremes) {
            Effect e(entry.value);
            for (auto& [key, value] : e.parameters)
                value = v;
            for (const char* key :
                 {"intensity", "radius", "scale", "levels", "count", "width", "amount", "angle"})
                e.parameters[QString::fromLatin1(key)] = v;
            const QImage out = render(apply({e}, input, 1.0, 1.0), kR);
            EXPECT_TRUE(out.isNull() || out.width() == 48) << entry.raw;
        }
    }
}
