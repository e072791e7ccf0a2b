#include "media/FrameConversion.h"
#include "media/FramePool.h"
#include "media/VideoComposition.h"

#include <gtest/gtest.h>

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
