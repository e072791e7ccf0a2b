#include "model/ColorValue.h"

#include <gtest/gtest.h>

using namespace cutova;

TEST(ColorValue, ParsesHexTexts) {
    struct Case {
        const char* text;
        int r, g, b, a;
    };
    const Case cases[] = {
        {"F97356", 249, 115, 86, 255},
        {"#EF4444", 239, 68, 68, 255},      // leading symbol trimmed
        {"  #4ade80;", 74, 222, 128, 255},   // both ends trimmed, lower case digits
        {"80FF0000", 255, 0, 0, 128},        // AARRGGBB
        {"FFF", 0, 0, 0, 255},               // other lengths: opaque black
        {"", 0, 0, 0, 255},
        {"ABCDEFABCD", 0, 0, 0, 255},
        {"12345G", 0x01, 0x23, 0x45, 255},   // only the leading hex digits form the number
        {"ZZZZZZ", 0, 0, 0, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ColorValue color = parseHexColor(QString::fromUtf8(c.text));
        EXPECT_EQ(color, (ColorValue{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}));
    }
}
