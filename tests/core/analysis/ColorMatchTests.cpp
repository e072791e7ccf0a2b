// Colour matching: the settings derived from two frames' statistics, the statistics of pictures
// made in memory, and whole matches of frames grabbed from generated pictures and movies: copies
// given a cast by ffmpeg never end farther from their original than they were; those the five
// settings express (darker, paler, warmer, cooler, flatter or punchier, and their mixtures) come
// back as closely as a plain mean and deviation transfer brings them; a green or magenta tint
// left is told.
#include "analysis/ColorMatchService.h"

#include "model/ColorMatchEffects.h"

#include "support/ColorDifference.h"
#include "support/MediaFixtures.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace cutova {
namespace {

using Match = ColorMatchService::MatchResult;

void expectMatch(const Match& actual, const Match& expected, const Match& tolerance) {
    EXPECT_NEAR(actual.exposure, expected.exposure, tolerance.exposure) << "exposure";
    EXPECT_NEAR(actual.brightness, expected.brightness, tolerance.brightness) << "brightness";
    EXPECT_NEAR(actual.contrast, expected.contrast, tolerance.contrast) << "contrast";
    EXPECT_NEAR(actual.saturation, expected.saturation, tolerance.saturation) << "saturation";
    EXPECT_NEAR(actual.temperature, expected.temperature, tolerance.temperature) << "temperature";
}

const Match kUnchanged{0, 0, 1, 1, 6500};

// A picture with some of everything: a hue sweep left to right, dark to light upwards.
QImage sweep(int width = 160, int height = 90) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor::fromHsvF(float(x) / float(width), 0.7f, 0.2f + 0.7f * float(y) / float(height)));
    return image;
}

TEST(ColorMatchSettings, LikeForLikeChangesNothing) {
    QImage grey(64, 36, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    for (const QImage& image : {grey, sweep()}) {
        const ColorStats stats = ColorMatchService::computeStats(image);
        expectMatch(ColorMatchService::matchColors(stats, stats), kUnchanged, {0.02, 0.005, 0.02, 0.02, 30});
    }
}

TEST(ColorMatchSettings, StatisticsWrittenByHand) {
    // Without samples the statistics stand for their mean colour and a deviation either side.
    ColorStats lit;
    lit.meanR = lit.meanG = lit.meanB = 0.5;
    lit.meanLab = {53.4, 0, 0};
    lit.stdLab = {10, 0, 0};
    ColorStats black = lit;
    black.meanR = black.meanG = black.meanB = 0;
    black.stdR = black.stdG = black.stdB = 0;
    black.meanLab = {0, 0, 0};
    black.stdLab = {0, 0, 0};
    // A black target has no gain to find: it is lifted by brightness towards the reference's grey.
    const Match lifted = ColorMatchService::matchColors(lit, black);
    EXPECT_GT(lifted.brightness, 0.3);
    EXPECT_NEAR(lifted.temperature, 6500, 100);
    expectMatch(ColorMatchService::matchColors(black, black), kUnchanged, {0.05, 0.01, 0.05, 0.05, 50});

    // Statistics of a broken picture (NaN) give no numbers the project cannot store.
    ColorStats broken = lit;
    broken.meanLab[0] = std::nan("");
    broken.meanR = std::nan("");
    for (const auto& [reference, target] : {std::pair{broken, lit}, std::pair{lit, broken}}) {
        const Match match = ColorMatchService::matchColors(reference, target);
        for (double value : {match.exposure, match.brightness, match.contrast, match.saturation, match.temperature})
            EXPECT_TRUE(std::isfinite(value));
    }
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
    EXPECT_NEAR(grey.meanLab[0], 53.6, 0.1);
    EXPECT_NEAR(grey.meanLab[1], 0, 0.01);
    EXPECT_NEAR(grey.meanLab[2], 0, 0.01);
    EXPECT_NEAR(grey.stdLab[0], 0, 1e-4);

    const ColorStats red = ColorMatchService::computeStats(flat(64, 36, QColor(255, 0, 0)));
    EXPECT_NEAR(red.meanR, 1, 1e-9);
    EXPECT_NEAR(red.meanB, 0, 1e-9);
    EXPECT_NEAR(red.meanLuma, 0.299, 1e-9);
    EXPECT_NEAR(red.meanSaturation, 1, 1e-9);
    // sRGB red: L* 53.2, a* 80.1, b* 67.2.
    EXPECT_NEAR(red.meanLab[0], 53.24, 0.05);
    EXPECT_NEAR(red.meanLab[1], 80.09, 0.05);
    EXPECT_NEAR(red.meanLab[2], 67.20, 0.05);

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
    // 20,000 pixels are sampled every fourth of every fourth row; of a picture black on the left
    // and white on the right, half the samples are black and half white.
    EXPECT_EQ(full.samples.size(), 50u * 25u);
    QImage halves = flat(200, 100, Qt::white);
    QPainter(&halves).fillRect(0, 0, 100, 100, Qt::black);
    const ColorStats sampled = ColorMatchService::computeStats(halves);
    EXPECT_NEAR(sampled.meanLab[0], 50, 0.01);
    EXPECT_NEAR(sampled.stdLab[0], 50, 0.01);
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

// A 320×180 PNG of an ffmpeg source, optionally through a filter that gives it a cast.
QString castPicture(const QString& source, const QString& cast) {
    const QByteArray key = (source + QLatin1Char('|') + cast).toUtf8();
    const QString name = QStringLiteral("cast-%1.png")
                             .arg(QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Md5).toHex()));
    return test::cachedFixture(name, [&](const QString& out) {
        const QString filters = (cast.isEmpty() ? QString() : cast + QLatin1Char(',')) + QStringLiteral("format=rgb24");
        QString log;
        const int code = test::runTool(QStringLiteral("ffmpeg"),
                                       {"-nostdin", "-v", "error", "-f", "lavfi", "-i", source, "-frames:v", "1",
                                        "-vf", filters, "-f", "image2", out},
                                       &log);
        if (code != 0) ADD_FAILURE() << log.toStdString();
        return code == 0;
    });
}

const char* const kSources[] = {
    "testsrc2=s=320x180:r=1",
    "mandelbrot=s=320x180:r=1:start_scale=0.5:end_scale=0.5",
    "testsrc2=s=320x180:r=1,gblur=sigma=12",
    "smptehdbars=s=320x180:r=1",
    "testsrc=s=320x180:r=1",
};

struct Cast {
    const char* name;
    const char* filter;
    // Made of what the five settings do (exposure, contrast, saturation, warmer or cooler light):
    // the match must come within a third of a just-noticeable difference of the plain transfer.
    bool expressible;
};
const Cast kCasts[] = {
    {"one stop darker", "exposure=exposure=-1", true},
    {"half the saturation", "eq=saturation=0.5", true},
    {"warm light", "colortemperature=temperature=3500", true},
    {"cool light", "colortemperature=temperature=10000", true},
    {"pale and warm", "eq=saturation=0.6,colortemperature=temperature=4000", true},
    {"pale and cool", "eq=saturation=0.6,colortemperature=temperature=9000", true},
    {"dark and warm", "exposure=exposure=-0.7,colortemperature=temperature=4500", true},
    {"flatter", "lutrgb=r=(val-128)*0.7+128:g=(val-128)*0.7+128:b=(val-128)*0.7+128", true},
    // Contrast of luma alone keeps each colour's distance from its grey: undone by contrast and
    // saturation together.
    {"luma flattened", "eq=contrast=0.6", true},
    {"luma flattened and lifted", "eq=contrast=0.7:brightness=0.1", true},
    {"luma punchier", "eq=contrast=1.4", true},
    {"more vivid", "eq=saturation=1.4", true},
    // Grades that bend colours by tone (shadows and midtones moved, highlights kept), which
    // white balance moves all together, and green or magenta, which no setting moves.
    {"warm grade", "colorbalance=rm=0.2:bm=-0.2:rh=0.1:bh=-0.1", false},
    {"cool grade", "colorbalance=rs=-0.1:bs=0.1:rm=-0.15:bm=0.15", false},
    {"slight green", "colorbalance=rs=-0.08:gs=0.08:bs=-0.08:rm=-0.08:gm=0.08:bm=-0.08", false},
    {"slight magenta", "colorbalance=rs=0.08:gs=-0.08:bs=0.08:rm=0.08:gm=-0.08:bm=0.08", false},
    {"green tint", "colorchannelmixer=rr=0.85:bb=0.85", false},
    {"magenta tint", "colorchannelmixer=gg=0.85", false},
};

// The mean a* of a picture.
double meanA(const QImage& image) {
    double sum = 0;
    const auto pixels = test::labPixels(image);
    for (const auto& p : pixels)
        sum += p[1];
    return pixels.empty() ? 0 : sum / double(pixels.size());
}

// Matches every cast copy of the table (those the five settings express, or the others) back
// to its original; returns how many green or magenta tint casts were told to be left.
int matchCastCopies(bool expressible) {
    int tintsTold = 0;
    for (const char* source : kSources) {
        const QString original = castPicture(QString::fromLatin1(source), {});
        EXPECT_FALSE(original.isEmpty());
        const auto reference = grab(original);
        EXPECT_TRUE(reference.ok());
        if (!reference) return tintsTold;
        const double referenceA = meanA(reference.value());
        for (const Cast& cast : kCasts) {
            if (cast.expressible != expressible) continue;
            SCOPED_TRACE(std::string(source) + ", " + cast.name);
            const QString copy = castPicture(QString::fromLatin1(source), QString::fromLatin1(cast.filter));
            EXPECT_FALSE(copy.isEmpty());
            const auto target = grab(copy);
            EXPECT_TRUE(target.ok());
            if (!target) continue;
            const auto outcome = ColorMatchService::match(ColorMatchService::computeStats(reference.value()),
                                                          ColorMatchService::computeStats(target.value()));
            const QImage matched = test::drawnWithEffects(target.value(), colorMatchEffects(outcome.settings));
            const double before = test::meanLabDifference(target.value(), reference.value());
            const double after = test::meanLabDifference(matched, reference.value());
            const double transfer =
                test::meanLabDifference(test::meanDeviationTransfer(target.value(), reference.value()), reference.value());
            EXPECT_LE(after, before + 0.01) << "plain transfer " << transfer;
            if (!outcome.isCloser) {
                EXPECT_EQ(outcome.settings, kUnchanged);
            }
            if (cast.expressible) {
                // A cast that the copy's own clipping has mostly undone (more vivid colours on an
                // already vivid picture) leaves nothing clear to gain, for the transfer too.
                if (transfer < 0.9 * before && before - transfer > 0.5) {
                    EXPECT_TRUE(outcome.isCloser);
                }
                EXPECT_LE(after, transfer + 0.3) << "cast " << before << ", plain transfer " << transfer;
            }
            // The tint told is the one the matched picture keeps, and one beyond the noticeable
            // is told on its side.
            const double keptA = meanA(matched) - referenceA;
            EXPECT_NEAR(outcome.tintLeft, keptA, 1.0);
            if (cast.expressible) {
                EXPECT_LT(std::abs(outcome.tintLeft), ColorMatchService::noticeableTint);
            }
            if (std::abs(keptA) > ColorMatchService::noticeableTint + 1) {
                EXPECT_GE(std::abs(outcome.tintLeft), ColorMatchService::noticeableTint);
            }
            if (std::abs(outcome.tintLeft) >= ColorMatchService::noticeableTint &&
                std::string(cast.name).find("tint") != std::string::npos)
                ++tintsTold;
        }
    }
    return tintsTold;
}

TEST(ColorMatchExpressibleCasts, ComeBackAsCloseAsAPlainTransferAndNeverFarther) {
    EXPECT_EQ(matchCastCopies(true), 0);
}

TEST(ColorMatchOtherCasts, NeverEndFartherAndATintLeftIsTold) {
    // The strong tints are left on the mandelbrot and the soft picture, and said so.
    EXPECT_GE(matchCastCopies(false), 3);
}

TEST(ColorMatchFrames, EachCastIsUndoneByItsOwnSetting) {
    // One stop darker is lifted by one stop alone; a paler copy gets its saturation back without
    // turning warmer or cooler; a warm copy is cooled and a cool one warmed; a copy of flattened
    // luma gets contrast and gives back saturation.
    const QString source = QString::fromLatin1(kSources[1]);
    const auto reference = grab(castPicture(source, {}));
    ASSERT_TRUE(reference.ok());
    const ColorStats referenceStats = ColorMatchService::computeStats(reference.value());
    auto matchOf = [&](const char* filter) {
        const auto target = grab(castPicture(source, QString::fromLatin1(filter)));
        EXPECT_TRUE(target.ok());
        return target ? ColorMatchService::matchColors(referenceStats, ColorMatchService::computeStats(target.value()))
                      : Match{};
    };
    {
        SCOPED_TRACE("one stop darker");
        expectMatch(matchOf(kCasts[0].filter), {1, 0, 1, 1, 6500}, {0.1, 0.02, 0.1, 0.1, 300});
    }
    {
        SCOPED_TRACE("half the saturation");
        expectMatch(matchOf(kCasts[1].filter), {0, 0, 1, 2, 6500}, {0.1, 0.02, 0.1, 0.25, 300});
    }
    // A neutral below 6500 cools the picture, one above warms it.
    EXPECT_LT(matchOf(kCasts[2].filter).temperature, 5500);
    EXPECT_GT(matchOf(kCasts[3].filter).temperature, 7000);
    // Luma flattened alone gets more contrast and, to keep each colour's distance from its grey,
    // less saturation.
    const Match lumaFlattened = matchOf("eq=contrast=0.6");
    EXPECT_GT(lumaFlattened.contrast, 1.25);
    EXPECT_LT(lumaFlattened.saturation, 0.75);
}

TEST(ColorMatchFrames, FlatColoursOfMoviesAreMatched) {
    // A flat frame has no spread to scale: its one colour is carried to the reference's, through
    // the same 4:2:0 H.264 as camera files and losslessly.
    const std::pair<const char*, const char*> cases[] = {
        {"808080", "808080"}, {"808080", "404040"}, {"a08050", "808080"}, {"5080a0", "808080"}};
    for (const char* codec : {"png", "libx264"}) {
        for (const auto& [referenceColour, targetColour] : cases) {
            SCOPED_TRACE(std::string(codec) + " " + referenceColour + " onto " + targetColour);
            const auto reference = grab(test::solidColorMovie(QString::fromLatin1(referenceColour), QString::fromLatin1(codec)));
            const auto target = grab(test::solidColorMovie(QString::fromLatin1(targetColour), QString::fromLatin1(codec)));
            ASSERT_TRUE(reference.ok());
            ASSERT_TRUE(target.ok());
            const Match match = ColorMatchService::matchColors(ColorMatchService::computeStats(reference.value()),
                                                               ColorMatchService::computeStats(target.value()));
            const QImage matched = test::drawnWithEffects(target.value(), colorMatchEffects(match));
            const double before = test::meanLabDifference(target.value(), reference.value());
            const double after = test::meanLabDifference(matched, reference.value());
            // Grey onto grey lands on the colour; a grey cannot be given all of a strong colour by
            // white balance alone, but comes well over half way.
            EXPECT_LT(after, std::max(1.0, before * 0.6)) << "from " << before;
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
