/*
 * Checks the lookup functions behind the canvas settings: pixel sizes for a ratio and base,
 * preview scales, background colours, and where each track is placed by a composition preset. The
 * sizes and placements are tables of input and expected result, with a trace naming the failing
 * row. Raw values, which are parsed, are kept apart from display names, which are not.
 */
#include "model/CanvasBackground.h"
#include "model/CanvasRatio.h"
#include "model/CompositionPreset.h"
#include "model/PreviewQuality.h"

#include "FixtureFiles.h"

#include <gtest/gtest.h>

using namespace cutova;

TEST(CanvasRatio, CanvasSizeForBase) {
    struct Case {
        CanvasRatio ratio;
        std::int64_t base;
        CanvasSize expected;
    };
    // The base is the shorter side: the height for wide ratios, the width for tall ones. The other
    // side is rounded up to an even number, while the base stays as given. 500 at 16:9 works out
    // at 888.9 and gives 890, 500 at 2.35:1 is 1175 and gives 1176, and 721 at 1:1 gives 722 by
    // 721. The original ratio ignores the base, so 0 and 777 both give 1920 by 1080.
    const Case cases[] = {
        {CanvasRatio::r16_9, 1080, {1920, 1080}},  {CanvasRatio::r4_3, 1080, {1440, 1080}},
        {CanvasRatio::r2_35_1, 1080, {2538, 1080}}, {CanvasRatio::r2_1, 1080, {2160, 1080}},
        {CanvasRatio::r1_85_1, 1080, {1998, 1080}}, {CanvasRatio::r9_16, 1080, {1080, 1920}},
        {CanvasRatio::r3_4, 1080, {1080, 1440}},   {CanvasRatio::r1_1, 1080, {1080, 1080}},
        {CanvasRatio::r2_35_1, 720, {1692, 720}},  {CanvasRatio::r1_85_1, 720, {1332, 720}},
        {CanvasRatio::r9_16, 720, {720, 1280}},    {CanvasRatio::r16_9, 500, {890, 500}},
        {CanvasRatio::r2_35_1, 500, {1176, 500}},  {CanvasRatio::r9_16, 500, {500, 890}},
        {CanvasRatio::r1_1, 721, {722, 721}},      {CanvasRatio::r3_4, 501, {501, 668}},
        {CanvasRatio::original, 0, {1920, 1080}},  {CanvasRatio::original, 777, {1920, 1080}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.ratio).toStdString() + " " + std::to_string(c.base));
        EXPECT_EQ(canvasSize(c.ratio, c.base), c.expected);
    }
}

TEST(CanvasRatio, CasesNamesAndRawValues) {
    const auto cases = allCases<CanvasRatio>();
    ASSERT_EQ(cases.size(), 9u);
    EXPECT_EQ(cases.front().value, CanvasRatio::original);
    EXPECT_EQ(cases.back().value, CanvasRatio::r1_1);
    EXPECT_EQ(displayName(CanvasRatio::r2_35_1), QStringLiteral("2.35:1"));
    // The original ratio has no number of its own, so callers must test the optional before
    // reading it.
    EXPECT_FALSE(aspectRatio(CanvasRatio::original).has_value());
    EXPECT_DOUBLE_EQ(*aspectRatio(CanvasRatio::r9_16), 0.5625);
    EXPECT_FALSE(enumFromRaw<CanvasRatio>(u"16:9").has_value());
    EXPECT_EQ(enumFromRaw<CanvasRatio>(u"r16_9"), CanvasRatio::r16_9);
}

TEST(PreviewQuality, ScaleAndNames) {
    // 0.25 and 0.5 are exact in binary, so plain equality is enough here.
    EXPECT_EQ(scaleFactor(PreviewQuality::quarter), 0.25);
    EXPECT_EQ(displayName(PreviewQuality::quarter), QStringLiteral("1/4"));
    EXPECT_EQ(scaleFactor(PreviewQuality::half), 0.5);
    EXPECT_EQ(allCases<PreviewQuality>().size(), 3u);
}

TEST(CanvasBackground, RenderColours) {
    EXPECT_EQ(ciColor(CanvasBackground::green), (ColorValue{0, 0.82, 0, 1}));
    EXPECT_EQ(ciColor(CanvasBackground::darkGray), (ColorValue{0.14, 0.14, 0.14, 1}));
    EXPECT_EQ(displayName(CanvasBackground::midGray), QStringLiteral("Mid Gray"));
    const auto cases = allCases<CanvasBackground>();
    ASSERT_EQ(cases.size(), 6u);
    EXPECT_EQ(cases.front().value, CanvasBackground::darkGray);
}

TEST(CompositionPreset, TrackTransforms) {
    struct Case {
        CompositionPreset preset;
        std::int64_t track;
        TrackTransform expected;
    };
    // Each row holds scale x, scale y, position x and position y, with positions as fractions of
    // the canvas from its centre. reactRight puts track 1 at 0.325 with width 0.35, so it spans
    // 0.15 to 0.5 and ends at the canvas edge. A track beyond the four cells of grid2x2, such as
    // 5, keeps the half scale but sits in the centre.
    const Case cases[] = {
        {CompositionPreset::pipTopRight, 0, {1, 1, 0, 0}},
        {CompositionPreset::pipTopRight, 1, {0.3, 0.3, 0.3, 0.3}},
        {CompositionPreset::pipBottomLeft, 7, {0.3, 0.3, -0.3, -0.3}},
        {CompositionPreset::splitVertical, 0, {1, 0.5, 0, 0.25}},
        {CompositionPreset::splitVertical, 2, {1, 0.5, 0, -0.25}},
        {CompositionPreset::grid2x2, 0, {0.5, 0.5, -0.25, 0.25}},
        {CompositionPreset::grid2x2, 3, {0.5, 0.5, 0.25, -0.25}},
        {CompositionPreset::grid2x2, 5, {0.5, 0.5, 0, 0}},
        {CompositionPreset::reactLeft, 0, {0.65, 1, 0.175, 0}},
        {CompositionPreset::reactRight, 1, {0.35, 0.65, 0.325, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.preset).toStdString() + " " + std::to_string(c.track));
        EXPECT_EQ(transform(c.preset, c.track), c.expected);
    }
    // Every picture-in-picture inset lies inside the canvas: 0.15...0.45 from the centre.
    const auto inset = transform(CompositionPreset::pipTopRight, 1);
    // The canvas edge is at 0.5, so an inset 0.3 wide centred at 0.3 leaves a margin of 0.05. The
    // tolerance is there because 0.3 is not exact in binary.
    EXPECT_NEAR(inset.positionX - inset.scaleX / 2, 0.15, 1e-12);
    EXPECT_NEAR(inset.positionX + inset.scaleX / 2, 0.45, 1e-12);
    EXPECT_EQ(enumFromRaw<CompositionPreset>(u"grid2x2"), CompositionPreset::grid2x2);
    EXPECT_FALSE(enumFromRaw<CompositionPreset>(u"2x2 Grid").has_value());
    EXPECT_EQ(displayName(CompositionPreset::grid2x2), QStringLiteral("2x2 Grid"));
    EXPECT_EQ(symbolName(CompositionPreset::reactLeft), QStringLiteral("person.2.crop.square.stack"));
}
