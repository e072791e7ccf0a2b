// Still pictures from files: Qt's formats with their stored orientation, HEIC through libheif,
// and refusals of what is not a readable local picture.
#include "image/ImageFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libheif/heif.h>

using namespace cutova;

namespace {

// Encodes a w × h picture, red on its left half and blue on its right, as HEIC; false when
// this libheif cannot encode HEVC.
bool writeHeic(const QString& path, int w, int h) {
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) return false;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    bool ok =
        heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code ==
            heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, w, h, 8).code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        uint8_t* p = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* px = p + y * stride + 3 * x;
                px[0] = x < w / 2 ? 255 : 0;
                px[1] = 0;
                px[2] = x < w / 2 ? 0 : 255;
            }
        heif_encoder_set_lossy_quality(encoder, 95);
        ok = heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
             heif_context_write_to_file(ctx, path.toUtf8().constData()).code == heif_error_Ok;
    }
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(ctx);
    return ok;
}

} // namespace

TEST(ImageFile, ReadsHeic) {
    QTemporaryDir dir;
    const QString path = dir.filePath("still.heic");
    if (!writeHeic(path, 64, 48)) GTEST_SKIP() << "this libheif cannot encode HEVC";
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
