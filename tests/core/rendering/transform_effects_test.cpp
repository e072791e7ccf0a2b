// Transform, motion and keying effects: opacity, position, rotation, scale, shakes,
// stabilisation (with stored data) and background removal (with a scripted segmenter).
#include "effect_test_support.h"

#include "rendering/BackgroundRemovalService.h"
#include "rendering/EffectFilterMapper.h"
#include "analysis/StabilizationData.h"

#include <gtest/gtest.h>

#include <limits>
#include <numbers>

using namespace cutova;
using namespace cutova::effecttest;

namespace {

const ImageRect kWide{0, 0, 1920, 1080};

Image run(const Effect& e, const Image& input, const ImageRect& R, const EffectServices& services = {},
          std::optional<double> local = std::nullopt, std::optional<QUrl> url = std::nullopt,
          bool exporting = false) {
    return EffectFilterMapper::applyEffects({e}, input, local ? std::optional<double>(0) : std::nullopt,
                                            local, exporting, url, R, services);
}

// A frame of `R`'s size, black but for one white pixel at (x, y).
Image dot(const ImageRect& R, int x, int y) {
    QImage f(int(R.width), int(R.height), kFloatFrameFormat);
    f.fill(Qt::black);
    for (int r = 0; r < f.height(); ++r) {
        float* p = reinterpret_cast<float*>(f.scanLine(r));
        for (int i = 0; i < f.width(); ++i)
            for (int c = 0; c < 4; ++c)
                p[4 * i + c] = c == 3 ? 1 : 0;
    }
    float* p = reinterpret_cast<float*>(f.scanLine(f.height() - 1 - y)) + 4 * x;
    p[0] = p[1] = p[2] = 1;
    return Image::fromFrame(f);
}

// Where the white pixel went (its brightest pixel), or (-1, -1).
std::pair<int, int> whereIs(const QImage& f) {
    float best = 0.25f;
    std::pair<int, int> at{-1, -1};
    for (int y = 0; y < f.height(); ++y)
        for (int x = 0; x < f.width(); ++x)
            if (pixel(f, x, y)[1] > best) {
                best = pixel(f, x, y)[1];
                at = {x, y};
            }
    return at;
}

class ScriptedSegmenter final : public PersonSegmenter {
  public:
    std::vector<std::optional<std::vector<QImage>>> script;
    std::vector<Level> levels;
    std::optional<std::vector<QImage>> perform(const QImage&, Level level) override {
        levels.push_back(level);
        auto next = script.front();
        script.erase(script.begin());
        return next;
    }
};

QImage greyMask(int w, int h, int value) {
    QImage m(w, h, QImage::Format_Grayscale8);
    m.fill(value);
    return m;
}

} // namespace

TEST(TransformEffects, MoveTurnScaleAndFade) {
    const ImageRect R{0, 0, 40, 20};
    const Image input = dot(R, 10, 15);
    const auto moved = [&](const Effect& e) { return whereIs(render(run(e, input, R), R)); };
    EXPECT_EQ(moved(Effect(EffectType::position, {{"translateX", 0.25}, {"translateY", 0.5}})),
              std::make_pair(20, 5));
    // 90° turns clockwise on screen about the centre (20, 10): the pixel centre (10.5, 15.5) is
    // (−9.5, 5.5) from it and goes to (5.5, 9.5), pixel (25, 19); 180° to pixel (29, 4).
    EXPECT_EQ(moved(Effect(EffectType::rotation, {{"degrees", 90}})), std::make_pair(25, 19));
    EXPECT_EQ(moved(Effect(EffectType::rotation, {{"degrees", 180}})), std::make_pair(29, 4));
    // Half scale about the centre: a white frame covers only the middle.
    const Image white = Image::solid({1, 1, 1, 1}).cropped(R);
    const QImage small = render(run(Effect(EffectType::scale, {{"x", 0.5}, {"y", 0.5}}), white, R), R);
    EXPECT_NEAR(pixel(small, 5, 2)[3], 0, 1e-6);
    EXPECT_NEAR(pixel(small, 20, 10)[3], 1, 1e-6);

    const QImage half = render(run(Effect(EffectType::opacity, {{"value", 0.5}}), input, R), R);
    EXPECT_NEAR(pixel(half, 0, 0)[3], 0.5, 1e-6);
    const Image wide = input.transformed(Affine2D::translation(-5, 0));
    EXPECT_EQ(run(Effect(EffectType::opacity, {{"value", 0.5}}), wide, R).extent(), wide.extent());

    // A non-finite transform leaves the picture; a flattening one leaves nothing.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(moved(Effect(EffectType::rotation, {{"degrees", nan}})), std::make_pair(10, 15));
    EXPECT_TRUE(run(Effect(EffectType::scale, {{"x", 0}, {"y", 1}}), input, R).isEmpty());
}

TEST(TransformEffects, ShakesShowBlackWhereThePictureLeft) {
    const QImage white = [] {
        QImage f(1920, 1080, kFloatFrameFormat);
        f.fill(Qt::white);
        return f;
    }();
    const Image input = Image::fromFrame(white);
    const QImage left = render(run(Effect(EffectType::shakeX, {{"amount", -0.05}}), input, kWide), kWide);
    EXPECT_NEAR(pixel(left, 1920 - 97, 500)[0], 1, 1e-5);
    EXPECT_NEAR(pixel(left, 1920 - 95, 500)[0], 0, 1e-5);
    EXPECT_NEAR(pixel(left, 1920 - 95, 500)[3], 1, 1e-5);
    const ImageRect R{0, 0, 40, 20};
    const auto zoomed =
        whereIs(render(run(Effect(EffectType::shakeZoom, {{"amount", 0.1}}), dot(R, 30, 10), R), R));
    EXPECT_EQ(zoomed.first, 31);
}

// Transform effects that follow one another are drawn as one map, cropped once: what one step
// moves outside the frame, a later step can bring back. One effect alone draws as it always did:
// the picture inside R moved by its map and cropped to R.
TEST(TransformRuns, ConsecutiveTransformsComposeAndOneAloneDrawsAsBefore) {
    const ImageRect R{0, 0, 48, 32};
    const Image picture = gradient(48, 32);
    const auto effect = [](EffectType type, std::map<QString, double> parameters) {
        return Effect(type, std::move(parameters));
    };
    const Effect moved = effect(EffectType::position, {{"translateX", 0.3}, {"translateY", 0.25}});
    const Effect halved = effect(EffectType::scale, {{"x", 0.5}, {"y", 0.5}});
    // The map of a step about the centre (24, 16), y up.
    const auto aboutCentre = [](const Affine2D& step) {
        return Affine2D::translation(-24, -16).concatenating(step).concatenating(Affine2D::translation(24, 16));
    };
    const Affine2D move = Affine2D::translation(0.3 * 48, -0.25 * 32);
    const Affine2D half = aboutCentre(Affine2D::scale(0.5, 0.5));
    const auto drawn = [&](const Image& image, const Affine2D& map) {
        return render(image.cropped(R).transformed(map).cropped(R), R);
    };

    // Each alone: exactly the old crop, move, crop.
    struct Single {
        Effect effect;
        Affine2D map;
    } singles[] = {
        {moved, move},
        {halved, half},
        {effect(EffectType::rotation, {{"degrees", 30}}), aboutCentre(Affine2D::rotation(-30 * std::numbers::pi / 180))},
        {effect(EffectType::scale, {{"x", 2}, {"y", 2}}), aboutCentre(Affine2D::scale(2, 2))},
    };
    for (const Single& c : singles)
        EXPECT_EQ(maxDifference(render(run(c.effect, picture, R), R), drawn(picture, c.map)), 0)
            << displayName(c.effect.type).toStdString();

    // Moved and then halved: the whole picture, half size, its centre carried by the scale too;
    // the same as the one composed map, and as the scale first with half the move.
    const auto twoSteps = [&](std::vector<Effect> effects) {
        return render(EffectFilterMapper::applyEffects(effects, picture, std::nullopt, std::nullopt, false,
                                                       std::nullopt, R, {}),
                      R);
    };
    const QImage both = twoSteps({moved, halved});
    EXPECT_LT(maxDifference(both, drawn(picture, move.concatenating(half))), 1e-6);
    EXPECT_LT(maxDifference(both, twoSteps({halved, effect(EffectType::position, {{"translateX", 0.15},
                                                                                  {"translateY", 0.125}})})),
              1e-6);
    // Its four corners are there: (24 + 7.2 ± 12, 16 − 4 ± 8), y up.
    for (auto [x, y] : {std::pair{20, 5}, {42, 5}, {20, 18}, {42, 18}}) EXPECT_NEAR(pixel(both, x, y)[3], 1, 1e-6) << x << "," << y;
    const auto corner = [&](int x, int y) { return pixel(both, x, y); };
    EXPECT_NEAR(corner(42, 18)[0], 1, 0.06); // the picture's right edge: full red
    EXPECT_NEAR(corner(20, 5)[0], 0, 0.06);  // its left edge: none
    EXPECT_NEAR(pixel(both, 10, 10)[3], 0, 1e-6); // left of it: nothing

    // Another effect between them crops, as a single step does.
    const Effect sepia = effect(EffectType::sepia, {{"intensity", 0}});
    const QImage apart = twoSteps({moved, sepia, halved});
    EXPECT_NEAR(pixel(apart, 42, 18)[3], 0, 1e-6); // the part the move pushed out is gone
    // A disabled effect between them does not.
    Effect off = sepia;
    off.isEnabled = false;
    EXPECT_LT(maxDifference(twoSteps({moved, off, halved}), both), 1e-6);

    // A shake's black moves with the steps after it: shaken left then halved, the black band
    // is halved too and the rest of the frame stays empty.
    const QImage shaken = twoSteps({effect(EffectType::shakeX, {{"amount", -0.25}}), halved});
    EXPECT_NEAR(pixel(shaken, 33, 16)[0], 0, 1e-6); // the band, black and opaque
    EXPECT_NEAR(pixel(shaken, 33, 16)[3], 1, 1e-6);
    EXPECT_NEAR(pixel(shaken, 2, 2)[3], 0, 1e-6);   // outside the halved frame
    EXPECT_GT(pixel(shaken, 20, 16)[0], 0.2);       // the picture
}

TEST(Stabilization, FramesInterpolationStrengthAndFloors) {
    const ImageRect R{0, 0, 40, 20};
    const Image input = dot(R, 20, 10);
    const QUrl url = QUrl::fromLocalFile("/media/clip.mov");
    StoredStabilizationData store;
    StabilizationData data;
    data.frameRate = 10;
    data.frameCount = 12;
    data.cropFactor = 0;
    for (int i = 0; i < 12; ++i)
        data.corrections.push_back({double(i), 0, 0, 1});
    store.store(url, 0, data);
    EffectServices services;
    services.stabilization = &store;
    const auto at = [&](double t, double strength = 1) {
        return whereIs(render(
            run(Effect(EffectType::stabilization, {{"strength", strength}}), input, R, services, t, url), R));
    };
    EXPECT_EQ(at(0), std::make_pair(20, 10));
    EXPECT_EQ(at(0.5), std::make_pair(25, 10));
    EXPECT_EQ(at(5), std::make_pair(31, 10)); // past the end: the last correction
    EXPECT_EQ(at(0.5, 0), std::make_pair(20, 10));
    EXPECT_EQ(at(-0.2), std::make_pair(20, 10)); // f ≤ −1: nothing drawn, the frame stays
    // A clip trimmed to start 0.5 s into its media shows frame 5's correction at its own start.
    const auto trimmed = [&](double local, double mediaStart) {
        return whereIs(render(EffectFilterMapper::applyEffects({Effect(EffectType::stabilization, {{"strength", 1}})},
                                                               input, 0.0, local, false, url, R, services, mediaStart),
                              R));
    };
    EXPECT_EQ(trimmed(0, 0.5), std::make_pair(25, 10));
    EXPECT_EQ(trimmed(0.3, 0.5), std::make_pair(28, 10));
    // No URL, no data or no local time: unchanged.
    EXPECT_EQ(whereIs(render(run(Effect(EffectType::stabilization), input, R, services, 0.5), R)),
              std::make_pair(20, 10));

    // s·cropFactor = 1 and k = 0 would divide by zero: they draw a finite picture.
    data.cropFactor = 1;
    for (auto& c : data.corrections)
        c.scale = 0;
    store.store(url, 1, data);
    const QImage out = render(
        run(Effect(EffectType::stabilization, {{"strength", 1}, {"mode", 1}}), input, R, services, 0.5, url),
        R);
    EXPECT_TRUE(allFinite(out));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(whereIs(render(
                  run(Effect(EffectType::stabilization, {{"mode", nan}}), input, R, services, 0.5, url), R)),
              std::make_pair(20, 10));
    EXPECT_EQ(whereIs(render(run(Effect(EffectType::stabilization), input, R, services, nan, url), R)),
              std::make_pair(20, 10));
}

TEST(BackgroundRemoval, MasksQualityAndThePerClipFallback) {
    auto segmenter = std::make_shared<ScriptedSegmenter>();
    BackgroundRemovalService service(segmenter);
    const Image frame = gradient(64, 36);
    const QUrl a = QUrl::fromLocalFile("/media/a.mov"), b = QUrl::fromLocalFile("/media/b.mov");
    using Q = BackgroundRemovalService::Quality;
    using L = PersonSegmenter::Level;

    segmenter->script = {std::vector<QImage>{}};
    EXPECT_FALSE(service.personMask(frame, Q::preview, 0, a)); // nothing found, nothing stored
    segmenter->script = {std::vector<QImage>{greyMask(16, 9, 255)}};
    const auto mask = service.personMask(frame, Q::exporting, 0, a);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->extent(), (ImageRect{0, 0, 64, 36}));
    EXPECT_EQ(segmenter->levels, (std::vector<L>{L::balanced, L::accurate}));

    // No one found: clip A gets its own last mask, clip B and other sizes get none.
    segmenter->script = {std::vector<QImage>{}, std::vector<QImage>{}, std::vector<QImage>{},
                         std::vector<QImage>{}, std::nullopt};
    EXPECT_TRUE(service.personMask(frame, Q::preview, 0, a));
    EXPECT_FALSE(service.personMask(frame, Q::preview, 0, b));
    EXPECT_FALSE(service.personMask(frame, Q::preview, 0, std::nullopt));
    EXPECT_FALSE(service.personMask(gradient(32, 18), Q::preview, 0, a));
    EXPECT_FALSE(service.personMask(frame, Q::preview, 0, a)); // an error never uses the fallback
    EXPECT_FALSE(service.personMask(Image(), Q::preview, 0, a));

    // Through the effect: a half-grey mask over transparency halves alpha; over the blurred frame
    // the picture stays nearly opaque.
    EffectServices services;
    services.backgroundRemoval = &service;
    const ImageRect R{0, 0, 64, 36};
    segmenter->script = {std::vector<QImage>{greyMask(16, 9, 128)},
                         std::vector<QImage>{greyMask(16, 9, 128)}};
    const QImage removed =
        render(run(Effect(EffectType::backgroundRemoval, {{"feather", 0}}), frame, R, services), R);
    EXPECT_NEAR(pixel(removed, 30, 20)[3], 128.0 / 255, 1e-3);
    const QImage blurred = render(
        run(Effect(EffectType::backgroundRemoval, {{"feather", 3}, {"mode", 1}}), frame, R, services), R);
    EXPECT_GT(pixel(blurred, 30, 20)[3], 0.7); // the blurred frame fades only towards its edges
}
