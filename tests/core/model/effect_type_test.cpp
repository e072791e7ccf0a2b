/*
 * Checks the catalogue that describes each effect kind: its raw value, name, icon, category,
 * default parameters and their ranges. Kinds are looked up by their raw value, which documents
 * store, and the other tables are looked up by kind, so the tests walk through all kinds to find
 * gaps between the tables. Defaults and ranges must have the same keys, with each default inside
 * its range. The voice presets are held to the same ranges and must set every key of their kind.
 */
#include "model/EffectType.h"
#include "ModelTestSupport.h"

#include <set>

using namespace cutova;

// General rules are checked for every kind, and exact names, categories and icons for a selection
// that includes the irregular ones.
TEST(EffectCatalogue, KindsTable) {
    const auto kinds = allCases<EffectType>();
    ASSERT_EQ(kinds.size(), 56u);
    // The first, last and one middle position are pinned, so kinds that are inserted or reordered
    // show up even if the total stays the same.
    EXPECT_EQ(kinds[0].value, EffectType::brightness);
    EXPECT_EQ(kinds[43].value, EffectType::shapeMask);
    EXPECT_EQ(kinds[55].value, EffectType::lutFilter);
    std::set<QString> raws;
    for (size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(kinds[i].raw);
        // The numeric value of each kind equals its place in the table, counting from 0 without
        // gaps. A kind added to the enum in one place and to the table in another breaks this.
        EXPECT_EQ(static_cast<size_t>(kinds[i].value), i);
        raws.insert(QString::fromUtf8(kinds[i].raw));
        EXPECT_FALSE(displayName(kinds[i].value).isEmpty());
        EXPECT_FALSE(iconName(kinds[i].value).isEmpty());
    }
    // The set drops repeats, so a full 56 means that no two kinds share a raw value; otherwise a
    // stored effect could be read as the wrong kind.
    EXPECT_EQ(raws.size(), 56u);

    struct Spot {
        EffectType kind;
        const char* name;
        EffectCategory category;
        const char* icon;
    };
    // Names and icons are for display and need not follow the raw value. Two kinds may even share
    // an icon, as rotation and shake rotation do, so an icon does not identify a kind.
    const Spot spots[] = {
        {EffectType::xRay, "X-Ray", EffectCategory::filter, "xmark.circle"},
        {EffectType::hslCorrection, "HSL Correction", EffectCategory::colorGrading, "paintpalette.fill"},
        {EffectType::rgbCurves, "RGB Curves", EffectCategory::colorGrading,
         "point.topleft.down.to.point.bottomright.curvepath"},
        {EffectType::transfer, "Transfer", EffectCategory::filter, "arrow.triangle.2.circlepath"},
        {EffectType::echo, "Echo", EffectCategory::audio, "wave.3.right"},
        {EffectType::shakeRotation, "Shake Rotation", EffectCategory::filter, "rotate.right"},
        {EffectType::rotation, "Rotation", EffectCategory::transform, "rotate.right"},
        {EffectType::stabilization, "Stabilization", EffectCategory::filter, "hand.raised.slash"},
        {EffectType::colorWheels, "Color Wheels", EffectCategory::colorGrading, "circle.grid.3x3.circle"},
        {EffectType::shapeMask, "Shape Mask", EffectCategory::mask, "rectangle.dashed"},
        {EffectType::lutFilter, "LUT Filter", EffectCategory::filter, "cube.fill"},
    };
    for (const auto& s : spots) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(displayName(s.kind), QString::fromUtf8(s.name));
        EXPECT_EQ(category(s.kind), s.category);
        EXPECT_EQ(iconName(s.kind), QString::fromUtf8(s.icon));
    }
    // Names other than the explicitly written ones are the raw value with its first letter raised.
    const std::set<EffectType> explicitNames = {
        EffectType::gaussianBlur, EffectType::chromaticAberration, EffectType::edgeDetection,
        EffectType::motionBlur, EffectType::zoomBlur, EffectType::colorInvert, EffectType::xRay,
        EffectType::shakeX, EffectType::shakeY, EffectType::shakeZoom, EffectType::shakeRotation,
        EffectType::shapeMask, EffectType::chromaKey, EffectType::backgroundRemoval, EffectType::stabilization,
        EffectType::noiseReduction, EffectType::equalizer, EffectType::pitchShift, EffectType::colorWheels,
        EffectType::rgbCurves, EffectType::hslCorrection, EffectType::lutFilter,
    };
    // A kind listed twice would vanish in the set, and this count would reveal it. The other 56 -
    // 22 = 34 kinds go through the general rule below.
    ASSERT_EQ(explicitNames.size(), 22u);
    for (const auto& k : kinds) {
        if (explicitNames.count(k.value)) continue;
        // Only the first letter changes, so "vignette" must be shown as "Vignette". A raw value
        // made of several words would come out run together, which is why such kinds have a
        // written name.
        QString raised = QString::fromUtf8(k.raw);
        raised[0] = raised[0].toUpper();
        EXPECT_EQ(displayName(k.value), raised);
    }

    int masks = 0;
    // The comparison adds 1 for each mask and 0 otherwise; shape mask, listed above under that
    // category, is then the only one.
    for (const auto& k : kinds) masks += category(k.value) == EffectCategory::mask;
    EXPECT_EQ(masks, 1);

    // Lookup takes the exact raw text, neither other capitals nor the display name.
    EXPECT_EQ(enumFromRaw<EffectType>(u"xRay"), EffectType::xRay);
    EXPECT_EQ(enumFromRaw<EffectType>(u"XRay"), std::nullopt);
    EXPECT_EQ(enumFromRaw<EffectType>(u"X-Ray"), std::nullopt);
    ASSERT_EQ(allCases<EffectCategory>().size(), 6u);
    // A category's raw value is its plural heading and differs from the enumerator's name.
    EXPECT_EQ(rawValue(EffectCategory::filter), QStringLiteral("Filters"));
}

TEST(EffectCatalogue, EveryDefaultLiesInItsRange) {
    for (const auto& entry : allCases<EffectType>()) {
        SCOPED_TRACE(entry.raw);
        const auto defaults = defaultParameters(entry.value);
        const auto ranges = parameterRanges(entry.value);
        ASSERT_FALSE(defaults.empty());
        // Equal sizes, together with each default key being found among the ranges below, prove
        // that both maps hold the same keys.
        ASSERT_EQ(defaults.size(), ranges.size());
        for (const auto& [key, value] : defaults) {
            SCOPED_TRACE(key.toStdString());
            // Fatal, because at() in the following lines would throw for a key without a range.
            ASSERT_EQ(ranges.count(key), 1u);
            // Strictly less: a range of zero width would leave nothing to adjust.
            EXPECT_LT(ranges.at(key).lower, ranges.at(key).upper);
            EXPECT_TRUE(ranges.at(key).contains(value));
        }
    }
}

TEST(EffectCatalogue, ParameterSpotValues) {
    using Params = std::map<QString, double>;
    EXPECT_EQ(defaultParameters(EffectType::temperature), (Params{{"neutral", 6500}}));
    EXPECT_EQ(parameterRanges(EffectType::temperature).at("neutral"), (ParameterRange{2000, 10000}));
    EXPECT_EQ(defaultParameters(EffectType::scale), (Params{{"x", 1}, {"y", 1}}));
    EXPECT_EQ(parameterRanges(EffectType::scale).at("y"), (ParameterRange{0.1, 5}));
    EXPECT_EQ(defaultParameters(EffectType::shapeMask).size(), 9u);
    EXPECT_EQ(defaultParameters(EffectType::colorWheels).size(), 13u);
    EXPECT_EQ(defaultParameters(EffectType::equalizer).at("midFreq"), 1000);

    const auto curves = defaultParameters(EffectType::rgbCurves);
    // The 45 keys are one intensity plus four curves (M, R, G and B) of 11 keys each: a point
    // count and x and y for five points, so 1 + 4 * (1 + 5 * 2) = 45.
    EXPECT_EQ(curves.size(), 45u);
    EXPECT_EQ(curves.at("curveM_count"), 2);
    EXPECT_EQ(curves.at("curveB_1_y"), 1);
    EXPECT_EQ(curves.at("curveR_1_x"), 1);
    // All five points have keys even though a default curve uses fewer, here with x at 0. The keys
    // of an effect thus stay the same when its point count changes.
    EXPECT_EQ(curves.at("curveG_4_x"), 0);
    EXPECT_EQ(curves.at("intensity"), 1);
    // The upper limit of 5 matches the points numbered 0 to 4; a higher count would ask for keys
    // that do not exist.
    EXPECT_EQ(parameterRanges(EffectType::rgbCurves).at("curveR_count"), (ParameterRange{2, 5}));

    // Each call builds a fresh dictionary.
    auto first = defaultParameters(EffectType::temperature);
    first["neutral"] = 1;
    first["extra"] = 2;
    EXPECT_EQ(defaultParameters(EffectType::temperature), (Params{{"neutral", 6500}}));
}

TEST(EffectCatalogue, VoicePresetsSetEveryKeyInRange) {
    const auto& presets = voicePresets();
    ASSERT_EQ(presets.size(), 6u);
    // The same list is returned on every call, and the test compares addresses to show it.
    EXPECT_EQ(&presets, &voicePresets());
    const char* names[] = {"Chipmunk", "Deep Voice", "Echo", "Cathedral", "Radio", "Telephone"};
    for (size_t i = 0; i < presets.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(presets[i].name, QString::fromUtf8(names[i]));
        EXPECT_EQ(category(presets[i].type), EffectCategory::audio);
        const auto ranges = parameterRanges(presets[i].type);
        // A preset must give a value for each parameter of its kind, because one left out would
        // keep whatever was set before and the voice would depend on that history.
        ASSERT_EQ(presets[i].parameters.size(), ranges.size());
        for (const auto& [key, value] : presets[i].parameters) {
            SCOPED_TRACE(key.toStdString());
            ASSERT_EQ(ranges.count(key), 1u);
            EXPECT_TRUE(ranges.at(key).contains(value));
        }
    }
    // The last preset, Telephone, puts its middle frequency at 1800, away from the equalizer's
    // default of 1000.
    EXPECT_EQ(presets[5].parameters.at("midFreq"), 1800);
    EXPECT_EQ(presets[1].icon, QStringLiteral("person.wave.2"));
}
