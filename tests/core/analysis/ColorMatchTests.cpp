// Colour matching: the settings derived from two frames' statistics (a table of the worked cases),
// the statistics of pictures made in memory, and whole matches of frames grabbed from generated
// movies, stored losslessly and as 4:2:0 H.264.
#include "analysis/ColorMatchService.h"

#include "support/MediaFixtures.h"
#include "support/WaitFor.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace cutova {
namespace {

using Match = ColorMatchService::MatchResult;

ColorStats statsWith(double luma, double stdLuma = 0.2, double saturation = 0.3, double r = 0.5, double b = 0.5) {
    ColorStats stats;
    stats.meanLuma = luma;
    stats.stdLuma = stdLuma;
    stats.meanSaturation = saturation;
    stats.meanR = r;
    stats.meanB = b;
    return stats;
}

void expectMatch(const Match& actual, const Match& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.exposure, expected.exposure, tolerance) << "exposure";
    EXPECT_NEAR(actual.brightness, expected.brightness, tolerance) << "brightness";
    EXPECT_NEAR(actual.contrast, expected.contrast, tolerance) << "contrast";
    EXPECT_NEAR(actual.saturation, expected.saturation, tolerance) << "saturation";
    EXPECT_NEAR(actual.temperature, expected.temperature, tolerance * 1000) << "temperature";
}

TEST(ColorMatchSettings, WorkedCases) {
    struct Case {
        const char* name;
        ColorStats reference, target;
        Match expected;
    };
    const ColorStats base = statsWith(0.4);
    const Case cases[] = {
        {"identical", base, base, {0, 0, 1, 1, 6500}},
        {"twice the luma", statsWith(0.5), statsWith(0.25), {1, 0, 1, 1, 6500}},
        // log2(16) = 4 is held to 3 stops; the rest is made up by brightness: 0.8 − 0.05 × 8.
        {"sixteen times the luma", statsWith(0.8), statsWith(0.05), {3, 0.4, 1, 1, 6500}},
        {"half the spread, more colour", statsWith(0.4, 0.1, 0.6), statsWith(0.4, 0.2, 0.3), {0, 0, 0.5, 2, 6500}},
        {"spread and colour held to their ranges", statsWith(0.4, 0.9, 0.9), statsWith(0.4, 0.1, 0.1),
         {0, 0, 4, 3, 6500}},
        {"black target, lit reference", statsWith(0.3, 0.2, 0.3), statsWith(0.0005, 0.0005, 0.0005),
         {2, 0.3 - 0.0005 * 4, 2, 2, 6500}},
        {"black target, black reference", statsWith(0.0005, 0.0005, 0.0005), statsWith(0.0005, 0.0005, 0.0005),
         {0, 0, 1, 1, 6500}},
        // White balance: the ratio of red to blue of each side.
        {"warmer reference (ratio 2)", statsWith(0.4, 0.2, 0.3, 0.6, 0.3), base, {0, 0, 1, 1, 9500}},
        {"ratio 13/6 reaches the top", statsWith(0.4, 0.2, 0.3, 0.65, 0.3), base, {0, 0, 1, 1, 10000}},
        {"cooler reference (ratio 0.5)", statsWith(0.4, 0.2, 0.3, 0.25, 0.5), base, {0, 0, 1, 1, 5000}},
        {"reference without red", statsWith(0.4, 0.2, 0.3, 0.0, 0.5), base, {0, 0, 1, 1, 3500}},
        {"target without blue counts as ratio 1", base, statsWith(0.4, 0.2, 0.3, 0.5, 0.0005), {0, 0, 1, 1, 6500}},
        {"target without red keeps the temperature", base, statsWith(0.4, 0.2, 0.3, 0.0, 0.5), {0, 0, 1, 1, 6500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectMatch(ColorMatchService::matchColors(c.reference, c.target), c.expected);
    }
}

TEST(ColorMatchSettings, BrokenStatisticsGiveNoNumbersTheProjectCannotStore) {
    ColorStats broken = statsWith(std::nan(""), std::nan(""), std::nan(""), std::nan(""), std::nan(""));
    const Match match = ColorMatchService::matchColors(broken, statsWith(0.4));
    for (double value : {match.exposure, match.brightness, match.contrast, match.saturation, match.temperature})
        EXPECT_TRUE(std::isfinite(value));
}

// --- statistics of pictures in memory

QImage flat(int width, int height, QColor color, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    image.fill(color);
    return image;
}

// One-pixel columns alternating black and white.
QImage columns(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return image;
}

TEST(ColorMatchStats, FlatColours) {
    const ColorStats grey = ColorMatchService::computeStats(flat(64, 36, QColor(128, 128, 128)));
    EXPECT_NEAR(grey.meanR, 128 / 255.0, 1e-9);
    EXPECT_NEAR(grey.meanLuma, 128 / 255.0, 1e-9);
    EXPECT_NEAR(grey.stdLuma, 0, 1e-6);
    EXPECT_NEAR(grey.meanSaturation, 0, 1e-9);

    const ColorStats red = ColorMatchService::computeStats(flat(64, 36, QColor(255, 0, 0)));
    EXPECT_NEAR(red.meanR, 1, 1e-9);
    EXPECT_NEAR(red.meanB, 0, 1e-9);
    EXPECT_NEAR(red.meanLuma, 0.299, 1e-9);
    EXPECT_NEAR(red.meanSaturation, 1, 1e-9);

    // A black pixel has no saturation rather than a division by zero.
    EXPECT_NEAR(ColorMatchService::computeStats(flat(8, 8, Qt::black)).meanSaturation, 0, 1e-9);
    // Alpha is ignored after premultiplying: a transparent red pixel is black.
    const ColorStats clear =
        ColorMatchService::computeStats(flat(8, 8, QColor(255, 0, 0, 0), QImage::Format_ARGB32));
    EXPECT_NEAR(clear.meanR, 0, 1e-9);
    EXPECT_NEAR(clear.meanLuma, 0, 1e-9);
}

TEST(ColorMatchStats, SizeOfTheMeasuredCopy) {
    // 200 × 100 fits inside 320 × 180 and is measured pixel for pixel: black and white columns
    // spread luma by exactly one half.
    const ColorStats full = ColorMatchService::computeStats(columns(200, 100));
    EXPECT_NEAR(full.meanLuma, 0.5, 1e-9);
    EXPECT_NEAR(full.stdLuma, 0.5, 1e-9);
    // 1080 × 1920 is squeezed into 320 × 180: neighbouring columns blend, so the spread shrinks
    // while the mean stays.
    const ColorStats squeezed = ColorMatchService::computeStats(columns(1080, 1920));
    EXPECT_NEAR(squeezed.meanLuma, 0.5, 0.02);
    EXPECT_LT(squeezed.stdLuma, 0.45);
    EXPECT_EQ(ColorMatchService::computeStats(QImage()), ColorStats::neutral());
}

// --- frames grabbed from generated movies

Result<QImage> grab(const QString& path, double seconds = 0.5) {
    auto future = ColorMatchService::extractFrame(QUrl::fromLocalFile(path), seconds);
    EXPECT_TRUE(testing::waitFor([&] { return future.isFinished(); }));
    return future.result();
}

ColorStats statsOf(const QString& path) {
    const auto frame = grab(path);
    EXPECT_TRUE(frame.ok()) << (frame.ok() ? "" : frame.error().message.toStdString());
    if (!frame) return {};
    EXPECT_LE(frame.value().width(), 480);
    EXPECT_LE(frame.value().height(), 270);
    return ColorMatchService::computeStats(frame.value());
}

TEST(ColorMatchFrames, MatchesOfGeneratedMovies) {
    struct Case {
        const char* reference;
        const char* target;
        Match expected;
    };
    // Lossless frames give the worked figures; 4:2:0 H.264 frames come within a little of them.
    const Case cases[] = {
        {"808080", "808080", {0, 0, 1, 1, 6500}},
        {"808080", "404040", {1, 0, 1, 1, 6500}},  // twice the luma: one stop
        {"a08050", "808080", {0, 0, 1, 1, 6500}},  // warmer: see the temperature below
        {"5080a0", "808080", {0, 0, 1, 1, 6500}},  // cooler
    };
    const double temperatures[] = {6500, 6500, 9500, 5000};
    for (const char* codec : {"png", "libx264"}) {
        const bool lossless = QString::fromLatin1(codec) == QStringLiteral("png");
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(std::string(codec) + " " + c.reference + " onto " + c.target);
            const QString reference = test::solidColorMovie(QString::fromLatin1(c.reference), QString::fromLatin1(codec));
            const QString target = test::solidColorMovie(QString::fromLatin1(c.target), QString::fromLatin1(codec));
            ASSERT_FALSE(reference.isEmpty());
            ASSERT_FALSE(target.isEmpty());
            const Match match = ColorMatchService::matchColors(statsOf(reference), statsOf(target));
            if (i < 2) {
                EXPECT_NEAR(match.exposure, c.expected.exposure, lossless ? 1e-9 : 0.05);
                EXPECT_NEAR(match.brightness, 0, lossless ? 1e-9 : 0.01);
                // Flat frames have no spread and no saturation on either side.
                EXPECT_NEAR(match.contrast, 1, 1e-9);
            }
            EXPECT_NEAR(match.temperature, temperatures[i], lossless ? 1e-6 : 150);
        }
    }
}

TEST(ColorMatchFrames, StillsAndFilesWithoutPictures) {
    // A still picture is its own frame at every time: half red, half blue.
    const ColorStats still = statsOf(test::stillPng());
    EXPECT_NEAR(still.meanR, 0.5, 0.02);
    EXPECT_NEAR(still.meanB, 0.5, 0.02);

    const auto sound = grab(test::stereoTone());
    ASSERT_FALSE(sound.ok());
    EXPECT_NE(sound.error().message.indexOf(QStringLiteral("has no pictures")), -1) << sound.error().message.toStdString();
    EXPECT_NE(sound.error().message.indexOf(QStringLiteral("tone")), -1);

    const auto missing = grab(test::fixtureFolder() + QStringLiteral("/no-such-take.mov"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, QStringLiteral("\u201Cno-such-take.mov\u201D could not be found."));
}

} // namespace
} // namespace cutova
