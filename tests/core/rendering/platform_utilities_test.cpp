// The picture, font and colour conversions, and still pictures from files.
#include "rendering/PlatformUtilities.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace cutova;

TEST(PlatformUtilities, PicturesAndBitmaps) {
    QImage hiDpi(1920, 1080, QImage::Format_ARGB32);
    hiDpi.fill(Qt::red);
    // At a ratio of 2 this bitmap's own device-independent size is 960 × 540, so the 1920 × 1080
    // expected below holds only if the conversion goes back to one unit per pixel.
    hiDpi.setDevicePixelRatio(2);
    const QImage picture = PlatformUtilities::image(hiDpi);
    EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(1920, 1080));
    const auto bitmap = PlatformUtilities::cgImage(hiDpi);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->size(), QSize(1920, 1080));
    EXPECT_EQ(bitmap->format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_FALSE(PlatformUtilities::cgImage(QImage()));
}

TEST(PlatformUtilities, ReadsPicturesAndRefusesOtherFiles) {
    QTemporaryDir dir;
    QImage png(3, 2, QImage::Format_RGB32);
    png.fill(Qt::green);
    ASSERT_TRUE(png.save(dir.filePath("a.png")));
    const auto read = PlatformUtilities::image(QUrl::fromLocalFile(dir.filePath("a.png")));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), QSize(3, 2));

    // The .png name on plain text makes the refusal depend on the content: going by the suffix
    // alone would let this file through.
    QFile text(dir.filePath("notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    EXPECT_FALSE(PlatformUtilities::image(QUrl::fromLocalFile(dir.filePath("notes.png"))));
    EXPECT_FALSE(PlatformUtilities::image(QUrl::fromLocalFile(dir.filePath("missing.jpg"))));
    EXPECT_FALSE(PlatformUtilities::image(QUrl::fromLocalFile(dir.path())));
    EXPECT_FALSE(PlatformUtilities::image(QUrl("https://example.com/a.png")));
}

TEST(PlatformUtilities, FontsAndColours) {
    const QStringList families = PlatformUtilities::sortedFontFamilies();
    EXPECT_FALSE(families.isEmpty());
    // Neighbours are compared by code point after composing accents (form C). Plain UTF-16 order
    // differs, since surrogate pairs sort below U+E000 to U+FFFF there. Equal neighbours pass.
    for (int i = 1; i < families.size(); ++i)
        EXPECT_LE(families[i - 1].normalized(QString::NormalizationForm_C).toStdU32String(),
                  families[i].normalized(QString::NormalizationForm_C).toStdU32String());
    const QFont f = PlatformUtilities::systemFont(13.5, QFont::Bold);
    EXPECT_DOUBLE_EQ(f.pointSizeF(), 13.5);
    EXPECT_EQ(f.weight(), QFont::Bold);

    const auto c = PlatformUtilities::color({1, 0.5, 0, 0.25});
    ASSERT_TRUE(c);
    // QColor stores 16 bits a channel, so 0.5 reads back as about 0.50001 and an exact comparison
    // would fail.
    EXPECT_NEAR(c->greenF(), 0.5, 1e-3);
    EXPECT_NEAR(c->alphaF(), 0.25, 1e-3);
    EXPECT_FALSE(PlatformUtilities::color({std::nan(""), 0, 0, 1}));
    // A component above 1 is refused, not clamped to 1.
    EXPECT_FALSE(PlatformUtilities::color({2, 0, 0, 1}));
}
