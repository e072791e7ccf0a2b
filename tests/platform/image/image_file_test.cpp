// Still pictures from files: Qt's formats with their stored orientation, HEIC through libheif,
// and refusals of what is not a readable local picture.
#include "image/ImageFile.h"

#include "support/MediaFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cutova;

TEST(ImageFile, ReadsHeic) {
    QTemporaryDir dir;
    if (!test::canMakeHeic()) GTEST_SKIP() << "this libheif cannot encode HEVC";
    const QString path = test::heicStill();
    const QImage read = readImageFile(path);
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.size(), QSize(64, 48));
    EXPECT_EQ(read.format(), QImage::Format_RGBA8888_Premultiplied);
    const QColor left = read.pixelColor(8, 24), right = read.pixelColor(56, 24);
    EXPECT_GT(left.red(), 200);
    EXPECT_LT(left.blue(), 60);
    EXPECT_GT(right.blue(), 200);
    EXPECT_LT(right.red(), 60);
    // The same bytes under another name are still HEIC: the file's brand decides.
    ASSERT_TRUE(QFile::copy(path, dir.filePath("renamed.jpg")));
    EXPECT_EQ(readImageFile(dir.filePath("renamed.jpg")).size(), QSize(64, 48));
}

TEST(ImageFile, ReadsQtFormatsAndRefusesTheRest) {
    QTemporaryDir dir;
    QImage png(5, 3, QImage::Format_ARGB32);
    png.fill(QColor(10, 20, 30, 128));
    ASSERT_TRUE(png.save(dir.filePath("a.png")));
    const QImage read = readImageFile(dir.filePath("a.png"));
    EXPECT_EQ(read.size(), QSize(5, 3));
    EXPECT_EQ(read.format(), QImage::Format_RGBA8888_Premultiplied);

    QFile junk(dir.filePath("b.heic"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray("\0\0\0\x18"
                          "ftypheic",
                          12) +
               QByteArray(64, 'x'));
    junk.close();
    EXPECT_TRUE(readImageFile(dir.filePath("b.heic")).isNull());
    EXPECT_TRUE(readImageFile(dir.filePath("missing.png")).isNull());
    EXPECT_TRUE(readImageFile(dir.path()).isNull());
}
