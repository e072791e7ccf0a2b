/*
 * Checks the table behind the timeline palette: 14 entries running from red to pink, each with a
 * six-character hex value, an opaque colour and a display name that lowercases to its raw value. A
 * second test pins how raw values are matched and written as JSON.
 */
#include "model/TimelineColor.h"
#include "ModelTestSupport.h"

using namespace cutova;

TEST(TimelineColor, PaletteTable) {
    const auto cases = allCases<TimelineColor>();
    ASSERT_EQ(cases.size(), 14u);
    EXPECT_EQ(cases.front().value, TimelineColor::red);
    EXPECT_EQ(cases.back().value, TimelineColor::pink);
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.raw);
        EXPECT_EQ(hexValue(entry.value).size(), 6);
        EXPECT_EQ(color(entry.value).alpha, 1.0);
        EXPECT_EQ(displayName(entry.value).toLower(), QString::fromUtf8(entry.raw));
    }
    EXPECT_EQ(color(TimelineColor::coral), (ColorValue{249 / 255.0, 115 / 255.0, 86 / 255.0, 1.0}));
    EXPECT_EQ(color(TimelineColor::cyan), (ColorValue{6 / 255.0, 182 / 255.0, 212 / 255.0, 1.0}));
    EXPECT_EQ(displayName(TimelineColor::magenta), QStringLiteral("Magenta"));
    EXPECT_EQ(displayName(TimelineColor::amber), QStringLiteral("Amber"));
}

TEST(TimelineColor, RawValuesAreExact) {
    EXPECT_EQ(enumFromRaw<TimelineColor>(u"teal"), TimelineColor::teal);
    // Matching is case-sensitive, and an unknown or empty string gives nullopt, not a default
    // colour.
    for (const char16_t* bad : {u"Teal", u"brown", u""}) EXPECT_EQ(enumFromRaw<TimelineColor>(bad), std::nullopt);
    EXPECT_EQ(serializeJson(toJson(TimelineColor::teal)), QByteArray("\"teal\"\n"));
}
