/*
 * Pins the look of the application to fixed numbers: colors, fonts, spacing, animations and icons
 * are read through their accessors and compared with tables written out here. The color and font
 * tables hold pointers to the accessors, so one loop can check a whole family and a new entry
 * needs just one more row. Icons are checked by drawing them into a small image and counting the
 * pixels that were touched, since a glyph lookup alone would not show that something is drawn. The
 * tests share no state, so they can run in any order.
 */
#include "design/DesignSystem.h"
#include "design/IconRegistry.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <thread>

namespace cutova {
namespace {

// One expected color. The accessor is kept as a function pointer rather than a color, so the loop
// can call it twice and compare the addresses it returns.
struct ColorRow {
    const QColor& (*member)();
    const char* name;
    int red, green, blue;
    double opacity;
};

TEST(DesignSystem, PaletteMembersHaveTheirHexValuesAndOpacities) {
    const ColorRow rows[] = {
        {CutovaColors::background, "background", 0x1A, 0x1A, 0x1A, 1},
        {CutovaColors::backgroundSecondary, "backgroundSecondary", 0x24, 0x24, 0x24, 1},
        {CutovaColors::backgroundTertiary, "backgroundTertiary", 0x2E, 0x2E, 0x2E, 1},
        {CutovaColors::backgroundElevated, "backgroundElevated", 0x38, 0x38, 0x38, 1},
        {CutovaColors::surface, "surface", 0x2A, 0x2A, 0x2A, 1},
        {CutovaColors::surfaceHover, "surfaceHover", 0x33, 0x33, 0x33, 1},
        {CutovaColors::surfaceActive, "surfaceActive", 0x3D, 0x3D, 0x3D, 1},
        {CutovaColors::surfacePressed, "surfacePressed", 0x40, 0x40, 0x40, 1},
        {CutovaColors::textPrimary, "textPrimary", 0xFF, 0xFF, 0xFF, 1},
        {CutovaColors::textSecondary, "textSecondary", 0xAA, 0xAA, 0xAA, 1},
        {CutovaColors::textTertiary, "textTertiary", 0x77, 0x77, 0x77, 1},
        {CutovaColors::textMuted, "textMuted", 0x55, 0x55, 0x55, 1},
        {CutovaColors::accent, "accent", 0x4A, 0x9E, 0xFF, 1},
        {CutovaColors::accentLight, "accentLight", 0x6B, 0xB3, 0xFF, 1},
        {CutovaColors::accentSubtle, "accentSubtle", 0x4A, 0x9E, 0xFF, 0.2},
        {CutovaColors::border, "border", 0x3A, 0x3A, 0x3A, 1},
        {CutovaColors::divider, "divider", 0x2E, 0x2E, 0x2E, 1},
        {CutovaColors::borderFocused, "borderFocused", 0x4A, 0x9E, 0xFF, 1},
        {CutovaColors::success, "success", 0x4A, 0xDE, 0x80, 1},
        {CutovaColors::warning, "warning", 0xFB, 0xBF, 0x24, 1},
        {CutovaColors::error, "error", 0xF8, 0x71, 0x71, 1},
        {CutovaColors::timelineBackground, "timelineBackground", 0x1E, 0x1E, 0x1E, 1},
        {CutovaColors::trackBackground, "trackBackground", 0x2A, 0x2A, 0x2A, 1},
        {CutovaColors::videoClip, "videoClip", 0x4A, 0x9E, 0xFF, 0.6},
        {CutovaColors::audioClip, "audioClip", 0x4A, 0xDE, 0x80, 0.6},
        {CutovaColors::playhead, "playhead", 0xFF, 0x44, 0x44, 1},
    };
    for (const ColorRow& row : rows) {
        const QColor& c = row.member();
        EXPECT_EQ(c.red(), row.red) << row.name;
        EXPECT_EQ(c.green(), row.green) << row.name;
        EXPECT_EQ(c.blue(), row.blue) << row.name;
        // Values such as 0.2 and 0.6 have no exact binary form, so the alpha is compared within
        // 1e-6 instead of for equality.
        EXPECT_NEAR(c.alphaF(), row.opacity, 1e-6) << row.name;
        // Both calls must return the same object, not two equal ones. Callers may then keep the
        // reference, and a getter that rebuilt its color on each call would fail here even with
        // the right channels.
        EXPECT_EQ(&c, &row.member()) << row.name << " is built once and kept";
    }
}

TEST(DesignSystem, TypeScaleUsesPixelSizesWeightsAndTheFixedPitchFaceForTimecodes) {
    // The last field states whether the row expects the monospace style hint.
    struct Row {
        const QFont& (*member)();
        int pixelSize;
        QFont::Weight weight;
        bool monospaced;
    };
    const Row rows[] = {
        {CutovaTypography::largeTitle, 24, QFont::Bold, false},
        {CutovaTypography::title, 20, QFont::DemiBold, false},
        {CutovaTypography::headline, 16, QFont::DemiBold, false},
        {CutovaTypography::body, 14, QFont::Normal, false},
        {CutovaTypography::bodySmall, 13, QFont::Normal, false},
        {CutovaTypography::caption, 12, QFont::Normal, false},
        {CutovaTypography::label, 11, QFont::Medium, false},
        {CutovaTypography::labelSmall, 10, QFont::Medium, false},
        {CutovaTypography::timecode, 14, QFont::Medium, true},
        {CutovaTypography::timecodeLarge, 18, QFont::Medium, true},
        {CutovaTypography::monoSmall, 11, QFont::Normal, true},
    };
    for (const Row& row : rows) {
        const QFont& font = row.member();
        EXPECT_EQ(font.pixelSize(), row.pixelSize);
        EXPECT_EQ(font.weight(), row.weight);
        // Compared as two booleans so that it works both ways: a timecode font without the hint
        // fails, and so does a text font that has it. This looks at the hint requested, not at the
        // face the system finally picks.
        EXPECT_EQ(font.styleHint() == QFont::Monospace, row.monospaced) << row.pixelSize;
    }
}

TEST(DesignSystem, SpacingAndAnimationsAreTheScale) {
    // The steps are listed from smallest to largest. Exact comparison is fine because small whole
    // numbers are represented exactly in a double.
    EXPECT_EQ((std::vector<double>{CutovaSpacing::xxxs, CutovaSpacing::xxs, CutovaSpacing::xs,
                                   CutovaSpacing::sm, CutovaSpacing::md, CutovaSpacing::lg, CutovaSpacing::xl,
                                   CutovaSpacing::xxl, CutovaSpacing::xxxl}),
              (std::vector<double>{2, 4, 6, 8, 12, 16, 24, 32, 48}));
    EXPECT_EQ(CutovaAnimations::fast.duration().count(), 150);
    EXPECT_EQ(CutovaAnimations::standard.duration().count(), 250);
    EXPECT_EQ(CutovaAnimations::slow.duration().count(), 350);
    EXPECT_EQ(CutovaAnimations::fast.easing().type(), QEasingCurve::InOutCubic);
    EXPECT_EQ(CutovaAnimations::spring.kind, DesignAnimation::Kind::spring);
    EXPECT_EQ(CutovaAnimations::spring.response, 0.3);
    EXPECT_EQ(CutovaAnimations::spring.dampingFraction, 0.7);
    // The spring's duration follows its response: 0.3 gives a count of 300, on the same scale as
    // the 150, 250 and 350 above.
    EXPECT_EQ(CutovaAnimations::spring.duration().count(), 300);
}

// Each thread writes its own variable and both are joined before the comparison, so the accessor
// is the one thing the two threads share.
TEST(DesignSystem, FirstReadsFromTwoThreadsAgree) {
    QColor a, b;
    std::thread first([&] { a = CutovaColors::playhead(); });
    std::thread second([&] { b = CutovaColors::playhead(); });
    first.join();
    second.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, QColor(0xFF, 0x44, 0x44));
}

// Draws the symbol in white over a 32 by 32 transparent image and counts the pixels with any
// alpha, so the result lies between 0 and 1024. Faint antialiased edges count as well.
int paintedPixels(QStringView symbol) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents; without this fill, leftover memory could be counted as
    // paint.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    IconRegistry::paint(painter, QRectF(0, 0, 32, 32), symbol, Qt::white);
    // Ends painting before the pixels are read, so the image is complete and no longer in use by
    // the painter.
    painter.end();
    int count = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

TEST(IconRegistry, EverySymbolTheViewsNameHasAGlyphAndPaints) {
    // Stops the test here when the font is absent, so one clear message appears instead of a
    // failure for each name below.
    ASSERT_TRUE(IconRegistry::iconFont(16).has_value()) << "the Material Design icon font is installed";
    for (const char* name : {"plus.rectangle.on.rectangle",
                             "folder",
                             "film",
                             "magnifyingglass",
                             "xmark.circle.fill",
                             "arrow.down.doc",
                             "arrow.right.circle",
                             "pencil",
                             "doc.on.doc",
                             "trash",
                             "doc.badge.plus",
                             "chevron.left",
                             "xmark",
                             "checkmark",
                             "play.rectangle.fill",
                             "rectangle.stack.fill",
                             "music.note",
                             "camera.fill",
                             "square.stack.fill",
                             "mic.fill",
                             "graduationcap.fill",
                             "bag.fill",
                             "megaphone.fill"}) {
        // Both checks are needed. A name without a glyph still paints the fallback square, so the
        // pixel count alone would pass for a name missing from the table.
        EXPECT_TRUE(IconRegistry::glyph(QString::fromLatin1(name)).has_value()) << name;
        EXPECT_GT(paintedPixels(QString::fromLatin1(name)), 10) << name;
    }
}

TEST(IconRegistry, AnUnknownNameDrawsTheNeutralSquareInsteadOfNothing) {
    // The lookup reports the name as unknown, while painting still leaves a visible mark of more
    // than 10 pixels.
    EXPECT_FALSE(IconRegistry::glyph(u"no.such.symbol").has_value());
    EXPECT_GT(paintedPixels(u"no.such.symbol"), 10);
}

} // namespace
} // namespace cutova
