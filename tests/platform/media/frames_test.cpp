#include "media/FrameConversion.h"
#include "media/FramePool.h"
#include "media/VideoComposition.h"
#include "media/detail/VideoDecoder.h"
#include "media/detail/YuvConversion.h"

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

// A program gone idle lets go of the memory its pools keep for reuse: the idle blocks of every
// pool go, and the frames out in use stay good and come back to their pool as usual.
TEST(FramePool, TheIdleBlocksOfEveryPoolAreLetGoWhenAsked) {
    auto floats = FramePool::create(4);
    auto bytes = FramePool::create(4);
    QImage held = floats->acquire(QSize(64, 32), kFloatFrameFormat);
    held.fill(Qt::red);
    {
        QImage a = floats->acquire(QSize(64, 32), kFloatFrameFormat);
        QImage b = bytes->acquire(QSize(16, 16), QImage::Format_RGBA8888);
    }
    ASSERT_EQ(floats->idleCount(), 1u);
    ASSERT_EQ(bytes->idleCount(), 1u);
    EXPECT_GE(FramePool::idleBytesEverywhere(), size_t(64 * 32 * 16 + 16 * 16 * 4));

    FramePool::releaseIdleEverywhere();
    EXPECT_EQ(floats->idleCount(), 0u);
    EXPECT_EQ(bytes->idleCount(), 0u);
    EXPECT_EQ(held.pixelColor(5, 5), QColor(Qt::red));
    held = QImage();
    EXPECT_EQ(floats->idleCount(), 1u);
    const size_t made = floats->blocksMade();
    floats->releaseIdle();
    EXPECT_FALSE(floats->acquire(QSize(64, 32), kFloatFrameFormat).isNull());
    EXPECT_EQ(floats->blocksMade(), made + 1) << "a frame after the release has a new block";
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
// odd-sized and a full-range picture. A picture bound for an encoder stays in YUV when it has
// the encoder's matrix and size: as it is when it also has its layout and range, else through
// swscale; either way its planes match the float route's to within rounding.
TEST(DecodedPicture, ConvertsToFloatAndToEncoderPlanes) {
    QTemporaryDir dir;
    using Route = detail::DecodedPicture::YuvRoute;
    // Pictures coded with the BT.709 matrix (so their colours stay inside RGB's range, and the float
    // route's clamping changes nothing) and tagged so.
    const QStringList bt709{"-vf",
                            "scale=out_color_matrix=bt709",
                            "-colorspace",
                            "bt709",
                            "-color_primaries",
                            "bt709",
                            "-color_trc",
                            "bt709"};
    const QStringList fullBt709{"-vf",
                                "scale=out_color_matrix=bt709:out_range=full",
                                "-colorspace",
                                "bt709",
                                "-color_primaries",
                                "bt709",
                                "-color_trc",
                                "bt709"};
    struct Case {
        const char* name;
        QString size;
        QStringList extra;
        Route route; // to 8-bit 4:2:0 at the picture's own size
    };
    const Case cases[] = {
        {"SD, BT.601", "320x180", {"-pix_fmt", "yuv420p"}, Route::none},
        {"HD, untagged",
         "1280x720",
         {"-pix_fmt", "yuv420p", "-vf", "scale=out_color_matrix=bt709"},
         Route::asIs},
        {"SD, tagged BT.709", "320x180", QStringList{"-pix_fmt", "yuv420p"} + bt709, Route::asIs},
        {"odd size", "321x181", {"-pix_fmt", "yuv420p"}, Route::none},
        {"full range", "320x180", {"-pix_fmt", "yuvj420p"}, Route::none},
        {"full range BT.709", "320x180", QStringList{"-pix_fmt", "yuvj420p"} + fullBt709, Route::convert},
        {"4:2:2", "320x180", {"-pix_fmt", "yuv422p"}, Route::none},
        {"4:2:2 BT.709", "320x180", QStringList{"-pix_fmt", "yuv422p"} + bt709, Route::convert},
    };
    auto pool = FramePool::create();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("clip%1.mkv").arg(n++));
        QStringList args{"-v",    "error", "-f",
                         "lavfi", "-i",    "testsrc2=size=" + c.size + ":rate=10:duration=0.2"};
        args += c.extra;
        args += QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-crf", "0", path};
        ASSERT_EQ(test::runTool("ffmpeg", args), 0);
        auto decoder = detail::VideoDecoder::open(path, 0, pool, 1);
        ASSERT_TRUE(decoder.ok()) << decoder.error().message.toStdString();
        auto frame = decoder.value()->frameAt(MediaTime::zero());
        ASSERT_TRUE(frame.ok());
        const auto& picture = *frame.value().picture;
        EXPECT_TRUE(picture.isOpaque());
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

        using detail::YuvLayout;
        EXPECT_EQ(picture.yuvRoute(YuvLayout::yuv420p, direct.size()), c.route);
        EXPECT_EQ(picture.yuvRoute(YuvLayout::yuv420p, direct.size() + QSize(2, 0)), Route::none);
        EXPECT_EQ(picture.yuvRoute(YuvLayout::yuv422p10, direct.size()),
                  c.route == Route::none ? Route::none : Route::convert);
        if (c.route == Route::none) continue;

        // What the float route would give the encoder, against what this route gives it.
        const int w = direct.width(), h = direct.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
        const auto planesOf = [&](std::vector<uint8_t>& memory, uint8_t* planes[4], int strides[4]) {
            memory.assign(size_t(w * h + 2 * cw * ch), 0);
            planes[0] = memory.data();
            planes[1] = planes[0] + w * h;
            planes[2] = planes[1] + cw * ch;
            planes[3] = nullptr;
            strides[0] = w;
            strides[1] = strides[2] = cw;
            strides[3] = 0;
        };
        std::vector<uint8_t> expected, got;
        uint8_t *e[4], *g[4];
        int es[4], gs[4];
        planesOf(expected, e, es);
        planesOf(got, g, gs);
        detail::convertFloatToYuv(direct, YuvLayout::yuv420p, e, es);
        // As it is, the planes are the picture's own; swscale copies them then.
        ASSERT_TRUE(picture.convertToYuv(YuvLayout::yuv420p, g, gs));
        // Alike but for rounding, and for the few samples at colour edges where a 2×2 block's
        // pixels reach outside RGB's range and the float route clamps them.
        size_t far = 0;
        double sum = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const int d = std::abs(int(got[i]) - int(expected[i]));
            sum += d;
            far += d > 3;
        }
        EXPECT_LE(sum / double(got.size()), 1.0);
        EXPECT_LE(double(far) / double(got.size()), 0.03); // 4:2:2 halves chroma with another filter
    }
}

} // namespace
} // namespace cutova
