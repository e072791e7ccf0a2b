// Pictures of every shape through every way a decoded picture becomes pixels: sizes from 1×1 to
// 4097×2161, odd ones and widths that are not multiples of 16 (a 1080×1920 phone clip, a square
// 1080×1080 one), in 4:2:0 (limited and full range), 4:2:2, 4:4:4, RGB and with alpha. Each
// picture shows four flat quadrants, so a row read or written with the wrong length shows as a
// wrong colour in a corner.
//
// FFmpeg's converters are assembly that AddressSanitizer does not see, and they write past the
// end of a row of a tightly packed picture. So the conversions that write into a caller's picture
// are given one whose last row ends where an inaccessible page begins: a byte too far stops the
// test at once.

#include "image/ImageFile.h"
#include "support/RunQueueWait.h"
#include "media/AssetReader.h"
#include "media/Composition.h"
#include "media/ExportSession.h"
#include "media/FFmpegPlayer.h"
#include "media/FrameConversion.h"
#include "media/FramePool.h"
#include "media/ImageGenerator.h"
#include "media/VideoComposition.h"
#include "media/detail/VideoDecoder.h"

#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace cutova::picture_sizes {
namespace {

// Memory whose last byte is followed by an inaccessible page.
class GuardedMemory {
  public:
    explicit GuardedMemory(size_t bytes) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        mapped_ = (bytes + page - 1) / page * page + page;
        void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            base_ = nullptr;
            return;
        }
        base_ = static_cast<uint8_t*>(base);
        mprotect(base_ + mapped_ - page, page, PROT_NONE);
        data_ = base_ + mapped_ - page - bytes;
    }
    ~GuardedMemory() {
        if (base_) munmap(base_, mapped_);
    }
    GuardedMemory(const GuardedMemory&) = delete;
    GuardedMemory& operator=(const GuardedMemory&) = delete;
    uint8_t* data() const { return data_; }

  private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t mapped_ = 0;
};

// A picture over guarded memory with rows packed end to end (as a plain QImage's of 4-byte
// pixels are).
struct GuardedImage {
    GuardedImage(QSize size, QImage::Format format)
        : memory(size_t(size.width()) * size_t(QImage::toPixelFormat(format).bitsPerPixel() / 8) *
                 size_t(size.height())),
          image(memory.data(), size.width(), size.height(),
                qsizetype(size.width()) * (QImage::toPixelFormat(format).bitsPerPixel() / 8), format) {}
    GuardedMemory memory;
    QImage image;
};

// Whether a `shown` picture of a quadrant clip shows the quadrants in its corners. In pictures
// with a side below 16 pixels the chroma filters of the clip's making reach into the corners, so
// those are only sized (a byte out of place stops at the guard page).
void expectQuadrants(const QImage& shown, const std::string& where) {
    SCOPED_TRACE(where);
    ASSERT_FALSE(shown.isNull());
    if (shown.width() < 16 || shown.height() < 16) return;
    const QImage image = shown.format() == kFloatFrameFormat ? toRgba8(shown) : shown;
    // Two pixels in from the right and bottom edges: the last column and row of an odd side have
    // chroma of their own, which the clips' making blends with black, and scaling brings that in.
    const int r = image.width() - 3, b = image.height() - 3;
    EXPECT_EQ(test::quadrantColour(image.pixelColor(0, 0)), "red");
    EXPECT_EQ(test::quadrantColour(image.pixelColor(r, 0)), "blue");
    EXPECT_EQ(test::quadrantColour(image.pixelColor(0, b)), "green");
    EXPECT_EQ(test::quadrantColour(image.pixelColor(r, b)), "white");
}

struct Case {
    int width, height;
    const char* pixelFormat;
    QString label() const {
        return QStringLiteral("%1x%2 %3").arg(width).arg(height).arg(QLatin1String(pixelFormat));
    }
    QSize size() const { return {width, height}; }
    QString clip() const { return test::quadrantClip(width, height, QLatin1String(pixelFormat)); }
};

// Every size in the camera's own 4:2:0, then the other layouts at sizes that are odd, tiny or
// not a multiple of 16 wide.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (QSize s : {QSize(1, 1), QSize(2, 2), QSize(3, 5), QSize(17, 9), QSize(33, 7), QSize(49, 33), QSize(641, 359),
                    QSize(1000, 562), QSize(1001, 563), QSize(1080, 1920), QSize(1080, 1080), QSize(1366, 768)})
        all.push_back({s.width(), s.height(), "yuv420p"});
    for (const char* format : {"yuvj420p", "yuv422p", "yuv444p", "rgb24", "rgba", "yuva420p"})
        for (QSize s : {QSize(1, 1), QSize(3, 5), QSize(49, 33), QSize(1001, 563)})
            all.push_back({s.width(), s.height(), format});
    return all;
}

const Case kLargest{4097, 2161, "yuv420p"};

AssetTrack videoTrack(const QString& path) {
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(TrackMediaType::video);
    EXPECT_TRUE(tracks.ok() && !tracks.value().empty());
    return tracks.ok() && !tracks.value().empty() ? tracks.value().front() : AssetTrack{};
}

// The decoded picture itself, into RGBA8 and float pictures of every origin: the caller's
// (packed rows against a guard page), the frame pool's and its own, a row at a time, and scaled
// to half its size in YUV first.
void convertDecodedPicture(const Case& c) {
    SCOPED_TRACE(c.label().toStdString());
    const QString clip = c.clip();
    ASSERT_FALSE(clip.isEmpty());
    auto pool = FramePool::create();
    auto decoder = detail::VideoDecoder::open(clip, 0, pool, 1);
    ASSERT_TRUE(decoder.ok()) << decoder.error().message.toStdString();
    for (int frame : {0, 2}) {
        auto decoded = decoder.value()->frameAt(MediaTime(frame, 10));
        ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
        const detail::DecodedPicture& picture = *decoded.value().picture;
        ASSERT_EQ(picture.size(), c.size());

        GuardedImage rgba8(c.size(), QImage::Format_RGBA8888);
        picture.convertToRgba8(rgba8.image);
        expectQuadrants(rgba8.image, "into a packed RGBA picture");
        expectQuadrants(picture.toRgba8(*pool), "into a pooled RGBA picture");
        expectQuadrants(picture.toFloat(*pool), "into a pooled float picture");
        GuardedImage floats(c.size(), kFloatFrameFormat);
        picture.convertToFloat(floats.image);
        expectQuadrants(floats.image, "into a packed float picture");

        if (picture.readsFloatRows()) {
            GuardedMemory row(size_t(c.width) * 4 * sizeof(float));
            auto* out = reinterpret_cast<float*>(row.data());
            picture.convertRowToFloat(c.height - 1, 0, c.width, out);
            if (c.width >= 16 && c.height >= 16) {
                EXPECT_GT(out[1], 0.8f) << "the last row starts green";
                EXPECT_GT(out[4 * (c.width - 3) + 2], 0.8f) << "and ends white";
            }
            picture.convertRowToFloat(c.height - 1, c.width - 1, 1, out);
        }
        const QSize half(std::max(1, c.width / 2), std::max(1, c.height / 2));
        if (auto smaller = picture.scaled(half)) {
            ASSERT_EQ(smaller->size(), half);
            expectQuadrants(smaller->toFloat(*pool), "scaled in YUV");
            GuardedImage small(half, QImage::Format_RGBA8888);
            smaller->convertToRgba8(small.image);
            expectQuadrants(small.image, "scaled in YUV, into a packed RGBA picture");
        }
    }
}

// Thumbnails and filmstrip frames: the image generator's pictures, fitted in a filmstrip frame's
// box and at full size.
void generateThumbnails(const Case& c) {
    SCOPED_TRACE(c.label().toStdString());
    const QString clip = c.clip();
    ASSERT_FALSE(clip.isEmpty());
    auto asset = Asset::open(QUrl::fromLocalFile(clip));
    for (QSizeF box : {QSizeF(160, 90), QSizeF()}) {
        ImageGenerator generator(asset);
        generator.appliesPreferredTrackTransform = true;
        generator.maximumSize = box;
        generator.decoderThreads = 1;
        for (int frame : {0, 2}) {
            auto image = generator.copyImage(MediaTime(frame, 10));
            ASSERT_TRUE(image.ok()) << image.error().message.toStdString();
            const QSize expected = box.isEmpty() || (c.width <= box.width() && c.height <= box.height())
                                       ? c.size()
                                       : c.size().scaled(box.toSize(), Qt::KeepAspectRatio);
            EXPECT_LE(std::abs(image.value().image.width() - expected.width()), 1);
            EXPECT_LE(std::abs(image.value().image.height() - expected.height()), 1);
            expectQuadrants(image.value().image, "thumbnail");
        }
    }
}

// The analysis frames an asset reader gives, whole and fitted within a smaller box.
void readFrames(const Case& c) {
    SCOPED_TRACE(c.label().toStdString());
    const AssetTrack track = videoTrack(c.clip());
    for (QSize fit : {QSize(), QSize(160, 90)}) {
        auto reader = AssetReader::forVideo(track, fit);
        ASSERT_TRUE(reader->startReading());
        int frames = 0;
        while (auto buffer = reader->copyNextSampleBuffer()) {
            ++frames;
            if (fit.isEmpty()) {
                EXPECT_EQ(buffer->image.size(), c.size());
            }
            expectQuadrants(buffer->image, "analysis frame");
        }
        EXPECT_EQ(frames, 3);
    }
}

// Runs the scheduler's due work and the event loop until `done` holds; false after 60 s.
template <class F> bool waitFor(Scheduler& scheduler, F done) {
    const cutova::test::MachineDeadline deadline(60);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        scheduler.runDue();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The preview's frames: the player shows each of the clip's frames as it seeks to it.
void showInPlayer(const Case& c) {
    SCOPED_TRACE(c.label().toStdString());
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    FFmpegPlayerOptions options;
    options.scheduler = &scheduler;
    options.bytesAhead = size_t(256) << 20;
    options.renderThreads = 2;
    options.decoderThreads = 1;
    FFmpegPlayer player(nullptr, options);
    QImage shown;
    player.setVideoFrameSink([&](const QImage& frame, const MediaTime&) { shown = frame; });
    auto item = std::make_shared<PlayerItem>(Asset::open(QUrl::fromLocalFile(c.clip())));
    player.replaceCurrentItem(item);
    ASSERT_TRUE(waitFor(scheduler, [&] { return item->status() != PlayerItem::Status::unknown; }));
    ASSERT_EQ(item->status(), PlayerItem::Status::readyToPlay);
    for (int frame : {0, 2, 1}) {
        std::optional<bool> finished;
        shown = QImage();
        player.seek(MediaTime(frame, 10), MediaTime::zero(), MediaTime::zero(), [&](bool f) { finished = f; });
        ASSERT_TRUE(waitFor(scheduler, [&] { return finished.has_value() && !shown.isNull(); }));
        EXPECT_EQ(shown.size(), c.size());
        expectQuadrants(shown, "preview frame");
    }
}

// Draws the one required track scaled into the render size.
class ScalingCompositor : public VideoCompositor {
  public:
    void startRequest(VideoCompositionRequest& request) override {
        QImage out = request.newFrame();
        out.fill(Qt::black);
        const QImage source = request.sourceFrame(request.instruction().requiredSourceTrackIDs->front());
        if (!source.isNull()) {
            QPainter painter(&out);
            painter.drawImage(QRect(QPoint(0, 0), out.size()), source);
        }
        request.finish(out);
    }
};

// Exports the clip at its own size (H.264 when even, ProRes when odd, which takes any size) and,
// when asked, drawn into a 320×180 frame, and reads the first frame of each file back.
void exportClip(const Case& c, const QString& folder, bool alsoOnCanvas) {
    SCOPED_TRACE(c.label().toStdString());
    const AssetTrack track = videoTrack(c.clip());
    for (bool canvas : {false, true}) {
        if (canvas && !alsoOnCanvas) break;
        auto composition = std::make_shared<Composition>();
        CompositionTrack* v = composition->addTrack(TrackMediaType::video);
        ASSERT_TRUE(v->insertTimeRange({MediaTime::zero(), MediaTime(3, 10)}, track, MediaTime::zero()).ok());
        std::shared_ptr<VideoComposition> video;
        QSize outSize = c.size();
        if (canvas) {
            outSize = QSize(320, 180);
            video = std::make_shared<VideoComposition>();
            video->customCompositor = [] { return std::make_shared<ScalingCompositor>(); };
            video->renderSize = QSizeF(outSize);
            video->frameDuration = MediaTime(1, 10);
            auto instruction = std::make_shared<VideoCompositionInstruction>();
            instruction->timeRange = {MediaTime::zero(), composition->duration()};
            instruction->requiredSourceTrackIDs = std::vector<int32_t>{v->trackID()};
            video->instructions = {instruction};
        }
        const bool even = outSize.width() % 2 == 0 && outSize.height() % 2 == 0;
        const QString path = QStringLiteral("%1/%2x%3-%4-%5.%6")
                                 .arg(folder)
                                 .arg(c.width)
                                 .arg(c.height)
                                 .arg(QLatin1String(c.pixelFormat))
                                 .arg(canvas)
                                 .arg(even ? "mp4" : "mov");
        auto session =
            ExportSession::create(composition, even ? ExportPresetName::h264Low : ExportPresetName::appleProRes422LPCM);
        ASSERT_TRUE(session);
        session->setOutputURL(QUrl::fromLocalFile(path));
        session->setOutputFileType(even ? MediaFileType::mpeg4 : MediaFileType::quickTimeMovie);
        if (video) session->setVideoComposition(video);
        std::promise<void> done;
        session->exportAsynchronously([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
        ASSERT_EQ(session->status(), ExportSession::Status::completed)
            << session->error().value_or(PlatformError{}).localizedDescription.toStdString();
        auto reader = AssetReader::forVideo(videoTrack(path));
        ASSERT_TRUE(reader->startReading());
        auto first = reader->copyNextSampleBuffer();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->image.size(), outSize);
        if (!canvas) expectQuadrants(first->image, "exported frame");
    }
}

// Still pictures of the same shapes, read whole and fitted within a thumbnail's box.
void readStill(const Case& c) {
    SCOPED_TRACE(c.label().toStdString());
    for (const char* extension : {"png", "jpg"}) {
        const QString still = test::quadrantStill(c.width, c.height, QLatin1String(extension));
        ASSERT_FALSE(still.isEmpty());
        const QImage whole = readImageFile(still);
        EXPECT_EQ(whole.size(), c.size());
        expectQuadrants(whole, extension);
        expectQuadrants(readImageFile(still, QSize(320, 180)), extension);
    }
}

TEST(PictureSizesDecoded, DecodedPicturesConvertAtEverySizeAndLayout) {
    for (const Case& c : cases())
        convertDecodedPicture(c);
    convertDecodedPicture(kLargest);
}

TEST(PictureSizesThumbnails, ThumbnailsAndFilmstripFramesAtEverySizeAndLayout) {
    for (const Case& c : cases())
        generateThumbnails(c);
    generateThumbnails(kLargest);
}

TEST(PictureSizesAnalysis, AnalysisFramesAtEverySizeAndLayout) {
    for (const Case& c : cases())
        readFrames(c);
    readFrames(kLargest);
}

TEST(PictureSizesStills, StillsAtEverySize) {
    for (const Case& c : cases())
        if (QLatin1String(c.pixelFormat) == QLatin1String("yuv420p")) readStill(c);
    readStill(kLargest);
}

TEST(PictureSizesPlayback, PreviewFramesAtEverySizeAndLayout) {
    for (const Case& c : cases())
        showInPlayer(c);
    showInPlayer(kLargest);
}

// Every size of 4:2:0 and a small and a large odd size of each other layout; a few of them drawn
// into a frame of another size as well.
TEST(PictureSizesExport, ExportsAtEverySizeAndLayout) {
    QTemporaryDir folder;
    for (const Case& c : cases()) {
        const bool yuv420 = QLatin1String(c.pixelFormat) == QLatin1String("yuv420p");
        const bool oddOnes = c.size() == QSize(3, 5) || c.size() == QSize(1001, 563);
        if (!yuv420 && !oddOnes) continue;
        exportClip(c, folder.path(),
                   yuv420 && (c.size() == QSize(1, 1) || c.size() == QSize(17, 9) || c.size() == QSize(1001, 563) ||
                              c.size() == QSize(1080, 1920)));
    }
    exportClip(kLargest, folder.path(), true);
}

} // namespace
} // namespace cutova::picture_sizes
