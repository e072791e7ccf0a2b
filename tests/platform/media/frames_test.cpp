#include "media/FrameConversion.h"
#include "media/FramePool.h"
#include "media/VideoComposition.h"
#include "media/detail/VideoDecoder.h"

#include "support/MediaFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace cutova {
namespace {

QImage pattern(int w, int h) {
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor((x * 37) % 256, (y * 53) % 256, (x * y) % 256));
    return image;
}

TEST(FrameConversion, FloatRoundTripIsExact) {
    const QImage source = pattern(37, 5); // odd width exercises the scalar tail
    const QImage f = toFloatFrame(source);
    ASSERT_EQ(f.format(), kFloatFrameFormat);
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(f.constScanLine(1))[4 * 3 + 1],
                    float((1 * 53) % 256) / 255.0f);
    const QImage back = toRgba8(f).convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            ASSERT_EQ(back.pixel(x, y), source.pixel(x, y)) << x << "," << y;
}

TEST(FrameConversion, QuarterTurnsAndMirrorsMovePixelsExactly) {
    const QImage source = pattern(6, 4);
    struct Case {
        QTransform transform;
        QSize size;
        QPoint from, to; // a source pixel and where it lands
    };
    const Case cases[] = {
        {QTransform(0, 1, -1, 0, 4, 0), {4, 6}, {0, 0}, {3, 0}},  // quarter turn clockwise (phone upright)
        {QTransform(0, -1, 1, 0, 0, 6), {4, 6}, {0, 0}, {0, 5}},  // counter-clockwise
        {QTransform(-1, 0, 0, -1, 6, 4), {6, 4}, {0, 0}, {5, 3}}, // half turn
        {QTransform(-1, 0, 0, 1, 6, 0), {6, 4}, {1, 2}, {4, 2}},  // mirrored
    };
    for (const auto& c : cases) {
        const QImage out = applyDisplayTransform(source, c.transform);
        ASSERT_EQ(out.size(), c.size);
        EXPECT_EQ(out.pixel(c.to), source.pixel(c.from));
        EXPECT_EQ(displaySize(QSizeF(source.size()), c.transform), QSizeF(c.size));
    }
    EXPECT_EQ(applyDisplayTransform(source, QTransform()).constBits(), source.constBits())
        << "identity copies nothing";
}

TEST(FramePool, FramesReturnAndAreReused) {
    auto pool = FramePool::create(2);
    for (int i = 0; i < 50; ++i) {
        QImage a = pool->acquire(QSize(64, 32), kFloatFrameFormat);
        QImage copy = a; // a shared copy keeps the block out
        a = QImage();
        ASSERT_FALSE(copy.isNull());
        copy.fill(Qt::red); // writable without a deep copy
    }
    EXPECT_EQ(pool->blocksMade(), 1u);
    EXPECT_EQ(pool->idleCount(), 1u);
    // A frame outliving its pool keeps its memory valid.
    QImage survivor = pool->acquire(QSize(8, 8), QImage::Format_RGBA8888);
    pool.reset();
    survivor.fill(Qt::blue);
    EXPECT_EQ(survivor.pixelColor(3, 3), QColor(Qt::blue));
    EXPECT_TRUE(FramePool::create()->acquire(QSize(0, 10), kFloatFrameFormat).isNull());

    // Idle memory is bounded by bytes as well as by count: with room for one 64×32 float frame,
    // a second one returned is freed, and a larger one is never kept.
    auto small = FramePool::create(8, 64 * 32 * 16);
    {
        QImage a = small->acquire(QSize(64, 32), kFloatFrameFormat);
        QImage b = small->acquire(QSize(64, 32), kFloatFrameFormat);
        QImage big = small->acquire(QSize(128, 32), kFloatFrameFormat);
    }
    EXPECT_EQ(small->idleCount(), 1u);
}

TEST(VideoComposition, ValidationAndLookup) {
    const auto instruction = [](MediaTime start, MediaTime duration) {
        auto i = std::make_shared<VideoCompositionInstruction>();
        i->timeRange = {start, duration};
        return i;
    };
    VideoComposition vc;
    // A last instruction whose duration is not at timescale 600 still fits exactly.
    vc.instructions = {instruction(MediaTime(0, 600), MediaTime(600, 600)),
                       instruction(MediaTime(1, 1), MediaTime(1001, 30000))};
    EXPECT_TRUE(vc.validate(MediaTime(31001, 30000)).ok());
    EXPECT_FALSE(vc.validate(MediaTime(2, 1)).ok()) << "ends too early";
    EXPECT_EQ(vc.instructionAt(MediaTime(1, 1)), &vc.instructions[1]);
    EXPECT_EQ(vc.instructionAt(MediaTime(31001, 30000)), nullptr);
    vc.instructions[1] = instruction(MediaTime(601, 600), MediaTime(600, 600));
    EXPECT_FALSE(vc.validate(MediaTime(1, 1)).ok()) << "gap";
    vc.instructions[0] = instruction(MediaTime(-60, 600), MediaTime(661, 600));
    EXPECT_TRUE(vc.validate(MediaTime(1, 1)).ok()) << "a start before zero is accepted";
    vc.frameDuration = MediaTime::zero();
    EXPECT_FALSE(vc.validate(MediaTime(1, 1)).ok());
}

} // namespace
} // namespace cutova

namespace cutova {
namespace {

// Decoded pictures become float in one pass for the common layouts; the result matches the
// 8-bit route through swscale to within its rounding, for an SD (BT.601), an HD (BT.709), an
// odd-sized and a full-range picture, and the pass-through copy into encoder planes is exact.
TEST(DecodedPicture, ConvertsToFloatLikeTheEightBitRoute) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QString size;
        QStringList extra;
        bool copiesAsIs; // 8-bit 4:2:0, limited range, BT.709 (or untagged HD)
    };
    const Case cases[] = {
        {"SD, BT.601", "320x180", {}, false},
        {"HD, untagged", "1280x720", {}, true},
        {"odd size", "321x181", {"-pix_fmt", "yuv420p"}, false},
        {"full range", "320x180", {"-pix_fmt", "yuvj420p"}, false},
        {"4:2:2", "320x180", {"-pix_fmt", "yuv422p"}, false},
    };
    auto pool = FramePool::create();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("clip%1.mkv").arg(n++));
        QStringList args{"-v",    "error", "-f",
                         "lavfi", "-i",    "testsrc2=size=" + c.size + ":rate=10:duration=0.2"};
        args += c.extra.isEmpty() ? QStringList{"-pix_fmt", "yuv420p"} : c.extra;
        args += QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-crf", "0", path};
        ASSERT_EQ(test::runTool("ffmpeg", args), 0);
        auto decoder = detail::VideoDecoder::open(path, 0, pool, 1);
        ASSERT_TRUE(decoder.ok()) << decoder.error().message.toStdString();
        auto frame = decoder.value()->frameAt(MediaTime::zero());
        ASSERT_TRUE(frame.ok());
        const auto& picture = *frame.value().picture;
        const QImage direct = picture.toFloat(*pool);
        const QImage viaRgba8 = toFloatFrame(picture.toRgba8(*pool));
        ASSERT_EQ(direct.size(), viaRgba8.size());
        float worst = 0;
        for (int y = 0; y < direct.height(); ++y) {
            const auto* a = reinterpret_cast<const float*>(direct.constScanLine(y));
            const auto* b = reinterpret_cast<const float*>(viaRgba8.constScanLine(y));
            for (int i = 0; i < direct.width() * 4; ++i)
                worst = std::max(worst, std::abs(a[i] - b[i]));
        }
        EXPECT_LE(worst * 255.0f, 3.0f); // swscale rounds to 8 bits and approximates its tables

        std::vector<uint8_t> y(size_t(direct.width() * direct.height())), u(y.size()), v(y.size());
        uint8_t* planes[4] = {y.data(), u.data(), v.data(), nullptr};
        const int strides[4] = {direct.width(), (direct.width() + 1) / 2, (direct.width() + 1) / 2, 0};
        EXPECT_EQ(picture.copyToYuv(detail::YuvLayout::yuv420p, direct.size(), planes, strides),
                  c.copiesAsIs);
        EXPECT_FALSE(picture.copyToYuv(detail::YuvLayout::yuv422p10, direct.size(), planes, strides));
    }
}

} // namespace
} // namespace cutova
