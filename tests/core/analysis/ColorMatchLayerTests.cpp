// Colour match of clips as they are drawn with adjustment layers over them: the layers the
// renderer applies at the matched frame (not those switched off, hidden, or elsewhere in time) are
// part of each picture; the match writes beneath them, into the clip's own effects where the values
// are drawn (not into a switched-off or keyframed effect), and comes as close as the plain
// L*a*b* transfer of the drawn picture where the clip's own settings can reach. What they cannot
// undo is never made worse and is told in words.
#include "analysis/ColorMatchService.h"

#include "media/FrameConversion.h"
#include "model/Clip.h"
#include "model/ColorMatchEffects.h"

#include "support/ColorCastFamilies.h"
#include "support/ColorDifference.h"

#include <gtest/gtest.h>

#include <random>

namespace cutova {
namespace {

Clip clipAt(double timelineStart, double mediaStart, double mediaDuration) {
    Clip clip;
    clip.timelineStart = timelineStart;
    clip.mediaStart = mediaStart;
    clip.mediaDuration = mediaDuration;
    return clip;
}

Effect layerTestEffect(EffectType type, const char* parameter, double value) {
    return Effect(type, {{QString::fromLatin1(parameter), value}});
}

// The layers a clip's matched frame is drawn under: those the renderer applies at the frame's
// time, their colour effects only.
TEST(ColorMatchLayers, TheLayersOverTheMatchedFrameAreThoseTheRendererApplies) {
    using T = EffectType;
    // The clip shows 4 s of media from 1 s in at 10 s on the timeline: its middle frame at 12 s.
    const Clip clip = clipAt(10, 1, 4);
    const Effect darker = layerTestEffect(T::exposure, "ev", -1),
                 paler = layerTestEffect(T::saturation, "intensity", 0.5);
    Effect off = darker;
    off.isEnabled = false;
    AdjustmentTrack hidden(QStringLiteral("hidden"), {AdjustmentLayer(11, 2, {darker})});
    hidden.isHidden = true;
    const struct {
        const char* name;
        std::vector<AdjustmentTrack> tracks;
        std::size_t layers;    // applied at the frame
        double firstLocalTime; // of the first applied, seconds from its start
    } cases[] = {
        {"one layer over the whole clip",
         {AdjustmentTrack(QStringLiteral("a"), {AdjustmentLayer(8, 10, {darker})})},
         1,
         4},
        {"a layer over the frame only",
         {AdjustmentTrack(QStringLiteral("a"), {AdjustmentLayer(11.5, 1, {darker})})},
         1,
         0.5},
        {"a layer over the first half, ending at the frame",
         {AdjustmentTrack(QStringLiteral("a"), {AdjustmentLayer(10, 2, {darker})})},
         0,
         0},
        {"a layer starting at the frame",
         {AdjustmentTrack(QStringLiteral("a"), {AdjustmentLayer(12, 2, {darker})})},
         1,
         0},
        {"a switched-off layer",
         {AdjustmentTrack(QStringLiteral("a"),
                          {AdjustmentLayer(8, 10, {darker}, std::nullopt, std::nullopt, false)})},
         0,
         0},
        {"a layer of switched-off effects",
         {AdjustmentTrack(QStringLiteral("a"), {AdjustmentLayer(8, 10, {off})})},
         0,
         0},
        {"a layer that only blurs",
         {AdjustmentTrack(QStringLiteral("a"), {AdjustmentLayer(8, 10, {Effect(T::gaussianBlur)})})},
         0,
         0},
        {"a hidden track", {hidden}, 0, 0},
        {"two tracks, each with a layer over the frame",
         {AdjustmentTrack(QStringLiteral("a"), {AdjustmentLayer(11, 3, {off, darker})}),
          AdjustmentTrack(QStringLiteral("b"),
                          {AdjustmentLayer(9, 2, {paler}), AdjustmentLayer(11.9, 1, {paler})})},
         2,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ColorMatchLook look = ColorMatchLook::ofClip(clip, 2, c.tracks);
        ASSERT_EQ(look.compositionTime, 12);
        ASSERT_EQ(look.layers.size(), c.layers);
        if (c.layers == 0) continue;
        EXPECT_DOUBLE_EQ(look.layers.front().localTime, c.firstLocalTime);
        for (const auto& layer : look.layers)
            for (const Effect& e : layer.effects)
                EXPECT_TRUE(e.isEnabled);
    }
}

// Where the match's values go: into the first effect of the kind that draws its stored value.
TEST(ColorMatchLayers, ValuesAreWrittenWhereTheyAreDrawn) {
    for (const ColorMatchParameter& row : colorMatchParameters()) {
        SCOPED_TRACE(row.parameter.toStdString());
        const QString& key = row.parameter;
        ColorMatchResult match;
        match.*row.value = row.type == EffectType::temperature ? 8000 : 0.75;
        Effect off(row.type, {{key, 0.5}}), keyed(row.type), oscillating(row.type),
            on(row.type, {{key, 0.6}});
        off.isEnabled = false;
        keyed.keyframes[key] = {PropertyKeyframe(0, 0.45, EasingMode::linear)};
        oscillating.animations[key] = ParameterAnimation{Waveform::sine, 1, 1, 0, 0.4, 0.6};
        // Each list, and the index of the effect that takes the value (its size: a new one).
        const struct {
            const char* name;
            std::vector<Effect> effects;
            std::size_t taker;
        } lists[] = {
            {"switched off, then on", {off, on}, 1},
            {"keyframed, then on", {keyed, on}, 1},
            {"oscillating, then on", {oscillating, on}, 1},
            {"only switched off", {off}, 1},
            {"only keyframed", {keyed}, 1},
            {"on twice", {on, on}, 0},
        };
        for (const auto& list : lists) {
            SCOPED_TRACE(list.name);
            std::vector<Effect> written = list.effects;
            writeColorMatch(written, match);
            const bool added = list.taker == list.effects.size();
            ASSERT_EQ(written.size(), list.effects.size() + 4 + (added ? 1 : 0));
            for (std::size_t i = 0; i < list.effects.size(); ++i)
                if (i != list.taker) EXPECT_EQ(written[i], list.effects[i]) << i;
            // A new one is appended after the list, among the other kinds' new ones.
            const auto taker =
                added ? std::find_if(written.begin() + std::ptrdiff_t(list.effects.size()), written.end(),
                                     [&](const Effect& e) { return e.type == row.type; })
                      : written.begin() + std::ptrdiff_t(list.taker);
            ASSERT_NE(taker, written.end());
            EXPECT_EQ(taker->type, row.type);
            EXPECT_TRUE(drawsStoredValue(*taker, key));
            EXPECT_EQ(taker->parameters.at(key), match.*row.value);
        }
    }
}

// The named members: an adjustment layer of -1 EV or of saturation 0.5 over the clip, a clip whose
// own saturation of 0.45 is keyframed, and one whose switched-off saturation comes before an
// enabled one. Each is brought back to its source.
TEST(ColorMatchLayers, ALayerOverTheClipAndEffectsDrawnOtherwiseAreUndone) {
    using T = EffectType;
    constexpr double frame = test::LayeredLook::clipStart + test::LayeredLook::frameOffset;
    auto layer = [&](Effect effect) {
        return std::vector<AdjustmentTrack>{
            AdjustmentTrack(QStringLiteral("Adjust"), {AdjustmentLayer(frame - 2, 4, {std::move(effect)})})};
    };
    Effect keyed(T::saturation);
    keyed.keyframes[QStringLiteral("intensity")] = {PropertyKeyframe(0, 0.45, EasingMode::linear)};
    Effect off = layerTestEffect(T::saturation, "intensity", 1.3);
    off.isEnabled = false;
    const struct {
        const char* name;
        std::vector<Effect> own;
        std::vector<AdjustmentTrack> tracks;
    } cases[] = {
        {"a layer of -1 EV", {}, layer(layerTestEffect(T::exposure, "ev", -1))},
        {"a layer of saturation 0.5", {}, layer(layerTestEffect(T::saturation, "intensity", 0.5))},
        {"own saturation keyframed at 0.45", {keyed}, {}},
        {"a switched-off saturation before one of 0.45",
         {off, layerTestEffect(T::saturation, "intensity", 0.45)},
         {}},
    };
    std::mt19937 random(21);
    for (const auto kind : {test::CastPicture::scene, test::CastPicture::noise}) {
        const QImage source = test::castPicture(kind, random);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(test::castPictureName(kind)) + ": " + c.name);
            test::LayeredLook look;
            look.clipEffects = c.own;
            look.tracks = c.tracks;
            const test::LayeredMatch m = test::matchUnderLook(source, look);
            ASSERT_GT(m.before, 3);
            EXPECT_TRUE(m.outcome.isCloser);
            EXPECT_NEAR(m.outcome.differenceBefore, m.before, 0.5);
            EXPECT_LT(m.after, std::min(1.0, m.transfer))
                << "from " << m.before << ", the transfer " << m.transfer;
            EXPECT_FALSE(m.outcome.lookLeavesDifference());
        }
    }
}

// Each of the five kinds on the clip, keyframed through the frame or switched off before an
// enabled one of its kind: the match's value goes where it is drawn and the clip comes back as
// close as the plain transfer. A keyframed white balance is undone by another after it, which
// the kelvin path of the effect brings only near (within a unit), or what is left is told.
TEST(ColorMatchLayers, EachKindKeyframedOrSwitchedOffBeforeOneOnIsUndone) {
    std::mt19937 random(23);
    const QImage source = test::castPicture(test::CastPicture::scene, random);
    const struct {
        EffectType type;
        double cast, other;
    } kinds[] = {{EffectType::exposure, -0.8, 0.6},
                 {EffectType::brightness, -0.08, 0.1},
                 {EffectType::contrast, 0.7, 1.4},
                 {EffectType::saturation, 0.45, 1.6},
                 {EffectType::temperature, 5200, 8500}};
    for (const auto& kind : kinds) {
        const QString& key = test::matchRowOf(kind.type).parameter;
        Effect keyed(kind.type);
        keyed.keyframes[key] = {
            PropertyKeyframe(0, kind.other, EasingMode::linear),
            PropertyKeyframe(test::LayeredLook::frameOffset, kind.cast, EasingMode::linear)};
        Effect off = test::matchKindEffect(kind.type, kind.other);
        off.isEnabled = false;
        for (const bool keyframed : {true, false}) {
            SCOPED_TRACE(test::describedEffect(test::matchKindEffect(kind.type, kind.cast)) +
                         (keyframed ? " keyframed" : " after one switched off"));
            test::LayeredLook look;
            look.clipEffects = keyframed
                                   ? std::vector<Effect>{keyed}
                                   : std::vector<Effect>{off, test::matchKindEffect(kind.type, kind.cast)};
            const test::LayeredMatch m = test::matchUnderLook(source, look);
            ASSERT_GT(m.before, 3);
            EXPECT_TRUE(m.outcome.isCloser);
            if (keyframed && kind.type == EffectType::temperature) {
                EXPECT_TRUE(m.after <= m.transfer + 1 || m.outcome.lookLeavesDifference())
                    << "from " << m.before << " to " << m.after << ", the transfer " << m.transfer;
                continue;
            }
            EXPECT_LT(m.after, std::max(1.0, m.transfer + 0.3))
                << "from " << m.before << ", the transfer " << m.transfer;
            EXPECT_FALSE(m.outcome.lookLeavesDifference());
        }
    }
}

// Families from a fixed seed: layers of one or several effects, two layers among ones the frame
// does not see, layers over both clips, the clip's own effects keyframed, switched off or doubled.
// Where the clip's own settings reach, the match comes as close as the plain transfer of the
// drawn picture (a white balance it cannot write into, nearly so, or it says what is left); where
// they cannot (the colour taken out, a tint, six stops down, colour raised and then warmed), it
// never ends farther and says in words what is left.
TEST(ColorMatchLayers, FamiliesOfLayeredLooksComeAsCloseAsTheTransferOrSayWhatIsLeft) {
    using K = test::LayeredLook::Kind;
    std::mt19937 random(22);
    int i = 0;
    for (const K kind : {K::oneEffect, K::severalEffects, K::twoLayers, K::bothUnderLayers, K::keyframedOwn,
                         K::offBeforeOn, K::beyondReach, K::beyondReach, K::beyondReach}) {
        const auto picture = test::CastPicture(i++ % 4);
        const QImage source = test::castPicture(picture, random);
        const test::LayeredLook look = test::randomLayeredLook(random, kind);
        SCOPED_TRACE(std::string(test::castPictureName(picture)) + ", " + test::layeredLookName(kind) + ": " +
                     look.description);
        const test::LayeredMatch m = test::matchUnderLook(source, look);
        EXPECT_LE(m.after, m.before + 0.02) << "the match ends farther than the clip was";
        EXPECT_NEAR(m.outcome.differenceAfter, m.after, 0.5);
        if (look.reachable && look.balanced) {
            // Nearly undone, or what is clearly left is told.
            if (m.after > m.transfer + 0.5 && m.after >= ColorMatchService::noticeableDifference + 0.5)
                EXPECT_TRUE(m.outcome.lookLeavesDifference()) << "from " << m.before << " to " << m.after;
            continue;
        }
        if (look.reachable) {
            EXPECT_LE(m.after, m.transfer + 0.3) << "from " << m.before;
            EXPECT_FALSE(m.outcome.lookLeavesDifference());
            continue;
        }
        // What is told is on the side the drawn picture keeps.
        const auto& layer = look.tracks.front().layers.front().effects;
        const bool raisedThenWarmed = layer.size() > 1;
        if (raisedThenWarmed) {
            // How far back the clip's own effects come depends on the picture: what is left is
            // told when it is clearly seen.
            if (m.after >= ColorMatchService::noticeableDifference + 1)
                EXPECT_TRUE(m.outcome.lookLeavesDifference());
            continue;
        }
        EXPECT_GT(m.after, ColorMatchService::noticeableDifference);
        EXPECT_TRUE(m.outcome.lookLeavesDifference()) << m.after;
        const EffectType type = layer.front().type;
        if (type == EffectType::saturation)
            EXPECT_LE(m.outcome.chromaLeft, -ColorMatchService::noticeableTint);
        if (type == EffectType::exposure)
            EXPECT_LE(m.outcome.lightnessLeft, -ColorMatchService::noticeableTint);
        if (type == EffectType::tint)
            EXPECT_GE(std::abs(m.outcome.tintShiftLeft) + std::abs(m.outcome.warmthLeft),
                      ColorMatchService::noticeableTint);
    }
}

} // namespace
} // namespace cutova
