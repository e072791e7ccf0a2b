// Colour match of clips that carry colour effects of their own: the reference is judged as its
// clip shows it, the clip being corrected as it shows now and as it would with the settings
// written into its own effects. Two clips of one picture come out alike whatever either carried,
// and a clip matched against its own source gets its own effects' values back to no change. And
// the one case the "apply only when clearly nearer" rule decides: a pair with nothing to gain.
#include "analysis/ColorMatchService.h"

#include "model/ColorMatchEffects.h"

#include "media/FrameConversion.h"
#include "rendering/LUTService.h"

#include "support/ColorCastFamilies.h"
#include "support/ColorDifference.h"

#include <QFile>

#include <gtest/gtest.h>

#include <random>

namespace cutova {
namespace {

Effect effectOf(EffectType type, const char* parameter, double value) {
    return Effect(type, {{QString::fromLatin1(parameter), value}});
}

ColorMatchLook lookOf(std::vector<Effect> effects) {
    ColorMatchLook look;
    look.effects = std::move(effects);
    return look;
}

bool isMatchKind(const Effect& e) {
    return std::any_of(colorMatchParameters().begin(), colorMatchParameters().end(),
                       [&](const ColorMatchParameter& row) { return row.type == e.type; });
}

// A 17-point LUT in the library that halves each colour's distance from its grey (the effects'
// own luma): a look that pales the picture as a saturation of 0.5 would. Its stored name.
QString paleLUT() {
    const QString name = QStringLiteral("pale-look.cube");
    QFile file(LUTService::shared().lutDirectory() + QLatin1Char('/') + name);
    if (!file.exists() && file.open(QIODevice::WriteOnly)) {
        QByteArray text = "TITLE \"pale\"\nLUT_3D_SIZE 17\n";
        for (int b = 0; b < 17; ++b)
            for (int g = 0; g < 17; ++g)
                for (int r = 0; r < 17; ++r) {
                    const double c[3] = {r / 16.0, g / 16.0, b / 16.0};
                    const double grey = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
                    text += QByteArray::number(grey + 0.5 * (c[0] - grey), 'f', 6) + ' ' +
                            QByteArray::number(grey + 0.5 * (c[1] - grey), 'f', 6) + ' ' +
                            QByteArray::number(grey + 0.5 * (c[2] - grey), 'f', 6) + '\n';
                }
        file.write(text);
    }
    return name;
}

struct LookCase {
    const char* name;
    std::vector<Effect> target;    // the corrected clip's own effects
    std::vector<Effect> reference; // the reference clip's
    bool backToSource;             // the reference shows the source as it is
    // Tones bent by a curve the five effects cannot draw: the match comes only part of the way.
    bool bentTones = false;
};

std::vector<LookCase> lookCases() {
    using T = EffectType;
    return {
        {"saturation 0.5 on the clip", {effectOf(T::saturation, "intensity", 0.5)}, {}, true},
        {"exposure -1 EV on the clip", {effectOf(T::exposure, "ev", -1)}, {}, true},
        {"contrast 0.6 on the clip", {effectOf(T::contrast, "intensity", 0.6)}, {}, true},
        {"brightness -0.1 on the clip", {effectOf(T::brightness, "intensity", -0.1)}, {}, true},
        {"4500 K on the clip", {effectOf(T::temperature, "neutral", 4500)}, {}, true},
        // Colour effects outside the five: the match sees them and works around them.
        {"a pale LUT on the clip", {Effect(T::lutFilter, {}, paleLUT())}, {}, false},
        {"shadows lifted on the clip", {effectOf(T::shadows, "amount", 0.6)}, {}, false, true},
        {"highlights pulled down on the clip", {effectOf(T::highlights, "amount", 0.4)}, {}, false, true},
        {"a pale LUT on the reference", {}, {Effect(T::lutFilter, {}, paleLUT())}, false},
        {"several on the clip, with a vignette and a sepia before them",
         {Effect(T::vignette), effectOf(T::sepia, "intensity", 0.0),
          effectOf(T::temperature, "neutral", 8000), effectOf(T::exposure, "ev", -0.6),
          effectOf(T::saturation, "intensity", 0.6)},
         {},
         true},
        {"saturation 1.4 on the reference", {}, {effectOf(T::saturation, "intensity", 1.4)}, false},
        {"both: the clip paled, the reference darkened",
         {effectOf(T::saturation, "intensity", 0.5)},
         {effectOf(T::exposure, "ev", -0.5)},
         false},
    };
}

// Two clips of one picture, each with the effects of the case: Match makes the clip look like
// the reference as shown; against the plain source it writes no change into the clip's effects.
TEST(ColorMatchLooks, AClipIsMatchedAsItShowsWithItsOwnEffects) {
    std::mt19937 random(11);
    for (const auto kind : {test::CastPicture::scene, test::CastPicture::noise}) {
        const QImage source = test::castPicture(kind, random);
        for (const LookCase& c : lookCases()) {
            SCOPED_TRACE(std::string(test::castPictureName(kind)) + ": " + c.name);
            const ColorMatchLook targetLook = lookOf(c.target), referenceLook = lookOf(c.reference);
            const auto outcome = ColorMatchService::match(source, source, referenceLook, targetLook);
            // As the preview draws each clip, its LUTs from the library included.
            auto shown = [&](const ColorMatchLook& look, const std::vector<Effect>& effects) {
                return look.draw(source.convertToFormat(kFloatFrameFormat), effects)
                    .convertToFormat(QImage::Format_RGB32);
            };
            const QImage seenReference = shown(referenceLook, referenceLook.now());
            const QImage before = shown(targetLook, targetLook.now());
            const QImage after = shown(targetLook, targetLook.with(outcome.settings));
            const double was = test::meanLabDifference(before, seenReference);
            EXPECT_TRUE(outcome.isCloser) << "the clip was " << was << " from the reference";
            if (c.bentTones)
                EXPECT_LT(test::meanLabDifference(after, seenReference), 0.5 * was);
            else
                EXPECT_LT(test::meanLabDifference(after, seenReference), std::min(1.0, 0.2 * was));
            EXPECT_NEAR(outcome.differenceBefore, was, 0.5);
            if (c.backToSource) {
                const ColorMatchResult& s = outcome.settings;
                EXPECT_NEAR(s.exposure, 0, 0.06);
                EXPECT_NEAR(s.brightness, 0, 0.015);
                EXPECT_NEAR(s.contrast, 1, 0.05);
                EXPECT_NEAR(s.saturation, 1, 0.06);
                EXPECT_NEAR(s.temperature, 6500, 150);
            }
            // The edit writes into the clip's own effects of the five kinds and adds the others.
            std::vector<Effect> written = c.target;
            writeColorMatch(written, outcome.settings);
            EXPECT_EQ(written.size(), c.target.size() + 5 - std::size_t(std::count_if(c.target.begin(), c.target.end(), isMatchKind)));
            EXPECT_LT(test::meanLabDifference(shown(targetLook, lookOf(written).now()), after), 0.01);
        }
    }
}

// Stylised colour maps (thermal, X-ray) are part of how a clip shows, on either side: the match
// measures the difference the user sees. The five effects, drawn after the map, cannot undo it:
// what the match writes must not leave the clip visibly farther, and how much nearer is not asked.
TEST(ColorMatchLooks, AStylisedColourMapIsSeenOnEitherSide) {
    std::mt19937 random(14);
    const QImage source = test::castPicture(test::CastPicture::scene, random);
    // As the preview draws a clip: every effect of its list.
    auto shown = [&](std::vector<Effect> effects, const ColorMatchResult& written = {}) {
        if (written != ColorMatchResult{}) writeColorMatch(effects, written);
        return ColorMatchLook{}
            .draw(source.convertToFormat(kFloatFrameFormat), effects)
            .convertToFormat(QImage::Format_RGB32);
    };
    for (const EffectType map : {EffectType::thermal, EffectType::xRay})
        for (const bool onReference : {false, true}) {
            SCOPED_TRACE(std::string(onReference ? "reference in " : "clip in ") +
                         (map == EffectType::xRay ? "X-ray" : "thermal"));
            const std::vector<Effect> styled = {Effect(map)}, plain;
            const std::vector<Effect>& reference = onReference ? styled : plain;
            const std::vector<Effect>& target = onReference ? plain : styled;
            const auto outcome = ColorMatchService::match(source, source, lookOf(reference), lookOf(target));
            const QImage seenReference = shown(reference);
            const double was = test::meanLabDifference(shown(target), seenReference);
            ASSERT_GT(was, 10);
            // The match measures on a reduced copy, where these maps, bending tones sharply, come out
            // some percent apart from the full picture.
            EXPECT_NEAR(outcome.differenceBefore, was, 0.15 * was);
            if (outcome.isCloser)
                EXPECT_LT(test::meanLabDifference(shown(target, outcome.settings), seenReference), was + 1);
            else
                EXPECT_EQ(outcome.settings, ColorMatchResult{});
        }
}

// A clip whose own saturation is keyframed keeps its keyframes: the match judges it at the
// frame's time, where the keyframes decide, and writes its saturation into an effect of its own
// after them.
TEST(ColorMatchLooks, KeyframedEffectsAreSeenAtTheMatchedFrame) {
    std::mt19937 random(12);
    const QImage source = test::castPicture(test::CastPicture::scene, random);
    Effect saturation = effectOf(EffectType::saturation, "intensity", 1);
    saturation.keyframes[QStringLiteral("intensity")] = {PropertyKeyframe(0, 1, EasingMode::linear),
                                                         PropertyKeyframe(2, 0.4, EasingMode::linear)};
    ColorMatchLook look = lookOf({saturation, effectOf(EffectType::exposure, "ev", -0.7)});
    look.clipLocalTime = 2;
    look.compositionTime = 2;
    const auto outcome = ColorMatchService::match(source, source, {}, look);
    ASSERT_TRUE(outcome.isCloser);
    // The clip as it shows at that time, its saturation keyframed down to 0.4.
    auto shown = [&](const std::vector<Effect>& effects) {
        return look.draw(source.convertToFormat(kFloatFrameFormat), effects).convertToFormat(QImage::Format_RGB32);
    };
    EXPECT_NEAR(outcome.differenceBefore, test::meanLabDifference(shown(look.now()), source), 0.3);
    EXPECT_NEAR(outcome.differenceAfter, test::meanLabDifference(shown(look.with(outcome.settings)), source), 0.3);
    // The keyframes stay in charge of their effect's saturation; the exposure is put back in the
    // clip's own exposure effect.
    EXPECT_NEAR(outcome.settings.exposure, 0, 0.3);
    EXPECT_LT(outcome.differenceAfter, outcome.differenceBefore - 1);
}

// Pairs with nothing to gain, the one case the rule "apply only when the drawn picture is
// clearly nearer" decides: the same frame, and the same frame under its own faint grain. Nothing
// is applied and the settings are the unchanged ones.
TEST(ColorMatchLooks, APairWithNothingToGainIsLeftAsItIs) {
    std::mt19937 random(13);
    for (const auto kind : {test::CastPicture::gradient, test::CastPicture::scene, test::CastPicture::shapes}) {
        SCOPED_TRACE(test::castPictureName(kind));
        const QImage source = test::castPicture(kind, random);
        QImage grained = source.convertToFormat(QImage::Format_RGB32);
        std::uniform_int_distribution<int> grain(-1, 1);
        for (int y = 0; y < grained.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(grained.scanLine(y));
            for (int x = 0; x < grained.width(); ++x)
                row[x] = qRgb(std::clamp(qRed(row[x]) + grain(random), 0, 255),
                              std::clamp(qGreen(row[x]) + grain(random), 0, 255),
                              std::clamp(qBlue(row[x]) + grain(random), 0, 255));
        }
        for (const QImage& target : {source, grained}) {
            const auto outcome = ColorMatchService::match(source, target);
            EXPECT_FALSE(outcome.isCloser) << outcome.differenceBefore << " -> " << outcome.differenceAfter;
            EXPECT_EQ(outcome.settings, ColorMatchResult{});
            EXPECT_EQ(outcome.tintToTell(), 0);
        }
    }
}

} // namespace
} // namespace cutova
