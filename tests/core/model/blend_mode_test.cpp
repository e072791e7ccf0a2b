/*
 * Pins down the blend mode table: how many modes and groups there are, their order, their display
 * names and Core Image filter names, and the raw values used in JSON. The first test compares the
 * modes reached through their groups with the flat list and then spot-checks names; the second
 * shows that parsing goes by raw value.
 */
#include "model/BlendMode.h"
#include "ModelTestSupport.h"

using namespace cutova;

TEST(BlendMode, TableAndGroups) {
    const auto all = allCases<BlendMode>();
    ASSERT_EQ(all.size(), 22u);
    ASSERT_EQ(allCases<BlendModeGroup>().size(), 6u);

    // Walking the groups in order yields every mode exactly once, in declaration order.
    std::vector<BlendMode> walked;
    for (const auto& g : allCases<BlendModeGroup>())
        for (BlendMode m : modes(g.value)) {
            // modes() and group() are two directions of one mapping; if they disagreed, a mode
            // would be listed under one group and report another.
            EXPECT_EQ(group(m), g.value);
            walked.push_back(m);
        }
    // Has to end the test on a mismatch: the next loop indexes all by positions in walked and
    // would run past its end if walked were longer.
    ASSERT_EQ(walked.size(), 22u);
    for (size_t i = 0; i < walked.size(); ++i) EXPECT_EQ(walked[i], all[i].value);
    EXPECT_EQ(modes(BlendModeGroup::component).size(), 6u);
    EXPECT_EQ(modes(BlendModeGroup::normal), std::vector<BlendMode>{BlendMode::normal});

    struct Spot {
        BlendMode mode;
        const char* name;
        const char* filter;
    };
    const Spot spots[] = {
        {BlendMode::normal, "Normal", "CISourceOverCompositing"},
        {BlendMode::add, "Add", "CIAdditionCompositing"},
        {BlendMode::divideBlend, "Divide", "CIDivideBlendMode"},
        {BlendMode::saturationBlend, "Saturation", "CISaturationBlendMode"},
        {BlendMode::sourceAtop, "Source Atop", "CISourceAtopCompositing"},
        {BlendMode::maximumCompositing, "Maximum", "CIMaximumCompositing"},
    };
    for (const auto& s : spots) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(displayName(s.mode), QString::fromUtf8(s.name));
        EXPECT_EQ(ciFilterName(s.mode), QString::fromUtf8(s.filter));
    }
    EXPECT_EQ(displayName(BlendModeGroup::component), QStringLiteral("Component (HSL)"));
}

TEST(BlendMode, RawValuesNotDisplayNames) {
    EXPECT_EQ(enumFromRaw<BlendMode>(u"Divide"), std::nullopt);
    EXPECT_EQ(enumFromRaw<BlendMode>(u"divideBlend"), BlendMode::divideBlend);
    EXPECT_EQ(decodeJson<std::vector<BlendMode>>(R"(["maximumCompositing","softLight"])").value(),
              (std::vector<BlendMode>{BlendMode::maximumCompositing, BlendMode::softLight}));
    // Maximum is the display name of maximumCompositing, so the text is valid JSON of the right
    // type and fails as dataCorrupted.
    auto bad = decodeJson<std::vector<BlendMode>>(R"(["Maximum"])");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind, CodingErrorKind::dataCorrupted);
}
