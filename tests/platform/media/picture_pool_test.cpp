// The decoder's picture memory: pictures decoded into the pool are bit for bit what FFmpeg's own
// allocator gives (the ffmpeg tool's raw output is the reference), outlive their decoder, and
// the pool keeps to its bound however long the decode.
#include "media/FramePool.h"
#include "media/detail/PixelBlock.h"
#include "media/detail/VideoDecoder.h"
#include "media/detail/YuvConversion.h"

#include "support/MediaFixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <malloc.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace cutova {
namespace {

using detail::DecodedPicture;
using detail::VideoDecoder;
using detail::YuvLayout;

struct Fixture {
    const char* name;
    QString size;   // as ffmpeg's lavfi takes it
    QString pixFmt; // encoded and compared in this layout
    YuvLayout layout;
    int bytesPerSample;
    int chromaShiftY; // 1: chroma halved down (4:2:0), 0: full height (4:2:2)
};

// One picture's planes, tightly packed, in `layout` at its own size.
QByteArray planesOf(const DecodedPicture& picture, const Fixture& f) {
    const int w = picture.size().width(), h = picture.size().height();
    const int cw = (w + 1) / 2, ch = f.chromaShiftY ? (h + 1) / 2 : h;
    const int b = f.bytesPerSample;
    QByteArray bytes(qsizetype(w) * h * b + 2 * qsizetype(cw) * ch * b, '\0');
    auto* base = reinterpret_cast<uint8_t*>(bytes.data());
    uint8_t* planes[4] = {base, base + qsizetype(w) * h * b,
                          base + qsizetype(w) * h * b + qsizetype(cw) * ch * b, nullptr};
    const int strides[4] = {w * b, cw * b, cw * b, 0};
    EXPECT_TRUE(picture.convertToYuv(f.layout, planes, strides));
    return bytes;
}

// The clip's frames as the ffmpeg tool decodes them (its default allocator), one after another.
QByteArray referenceOf(const QString& clip, const QString& pixFmt, const QString& out) {
    EXPECT_EQ(
        test::runTool("ffmpeg", {"-v", "error", "-y", "-i", clip, "-f", "rawvideo", "-pix_fmt", pixFmt, out}),
        0);
    QFile file(out);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Resident memory of this process, in bytes.
int64_t residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLongLong() * 1024;
    return -1;
}

// Pixel blocks of every size are aligned for vector loads (large ones on huge-page boundaries), and
// a freed frame's memory goes back to the system at once, even with the heap set, as the editor
// sets it, to keep what is freed: an editor idle after playing holds no frames it no longer has.
TEST(PixelBlock, AlignedAndGivenBackWhenFreed) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    struct Case {
        size_t bytes;
        uintptr_t alignment;
    };
    for (const Case& c : {Case{100, 64}, Case{256 << 10, 64}, Case{1 << 20, 64}, Case{3 << 20, 2 << 20},
                          Case{8 << 20, 2 << 20}}) {
        SCOPED_TRACE(c.bytes);
        uint8_t* block = detail::allocatePixelBlock(c.bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u);
        std::memset(block, 0x5a, c.bytes);
        EXPECT_EQ(block[c.bytes - 1], 0x5a);
        detail::freePixelBlock(block);
        // A zeroed block reads as zeros, however dirty the memory it reuses.
        uint8_t* zeroed = detail::allocateZeroedPixelBlock(c.bytes);
        ASSERT_NE(zeroed, nullptr);
        EXPECT_EQ(std::count(zeroed, zeroed + c.bytes, 0), std::ptrdiff_t(c.bytes));
        detail::freePixelBlock(zeroed);
    }
    std::vector<uint8_t*> frames;
    const int64_t before = residentBytes();
    for (int i = 0; i < 8; ++i) {
        frames.push_back(detail::allocatePixelBlock(size_t(8) << 20)); // a 1080p picture, BGRA
        ASSERT_NE(frames.back(), nullptr);
        std::memset(frames.back(), 1, size_t(8) << 20);
    }
    const int64_t held = residentBytes();
    for (uint8_t* f : frames)
        detail::freePixelBlock(f);
    const int64_t after = residentBytes();
    EXPECT_GT(held - before, int64_t(60) << 20);
    EXPECT_LT(after - before, int64_t(8) << 20) << "the frames' memory went back";
}

TEST(PicturePool, PicturesMatchFfmpegsAndOutliveTheDecoder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Fixture fixtures[] = {
        {"4:2:0 8-bit, indexed clip", {}, "yuv420p", YuvLayout::yuv420p, 1, 1},
        {"4:2:0 8-bit, 1918x1078", "1918x1078", "yuv420p", YuvLayout::yuv420p, 1, 1},
        {"4:2:2 10-bit", "322x182", "yuv422p10le", YuvLayout::yuv422p10, 2, 0},
    };
    int n = 0;
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        QString clip = test::indexedClip();
        if (!f.size.isEmpty()) {
            clip = dir.filePath(QStringLiteral("clip%1.mp4").arg(n++));
            ASSERT_EQ(test::runTool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                               "testsrc2=size=" + f.size + ":rate=30:duration=0.5",
                                               "-pix_fmt", f.pixFmt, "-c:v", "libx264", "-preset", "veryfast",
                                               "-bf", "3", "-g", "8", clip}),
                      0);
        }
        const QByteArray reference = referenceOf(clip, f.pixFmt, dir.filePath("reference.yuv"));
        ASSERT_FALSE(reference.isEmpty());

        // Three frame threads ask for pictures at once; every frame is kept until the end.
        auto opened = VideoDecoder::open(clip, 0, FramePool::create(), 3);
        ASSERT_TRUE(opened.ok()) << opened.error().message.toStdString();
        std::unique_ptr<VideoDecoder> decoder = std::move(opened.value());
        std::vector<std::shared_ptr<const DecodedPicture>> kept;
        qsizetype offset = 0;
        for (int frame = 0; offset < reference.size(); ++frame) {
            auto decoded = decoder->frameAt(MediaTime(frame, 30));
            ASSERT_TRUE(decoded.ok());
            const QByteArray planes = planesOf(*decoded.value().picture, f);
            ASSERT_EQ(planes, reference.mid(offset, planes.size())) << "frame " << frame;
            offset += planes.size();
            kept.push_back(decoded.value().picture);
        }
        EXPECT_GT(decoder->pictureStats().peakOut, 0) << "the pictures came from the pool";
        EXPECT_EQ(decoder->pictureStats().fallback, 0);

        // The decoder (and its codec) gone, the pictures still read as they did. The row reader
        // is this project's own code, so a build with AddressSanitizer checks its reads too.
        decoder.reset();
        offset = 0;
        std::vector<float> row;
        for (const auto& picture : kept) {
            const QByteArray planes = planesOf(*picture, f);
            ASSERT_EQ(planes, reference.mid(offset, planes.size()));
            offset += planes.size();
            if (!picture->readsFloatRows()) continue;
            const QSize size = picture->size();
            row.resize(size_t(size.width()) * 4);
            for (int y = 0; y < size.height(); ++y)
                picture->convertRowToFloat(y, 0, size.width(), row.data());
        }
    }
}

// A stream whose pictures change size midway: the pool lays out the new size, the pictures of
// the old one stay valid while held, and both decode as FFmpeg decodes them.
TEST(PicturePool, FollowsAPictureSizeChange) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Fixture f{"4:2:0 8-bit", {}, "yuv420p", YuvLayout::yuv420p, 1, 1};
    // Two parts joined into one stream, the second's parameter sets carried in its packets.
    QByteArray reference;
    QString list;
    for (const char* size : {"320x180", "160x90"}) {
        const QString part = dir.filePath(QStringLiteral("part%1.mp4").arg(QLatin1String(size)));
        ASSERT_EQ(test::runTool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                           QStringLiteral("testsrc2=size=%1:rate=25:duration=0.4").arg(size),
                                           "-pix_fmt", "yuv420p", "-c:v", "libx264", "-bf", "0", part}),
                  0);
        reference += referenceOf(part, f.pixFmt, dir.filePath("reference.yuv"));
        list += QStringLiteral("file '%1'\n").arg(part);
    }
    QFile listFile(dir.filePath("parts.txt"));
    ASSERT_TRUE(listFile.open(QIODevice::WriteOnly));
    listFile.write(list.toUtf8());
    listFile.close();
    const QString clip = dir.filePath("joined.mkv");
    ASSERT_EQ(test::runTool("ffmpeg", {"-v", "error", "-f", "concat", "-safe", "0", "-i", listFile.fileName(),
                                       "-c", "copy", "-bsf:v", "h264_mp4toannexb", clip}),
              0);

    auto opened = VideoDecoder::open(clip, 0, FramePool::create(), 2);
    ASSERT_TRUE(opened.ok()) << opened.error().message.toStdString();
    std::unique_ptr<VideoDecoder> decoder = std::move(opened.value());
    std::vector<std::shared_ptr<const DecodedPicture>> kept;
    qsizetype offset = 0;
    for (int frame = 0; frame < 20; ++frame) {
        auto decoded = decoder->frameAt(MediaTime(frame, 25));
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(decoded.value().picture->size(), frame < 10 ? QSize(320, 180) : QSize(160, 90));
        const QByteArray planes = planesOf(*decoded.value().picture, f);
        ASSERT_EQ(planes, reference.mid(offset, planes.size())) << "frame " << frame;
        offset += planes.size();
        kept.push_back(decoded.value().picture);
    }
    const auto stats = decoder->pictureStats();
    EXPECT_EQ(stats.fallback, 0);
    EXPECT_LT(stats.pictureBytes, 320 * 180) << "laid out for the second size";
    decoder.reset();
    offset = 0;
    for (const auto& picture : kept) {
        const QByteArray planes = planesOf(*picture, f);
        ASSERT_EQ(planes, reference.mid(offset, planes.size()));
        offset += planes.size();
    }
}

// Over a long decode the pool keeps to its bound: pictures made at the first request cover a
// user holding what it said it would (nothing made later, mid-run); a user holding far more is
// served with pictures beyond the pool, which still decode right, and the pool does not grow
// past its bound.
TEST(PicturePool, KeepsToItsBoundOverALongDecode) {
    struct Case {
        int threads;
        int held; // pictures the test holds besides the last
        bool withinPlan;
    } const cases[] = {{1, VideoDecoder::kPicturesHeldByDefault, true},
                       {3, VideoDecoder::kPicturesHeldByDefault, true},
                       {3, 60, false}};
    const QString clip = test::indexedClip();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.held << " held");
        auto decoder = VideoDecoder::open(clip, 0, FramePool::create(), c.threads);
        ASSERT_TRUE(decoder.ok());
        std::deque<std::shared_ptr<const DecodedPicture>> held;
        for (int pass = 0; pass < 3; ++pass) { // seeks back to the start twice
            for (int frame = 0; frame < 120; ++frame) {
                auto decoded = decoder.value()->frameAt(MediaTime(frame, 30));
                ASSERT_TRUE(decoded.ok());
                QImage rgba(decoded.value().picture->size(), QImage::Format_RGBA8888);
                decoded.value().picture->convertToRgba8(rgba);
                ASSERT_EQ(test::readFrameIndex(rgba), frame);
                held.push_back(decoded.value().picture);
                if (int(held.size()) > c.held + 1) held.pop_front();
                const auto stats = decoder.value()->pictureStats();
                ASSERT_LE(stats.pooled * stats.pictureBytes, stats.boundBytes);
            }
        }
        const auto stats = decoder.value()->pictureStats();
        EXPECT_GT(stats.planned, 0);
        if (c.withinPlan) {
            EXPECT_EQ(stats.grown, 0) << "peak " << stats.peakOut << " of " << stats.planned;
            EXPECT_EQ(stats.beyondBound, 0);
        } else {
            EXPECT_GT(stats.beyondBound, 0);
            EXPECT_EQ(stats.pooled * stats.pictureBytes, stats.boundBytes);
        }
    }
}

// A decoder holds the pictures its frame threads decode into, the reference picture and the one
// last asked for, and no more: each picture a frame thread lets go returns at once (not when that
// thread takes its next packet), and a request landing exactly on a frame does not decode the
// frame after it ahead of time. At 8K each picture more is 50 MB.
TEST(PicturePool, HoldsNoMorePicturesThanTheFrameThreadsNeed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // One reference frame and no reordering, as fast encoders write large pictures.
    const QString clip = dir.filePath("p-frames.mp4");
    ASSERT_EQ(test::runTool("ffmpeg", {"-v", "error", "-i", test::indexedClip(), "-t", "2", "-c:v", "libx264",
                                       "-preset", "ultrafast", "-crf", "18", "-bf", "0", "-refs", "1", clip}),
              0);
    struct Case {
        int threads;
        int most; // pictures out at once
    } const cases[] = {{1, 2}, {3, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads");
        auto decoder = VideoDecoder::open(clip, 0, FramePool::create(), c.threads);
        ASSERT_TRUE(decoder.ok());
        for (int frame = 0; frame < 60; ++frame) {
            auto decoded = decoder.value()->frameAt(MediaTime(frame, 30));
            ASSERT_TRUE(decoded.ok());
            QImage rgba(decoded.value().picture->size(), QImage::Format_RGBA8888);
            decoded.value().picture->convertToRgba8(rgba);
            ASSERT_EQ(test::readFrameIndex(rgba), frame);
        }
        const auto stats = decoder.value()->pictureStats();
        EXPECT_EQ(stats.fallback, 0);
        EXPECT_LE(stats.peakOut * stats.pictureBytes, c.most * stats.pictureBytes)
            << stats.peakOut << " pictures out at once";
    }
}

// A decoder of single pictures (thumbnails, filmstrips) fills nothing ahead: it holds only the
// pictures it has had out at once, where one filled ahead holds its whole plan from its first
// picture on (eight at 4K are 100 MB, and a filmstrip's decoder needs them no faster).
TEST(PicturePool, ADecoderOfSinglePicturesMakesOnlyThePicturesItUses) {
    for (const bool fill : {true, false}) {
        SCOPED_TRACE(fill ? "filled ahead" : "made as asked");
        auto decoder = VideoDecoder::open(test::indexedClip(), 0, FramePool::create(), 1, 0, fill);
        ASSERT_TRUE(decoder.ok());
        for (const int frame : {0, 45, 90, 30}) {
            auto decoded = decoder.value()->frameAt(MediaTime(frame, 30));
            ASSERT_TRUE(decoded.ok());
            QImage rgba(decoded.value().picture->size(), QImage::Format_RGBA8888);
            decoded.value().picture->convertToRgba8(rgba);
            ASSERT_EQ(test::readFrameIndex(rgba), frame);
        }
        const auto stats = decoder.value()->pictureStats();
        EXPECT_EQ(stats.fallback, 0);
        if (fill) {
            EXPECT_GT(stats.planned, 0);
        } else {
            EXPECT_EQ(stats.planned, 0);
            EXPECT_GT(stats.pooled, 0);
            EXPECT_LE(stats.pooled, stats.peakOut) << "pictures made that were never out";
        }
    }
}

// Pictures the pool does not lay out (palette ones here) are left to FFmpeg's allocator and
// decode as before.
TEST(PicturePool, LeavesOtherPicturesToFfmpeg) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString clip = dir.filePath("palette.mov");
    ASSERT_EQ(test::runTool("ffmpeg",
                            {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10:duration=0.3",
                             "-pix_fmt", "pal8", "-c:v", "png", clip}),
              0);
    const QByteArray reference = referenceOf(clip, "rgba", dir.filePath("reference.rgba"));
    auto decoder = VideoDecoder::open(clip, 0, FramePool::create(), 2);
    ASSERT_TRUE(decoder.ok()) << decoder.error().message.toStdString();
    const qsizetype frameBytes = 96 * 64 * 4;
    ASSERT_EQ(reference.size(), 3 * frameBytes);
    for (int frame = 0; frame < 3; ++frame) {
        auto decoded = decoder.value()->frameAt(MediaTime(frame, 10));
        ASSERT_TRUE(decoded.ok());
        QImage rgba(96, 64, QImage::Format_RGBA8888);
        decoded.value().picture->convertToRgba8(rgba);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rgba.constBits()), frameBytes),
                  reference.mid(frame * frameBytes, frameBytes));
    }
    const auto stats = decoder.value()->pictureStats();
    EXPECT_GT(stats.fallback, 0);
    EXPECT_EQ(stats.pooled, 0);
}

} // namespace
} // namespace cutova
