/*
 * Checks the table of effect presets and the effects made from it. The shared registry lists
 * presets in a fixed order, each with a category and a stack of layers, and makeEffects turns each
 * layer into one effect marked with the preset's id. Layer parameters are laid over the defaults
 * of the effect's kind, and an animation goes under the layer's animated parameter, or under
 * "intensity" when none is named. Effects get new ids on every call, so applying a preset twice
 * gives separate effects.
 */
#include "model/EffectPreset.h"
#include "FixtureFiles.h"
#include "ModelTestSupport.h"

#include <numbers>

using namespace cutova;
using namespace cutova::testing;
using Params = std::map<QString, double>;

namespace {

// Keeps the order of the presets, so comparing the result checks their sequence as well as their
// membership.
std::vector<QString> idsOf(const std::vector<EffectPreset>& presets) {
    std::vector<QString> ids;
    for (const auto& p : presets) ids.push_back(p.id);
    return ids;
}

} // namespace

TEST(EffectPresetRegistry, CountsCategoriesAndLookups) {
    const auto& registry = EffectPresetRegistry::shared();
    // The addresses are compared, not the contents: every caller must get the same registry
    // object.
    EXPECT_EQ(&registry, &EffectPresetRegistry::shared());
    // Fatal, because the loop over the list further down indexes the presets by position.
    ASSERT_EQ(registry.presets().size(), 28u);

    const auto categories = allCases<EffectBrowserCategory>();
    ASSERT_EQ(categories.size(), 6u);
    const char* order[] = {"Trending", "Shake", "Cinematic", "Party", "Retro", "Abstract"};
    // The order of the categories is part of the contract, not just their names.
    for (std::size_t i = 0; i < categories.size(); ++i) EXPECT_EQ(rawValue(categories[i].value), order[i]);

    // The counts add up to the whole table, 4 + 8 + 4 + 4 + 4 + 4 = 28, so a preset that is added
    // or moved to another category has to be entered here too.
    const std::pair<EffectBrowserCategory, std::size_t> counts[] = {
        {EffectBrowserCategory::trending, 4}, {EffectBrowserCategory::shake, 8}, {EffectBrowserCategory::cinematic, 4},
        {EffectBrowserCategory::party, 4},    {EffectBrowserCategory::retro, 4}, {EffectBrowserCategory::abstract, 4}};
    for (const auto& [category, count] : counts) EXPECT_EQ(registry.presets(category).size(), count);
    EXPECT_EQ(idsOf(registry.presets(EffectBrowserCategory::trending)),
              keyList({"glitch", "vhs", "filmGrain", "retroTV"}));
    const auto shakes = idsOf(registry.presets(EffectBrowserCategory::shake));
    EXPECT_EQ(shakes.front(), "shakeBasic");
    EXPECT_EQ(shakes.back(), "shakeBounce");

    // Lookup returns a pointer, null for an unknown id, and goes by the preset's id. The plain
    // "xRay" is the raw value of an effect kind and must not find the preset.
    ASSERT_NE(registry.preset("xRayPreset"), nullptr);
    EXPECT_EQ(registry.preset("xRayPreset")->name, "X-Ray");
    EXPECT_EQ(registry.preset("xRay"), nullptr);

    // List order and layer counts.
    const std::pair<const char*, std::size_t> listed[] = {
        {"glitch", 3},          {"vhs", 4},           {"filmGrain", 2},       {"retroTV", 4},
        {"dreamy", 3},          {"anamorphic", 4},    {"tealOrange", 4},      {"filmNoir", 3},
        {"neonGlow", 3},        {"strobe", 2},        {"disco", 3},           {"rgbSplit", 2},
        {"oldFilm", 4},         {"sepiaVignette", 2}, {"eightBit", 3},        {"halftonePop", 3},
        {"kaleidoscopePreset", 2}, {"edgeGlow", 3},   {"thermalVision", 2},   {"xRayPreset", 2},
        {"shakeBasic", 2},      {"shakeHorizontal", 1}, {"shakeVertical", 1}, {"shakeZoom", 1},
        {"shakeRotational", 1}, {"shakyCam", 3},      {"shakeIntense", 4},    {"shakeBounce", 2},
    };
    // The list is compared by position, so moving a preset fails just as a changed layer count
    // does; the id in the message tells which entry is meant.
    for (std::size_t i = 0; i < std::size(listed); ++i) {
        const auto& preset = registry.presets()[i];
        EXPECT_EQ(preset.id, listed[i].first);
        EXPECT_EQ(preset.layers.size(), listed[i].second) << listed[i].first;
        // Every animated key also has a value of its own in the layer's parameters.
        for (const auto& layer : preset.layers) {
            if (layer.animation) {
                // This uses the same fallback as makeEffects: a layer that animates without naming
                // a parameter animates "intensity", and so must give a value for that key.
                EXPECT_TRUE(layer.parameters.count(layer.animatedParameter.value_or("intensity"))) << listed[i].first;
            }
        }
    }
}

// The strobe preset serves as the full example, with one animated layer and one still layer. The
// others each add one property that strobe does not show.
TEST(EffectPreset, MakeEffectsFromTheTable) {
    const auto& registry = EffectPresetRegistry::shared();
    const auto strobe = registry.preset("strobe")->makeEffects();
    ASSERT_EQ(strobe.size(), 2u);
    for (const auto& e : strobe) {
        EXPECT_TRUE(e.isEnabled);
        EXPECT_EQ(e.presetID, QStringLiteral("strobe"));
        EXPECT_FALSE(e.lutFileName);
        EXPECT_TRUE(e.keyframes.empty());
    }
    EXPECT_EQ(strobe[0].type, EffectType::exposure);
    EXPECT_EQ(strobe[0].parameters, (Params{{"ev", 0}}));
    // The animation is filed under "ev", the parameter the layer names, and not under the fallback
    // "intensity". The fixed parameter of the same name stays beside it.
    EXPECT_EQ(strobe[0].animations,
              (std::map<QString, ParameterAnimation>{{"ev", ParameterAnimation{Waveform::square, 4, 1, 0, -0.5, 1.5}}}));
    EXPECT_EQ(strobe[1].type, EffectType::contrast);
    EXPECT_EQ(strobe[1].parameters, (Params{{"intensity", 1.3}}));
    // The first layer's animation must not spill over into the second, which has none.
    EXPECT_TRUE(strobe[1].animations.empty());

    const auto grain = registry.preset("filmGrain")->makeEffects();
    ASSERT_EQ(grain.size(), 2u);
    // Effects come out in the order of the layers: noise first, then the vignette.
    EXPECT_EQ(grain[0].type, EffectType::noise);
    EXPECT_EQ(grain[1].type, EffectType::vignette);
    EXPECT_EQ(grain[1].parameters, (Params{{"intensity", 0.5}, {"radius", 1.2}}));

    const auto bounce = registry.preset("shakeBounce")->makeEffects();
    // Exact equality is right here because the phase is a stored constant that is passed through
    // and not calculated.
    EXPECT_EQ(bounce[1].animations.at("amount").phase, std::numbers::pi);
    // Shake swings stay as tabled, outside the slider range.
    EXPECT_EQ(registry.preset("shakeIntense")->makeEffects()[3].animations.at("amount").minValue, -2);

    // Fresh ids on every call.
    EXPECT_NE(registry.preset("strobe")->makeEffects()[0].id, strobe[0].id);
    // A preset without layers yields an empty list, not an error.
    EXPECT_TRUE(EffectPreset{}.makeEffects().empty());
}

TEST(EffectPreset, LayerDefaultsAndAnimationKey) {
    // A layer without parameters and animation makes what a plain new effect of its kind is.
    const EffectPreset bare{"bare", "Bare", EffectBrowserCategory::retro, "x", {PresetLayer(EffectType::vignette)}};
    // This goes through the preset, while `plain` below is constructed directly, so the comparison
    // shows that a bare layer adds nothing of its own.
    Effect made = bare.makeEffects().front();
    Effect plain(EffectType::vignette);
    EXPECT_EQ(made.presetID, QStringLiteral("bare"));
    // The id and the preset mark are the two fields that rightly differ. Once they are levelled,
    // whole-object equality covers the remaining fields, including any added later to the
    // comparison.
    made.id = plain.id;
    made.presetID.reset();
    EXPECT_EQ(made, plain);

    const ParameterAnimation swing{Waveform::sine, 1, 1, 0, 0, 1};
    const EffectPreset unnamed{"u", "U", EffectBrowserCategory::party, "x",
                               {PresetLayer(EffectType::bloom, Params{{"radius", 4}}, swing)}};
    const auto effects = unnamed.makeEffects();
    // The layer gives a value for "radius" but names no animated parameter, so the swing goes to
    // "intensity" and not to the one key it mentions.
    EXPECT_EQ(effects[0].animations, (std::map<QString, ParameterAnimation>{{"intensity", swing}}));
    // Layer parameters overlay the kind's defaults.
    EXPECT_EQ(effects[0].parameters.at("radius"), 4);
    // The count stays that of the defaults because "radius" is already a bloom parameter: the
    // layer's 4 replaces a value and adds no key, and the other defaults are still present.
    EXPECT_EQ(effects[0].parameters.size(), defaultParameters(EffectType::bloom).size());
}
