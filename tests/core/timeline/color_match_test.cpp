// A colour match written into a clip: five ordinary effects, the first of each kind that draws
// its stored value taking its one value and keeping everything else, missing ones appended in
// order (a switched-off or keyframed effect of a kind is left as it is); through the engine one
// "Match Color" step that one undo takes back, and the toast when no project is open.
#include "timeline/ColorMatchEdit.h"

#include "TimelineTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

const ColorMatchResult kMatch{1.5, 0.1, 1.25, 0.8, 9500};

std::vector<EffectType> kindsOf(const Clip& clip) {
    std::vector<EffectType> kinds;
    for (const Effect& effect : clip.effects)
        kinds.push_back(effect.type);
    return kinds;
}

TEST(ColorMatchEffects, MissingEffectsAreAppendedInOrderWithTheirDefaults) {
    Clip clip = clipSpan(0, 5);
    clip.effects = {Effect(EffectType::vignette)};
    ASSERT_TRUE(applyColorMatch(clip, kMatch).ok());
    using T = EffectType;
    EXPECT_EQ(kindsOf(clip), (std::vector<T>{T::vignette, T::exposure, T::brightness, T::contrast, T::saturation,
                                             T::temperature}));
    const struct {
        EffectType type;
        const char* parameter;
        double value;
    } expected[] = {{T::exposure, "ev", 1.5},
                    {T::brightness, "intensity", 0.1},
                    {T::contrast, "intensity", 1.25},
                    {T::saturation, "intensity", 0.8},
                    {T::temperature, "neutral", 9500}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Effect& effect = clip.effects[i + 1];
        auto defaults = Effect(expected[i].type).parameters;
        defaults[QString::fromLatin1(expected[i].parameter)] = expected[i].value;
        EXPECT_EQ(effect.parameters, defaults) << expected[i].parameter;
        EXPECT_TRUE(effect.isEnabled);
        EXPECT_TRUE(effect.keyframes.empty());
        EXPECT_FALSE(effect.presetID);
    }
}

TEST(ColorMatchEffects, ExistingEffectsKeepEverythingButTheOneValue) {
    Clip clip = clipSpan(0, 5);
    Effect contrast(EffectType::contrast);
    contrast.isEnabled = false;
    contrast.keyframes[QStringLiteral("intensity")] = {PropertyKeyframe(0, 0.5, EasingMode::linear),
                                                       PropertyKeyframe(2, 1.5, EasingMode::easeIn)};
    Effect firstBrightness(EffectType::brightness, {{QStringLiteral("intensity"), 0.3}});
    Effect secondBrightness(EffectType::brightness, {{QStringLiteral("intensity"), -0.2}});
    clip.effects = {contrast, firstBrightness, secondBrightness};

    ASSERT_TRUE(applyColorMatch(clip, kMatch).ok());
    // Exposure, saturation and temperature were missing, and the switched-off contrast draws
    // nothing: a contrast that draws is added after them.
    ASSERT_EQ(clip.effects.size(), 7u);
    EXPECT_EQ(clip.effects[0], contrast); // still off, still keyframed, its value untouched
    EXPECT_EQ(clip.effects[1].parameters.at(QStringLiteral("intensity")), 0.1);
    EXPECT_EQ(clip.effects[2], secondBrightness);
    EXPECT_EQ(clip.effects[4].type, EffectType::contrast);
    EXPECT_TRUE(clip.effects[4].isEnabled);
    EXPECT_EQ(clip.effects[4].parameters.at(QStringLiteral("intensity")), 1.25);

    // A second match adds nothing and overwrites the five values.
    const ColorMatchResult again{-1, -0.2, 0.5, 2, 3000};
    ASSERT_TRUE(applyColorMatch(clip, again).ok());
    ASSERT_EQ(clip.effects.size(), 7u);
    EXPECT_EQ(clip.effects[0], contrast);
    EXPECT_EQ(clip.effects[3].parameters.at(QStringLiteral("ev")), -1);
    EXPECT_EQ(clip.effects[4].parameters.at(QStringLiteral("intensity")), 0.5);
    EXPECT_EQ(clip.effects[6].parameters.at(QStringLiteral("neutral")), 3000);

    // A value the project could not store is refused whole.
    Clip untouched = clip;
    EXPECT_FALSE(applyColorMatch(untouched, {std::nan(""), 0, 1, 1, 6500}).ok());
    EXPECT_EQ(untouched, clip);
}

class ColorMatchEngine : public EngineTest {};

TEST_F(ColorMatchEngine, OneUndoableStepNamedMatchColor) {
    const Clip clip = clipSpan(0, 5);
    const Project before = open(projectWith({trackOf(QStringLiteral("V1"), TrackType::video, {clip})}));
    EXPECT_TRUE(engine().matchColor(kMatch, clip.id));
    EXPECT_EQ(currentClip(clip.id).effects.size(), 5u);
    expectUndoRestores(QStringLiteral("Match Color"), before);
}

TEST_F(ColorMatchEngine, WithoutAProjectItSaysSo) {
    app();
    EXPECT_FALSE(engine().matchColor(kMatch, makeUuid()));
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("You don't have edit permission"));
    EXPECT_TRUE(history().undoStack().empty());
}

} // namespace
