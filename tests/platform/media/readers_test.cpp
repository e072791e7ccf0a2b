#include "media/AssetReader.h"
#include "support/RunQueueWait.h"
#include "media/ImageGenerator.h"
#include "media/MediaError.h"

#include "media/detail/FFmpegInput.h"
#include "media/detail/VideoDecoder.h"

#include "support/MediaFixtures.h"
#include "support/PinnedThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

namespace cutova {
namespace {

template <class T> T waitFor(QFuture<T> future) {
    const cutova::test::MachineDeadline timer(20);
    while (!future.isFinished() && !timer.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.result();
}

AssetTrack firstTrack(const QString& path, TrackMediaType type) {
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(type);
    EXPECT_TRUE(tracks.ok() && !tracks.value().empty());
    return tracks.value().front();
}

TEST(ImageGenerator, ExactFramesTolerancesTransformAndSize) {
    const QString clip = test::indexedClip();
    ASSERT_FALSE(clip.isEmpty());
    ImageGenerator exact(Asset::open(QUrl::fromLocalFile(clip)));
    exact.requestedTimeToleranceBefore = MediaTime::zero();
    exact.requestedTimeToleranceAfter = MediaTime::zero();
    for (int n : {77, 3, 64, 119}) {
        auto image = exact.copyImage(MediaTime(n, 30));
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(test::readFrameIndex(image.value().image), n);
        EXPECT_EQ(image.value().actualTime, MediaTime(n, 30));
    }

    // With ±0.5 s any frame in the window will do, and it says which one it is.
    ImageGenerator loose(Asset::open(QUrl::fromLocalFile(clip)));
    loose.requestedTimeToleranceBefore = loose.requestedTimeToleranceAfter = MediaTime(1, 2);
    for (int n : {50, 95, 10}) {
        const auto image = waitFor(loose.image(MediaTime(n, 30)));
        ASSERT_TRUE(image.ok());
        const double actual = image.value().actualTime.seconds();
        EXPECT_LE(std::abs(actual - n / 30.0), 0.5 + 1e-9);
        EXPECT_EQ(test::readFrameIndex(image.value().image), int(std::lround(actual * 30)));
    }

    // A portrait phone clip turned upright and fitted inside 480×270 without enlarging.
    ImageGenerator portrait(Asset::open(QUrl::fromLocalFile(test::rotatedIndexedClip())));
    portrait.appliesPreferredTrackTransform = true;
    portrait.maximumSize = QSizeF(480, 270);
    portrait.requestedTimeToleranceBefore = portrait.requestedTimeToleranceAfter = MediaTime::zero();
    const auto upright = portrait.copyImage(MediaTime(33, 30));
    ASSERT_TRUE(upright.ok());
    EXPECT_EQ(upright.value().image.height(), 270);
    EXPECT_NEAR(upright.value().image.width(), 152, 1);
    EXPECT_EQ(test::readFrameIndex(upright.value().image.transformed(QTransform().rotate(-90))), 33);
}

TEST(ImageGenerator, CancelAllAndFailures) {
    ImageGenerator generator(Asset::open(QUrl::fromLocalFile(test::indexedClip())));
    generator.requestedTimeToleranceBefore = generator.requestedTimeToleranceAfter = MediaTime::zero();
    std::vector<QFuture<Result<GeneratedImage>>> pending;
    for (int n = 0; n < 8; ++n)
        pending.push_back(generator.image(MediaTime(n * 14, 30)));
    generator.cancelAll();
    const auto last = waitFor(pending.back());
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.error().kind, MediaErrorKind::cancelled);
    // Requests made after the cancel run.
    EXPECT_TRUE(waitFor(generator.image(MediaTime(1, 1))).ok());

    ImageGenerator audioOnly(Asset::open(QUrl::fromLocalFile(test::stereoTone())));
    const auto none = audioOnly.copyImage(MediaTime::zero());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind, MediaErrorKind::noSuchTrack);
    ImageGenerator missing(Asset::open(QUrl::fromLocalFile(QStringLiteral("/nonexistent/clip.mp4"))));
    EXPECT_EQ(missing.copyImage(MediaTime::zero()).error().kind, MediaErrorKind::fileNotFound);
}

TEST(AssetReader, ReadsPcmAtNativeOrRequestedFormat) {
    const QString tone = test::stereoTone(440, 3.0);
    ASSERT_FALSE(tone.isEmpty());
    struct Case {
        PcmOutputSettings settings;
        int rate, channels;
        double peak;
    };
    for (const Case& c : {Case{{}, 44100, 2, 0.5}, Case{{22050, 1}, 22050, 1, 0.5}}) {
        auto reader = AssetReader::forAudio(firstTrack(tone, TrackMediaType::audio), c.settings);
        ASSERT_TRUE(reader->startReading());
        int64_t frames = 0;
        int peak = 0;
        MediaTime expected = MediaTime::zero();
        while (auto buffer = reader->copyNextSampleBuffer()) {
            ASSERT_TRUE(buffer->isValid());
            EXPECT_EQ(buffer->sampleRate, c.rate);
            EXPECT_EQ(buffer->channels, c.channels);
            EXPECT_EQ(buffer->presentationTime, expected) << "buffers follow each other";
            const auto* samples = reinterpret_cast<const int16_t*>(buffer->data.constData());
            for (int i = 0; i < buffer->frameCount * buffer->channels; ++i)
                peak = std::max(peak, std::abs(int(samples[i])));
            frames += buffer->frameCount;
            expected = buffer->presentationTime + MediaTime(buffer->frameCount, c.rate);
        }
        EXPECT_EQ(reader->status(), AssetReader::Status::completed);
        EXPECT_NEAR(double(frames), 3.0 * c.rate, c.rate * 0.01);
        EXPECT_NEAR(peak / 32768.0, c.peak, 0.02);
    }
}

TEST(AssetReader, AudioCutShortFailsAndWholeFilesComplete) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QStringList encode; // ffmpeg output options for 4 s of stereo tone
        const char* suffix;
    };
    const Case cases[] = {
        {"FLAC", {"-c:a", "flac"}, "flac"},
        {"MP3 with a length header", {"-c:a", "libmp3lame"}, "mp3"},
    };
    // Reads the whole track; the number of sample frames delivered.
    const auto readAll = [](const QString& path, AssetReader::Status expected) {
        auto reader = AssetReader::forAudio(firstTrack(path, TrackMediaType::audio));
        EXPECT_TRUE(reader->startReading());
        int64_t frames = 0;
        while (auto buffer = reader->copyNextSampleBuffer())
            frames += buffer->frameCount;
        EXPECT_EQ(reader->status(), expected);
        if (expected == AssetReader::Status::failed) {
            EXPECT_TRUE(reader->error().has_value() && reader->error()->kind == MediaErrorKind::decodeFailed);
        }
        return frames;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("tone.%1").arg(QLatin1String(c.suffix)));
        ASSERT_EQ(test::runTool("ffmpeg", QStringList{"-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=4",
                                                      "-ac", "2"} +
                                              c.encode + QStringList{path}),
                  0);
        EXPECT_NEAR(double(readAll(path, AssetReader::Status::completed)), 4.0 * 44100, 44100 * 0.1);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(file.size() / 2));
        file.close();
        EXPECT_GT(readAll(path, AssetReader::Status::failed), 0) << "what could be read was delivered";
    }
    // With its index first, a file cut short says so before any reading: it is damaged.
    const QString indexed = dir.filePath(QStringLiteral("indexed.m4a"));
    ASSERT_EQ(test::runTool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=4", "-ac", "2", "-c:a", "aac",
                                       "-movflags", "+faststart", indexed}),
              0);
    QFile file(indexed);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() / 2));
    file.close();
    const auto tracks = Asset::open(QUrl::fromLocalFile(indexed))->tracks(TrackMediaType::audio);
    ASSERT_FALSE(tracks.ok());
    EXPECT_TRUE(tracks.error().message.contains(QStringLiteral("damaged")));
}

TEST(AssetReader, ReadsEveryVideoFrameInOrder) {
    auto reader = AssetReader::forVideo(firstTrack(test::indexedClip(), TrackMediaType::video));
    ASSERT_TRUE(reader->startReading());
    int n = 0;
    while (auto buffer = reader->copyNextSampleBuffer()) {
        ASSERT_EQ(buffer->image.format(), QImage::Format_ARGB32);
        EXPECT_EQ(buffer->image.size(), QSize(320, 180));
        EXPECT_EQ(buffer->presentationTime, MediaTime(n, 30));
        EXPECT_EQ(test::readFrameIndex(buffer->image), n);
        ++n;
    }
    EXPECT_EQ(n, 120);
    EXPECT_EQ(reader->status(), AssetReader::Status::completed);

    auto broken = AssetReader::forVideo(AssetTrack{});
    EXPECT_FALSE(broken->startReading());
    EXPECT_EQ(broken->status(), AssetReader::Status::failed);
    EXPECT_FALSE(broken->copyNextSampleBuffer().has_value());
}

// An analysis that needs only some pictures leaves the ones nothing is decoded from undecoded
// away from its samples: every sample still arrives, and every picture handed out is exactly
// the one its time says (no picture is decoded from a missing one).
TEST(AssetReader, UnreferencedPicturesAwayFromTheWantedTimesAreLeftUndecodedAndTheRestStayExact) {
    const QString clip = test::bFramesIndexedClip();
    ASSERT_FALSE(clip.isEmpty());
    auto reader = AssetReader::forVideo(firstTrack(clip, TrackMediaType::video));
    ASSERT_TRUE(reader->startReading());
    std::vector<MediaTime> samples;
    for (int n = 0; n < 150; n += 15)
        samples.push_back(MediaTime(n, 30));
    reader->decodeUnreferencedOnlyNear(samples, MediaTime(1, 60));
    std::vector<int> seen;
    size_t nextSample = 0;
    while (auto picture = reader->nextPicture()) {
        const int n = int(std::lround(picture->presentationTime.seconds() * 30));
        ASSERT_EQ(test::readFrameIndex(picture->image()), n);
        ASSERT_TRUE(seen.empty() || n > seen.back());
        seen.push_back(n);
        if (nextSample < samples.size() && MediaTime(n, 30) >= samples[nextSample]) {
            EXPECT_EQ(MediaTime(n, 30), samples[nextSample]) << "a sample arrived late";
            ++nextSample;
        }
    }
    EXPECT_EQ(nextSample, samples.size());
    EXPECT_EQ(reader->status(), AssetReader::Status::completed);
    // Two of every four pictures are referred to by none; all the others arrive.
    EXPECT_LT(seen.size(), 240u * 3 / 5);
    EXPECT_GT(seen.size(), 240u * 2 / 5);
}

// The glance an analysis judges every picture by is the picture's brightness at a point of each
// cell, whatever the stored format: 8- and 10-bit YUV in video and full range, and RGB (read
// through the converter).
TEST(AssetReader, ABrightnessGlanceMatchesTheConvertedPicture) {
    struct Case {
        const char* name;
        QStringList encode;
    } const cases[] = {
        {"yuv420p.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "10"}},
        {"yuv420p10.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p10le", "-crf", "10"}},
        {"yuvj422p.mov", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "2"}},
        {"nv12.avi", {"-c:v", "rawvideo", "-pix_fmt", "nv12"}},
        {"rgb24.mov", {"-c:v", "png", "-pix_fmt", "rgb24"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = test::cachedFixture(
            QStringLiteral("glance-%1").arg(QLatin1String(c.name)), [&](const QString& out) {
                QStringList args{"-y", "-nostdin", "-v", "error",
                                 "-f", "lavfi",    "-i", "testsrc2=s=330x190:r=10:d=0.3"};
                args << c.encode << out;
                return test::runTool(QStringLiteral("ffmpeg"), args) == 0;
            });
        ASSERT_FALSE(clip.isEmpty());
        auto reader = AssetReader::forVideo(firstTrack(clip, TrackMediaType::video));
        ASSERT_TRUE(reader->startReading());
        const auto picture = reader->nextPicture();
        ASSERT_TRUE(picture.has_value());
        const QImage image = picture->image();
        // The whole picture, and a part of it off the middle (where a subject stands).
        for (const QRectF area : {QRectF(0, 0, 1, 1), QRectF(0.3, 0.2, 0.25, 0.5)}) {
            SCOPED_TRACE(area.x());
            const QSize size(40, 24);
            const QImage glance = picture->brightnessGlance(size, area);
            ASSERT_EQ(glance.size(), size);
            ASSERT_EQ(glance.format(), QImage::Format_Grayscale8);
            const auto [xs, ys] = UnconvertedPicture::glancePoints(size, image.size(), area);
            double worst = 0, total = 0;
            for (int r = 0; r < size.height(); ++r)
                for (int col = 0; col < size.width(); ++col) {
                    // Each point lies in its own cell of the grid (to the pixel).
                    auto inCell = [](int point, int cell, int cells, double from, double share, int pixels) {
                        const double start = (from + share * cell / cells) * pixels;
                        return point >= start - 1 && point <= start + share * pixels / cells + 1;
                    };
                    ASSERT_TRUE(
                        inCell(xs[size_t(col)], col, size.width(), area.x(), area.width(), image.width()) &&
                        inCell(ys[size_t(r)], r, size.height(), area.y(), area.height(), image.height()))
                        << col << "," << r;
                    const QRgb p = image.pixel(xs[size_t(col)], ys[size_t(r)]);
                    const double grey = 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p);
                    const double d = std::abs(grey - glance.constScanLine(r)[col]);
                    worst = std::max(worst, d);
                    total += d;
                }
            // Pattern edges fall between a pixel and its chroma neighbours; the levels must agree.
            EXPECT_LT(total / size.width() / size.height(), 4.0);
            EXPECT_LT(worst, 40.0);
        }
    }
}

// A fine regular pattern panning, read at the cells' middles in step, turns the whole glance from
// dark to light between pictures as a cut does: the points differ in where they fall in their
// cells, and a grating moving a third of its period changes the glance's mean by little.
TEST(AssetReader, AGlanceOfAFineRegularPatternIsNotReadInStep) {
    // Periods that divide the spacing of a 1080p picture's 128 columns (15 px).
    for (const int period : {3, 5, 15}) {
        SCOPED_TRACE(period);
        const int bright = (period + 1) / 2;
        const double patternMean = (bright * 230.0 + (period - bright) * 20.0) / period;
        double largest = 0;
        for (int shift = 0; shift < period; ++shift) {
            QImage picture(1920, 1080, QImage::Format_RGB32);
            for (int y = 0; y < picture.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
                for (int x = 0; x < picture.width(); ++x)
                    line[x] = ((x + shift) % period) * 2 < period ? qRgb(230, 230, 230) : qRgb(20, 20, 20);
            }
            const QImage glance = UnconvertedPicture::brightnessGlanceOf(picture, QSize(128, 72));
            double mean = 0;
            for (int r = 0; r < glance.height(); ++r)
                for (int col = 0; col < glance.width(); ++col)
                    mean += glance.constScanLine(r)[col];
            mean /= glance.width() * glance.height();
            largest = std::max(largest, std::abs(mean - patternMean));
        }
        EXPECT_LT(largest, 40) << "the glance's mean strays from the pattern's";
    }
}

// Frame threads each decode into a picture of their own: large pictures get only as many as fit
// in the budget, counted against the CPUs the process may run on (a process pinned to two CPUs
// leaves the choice to FFmpeg, which also counts two), not every core of the machine.
TEST(VideoDecoder, FrameThreadsFitTheBudgetAndTheUsableCpus) {
    constexpr int64_t MiB = int64_t(1) << 20;
    struct Case {
        int cpus;
        int64_t pictureBytes;
        int threads;
    } const cases[] = {
        {2, 64 * MiB, 0},  // 4 fit, more than 2 CPUs run: FFmpeg's own 3
        {2, 100 * MiB, 2}, // 2 fit
        {2, 300 * MiB, 1}, // none fits: still one
        {2, 3 * MiB, 0},   // a small picture
        {2, 0, 0},         // size unknown
        {1, 200 * MiB, 1}, {4, 64 * MiB, 4},
    };
    for (const Case& c : cases) {
        const auto threads =
            test::onPinnedCpus(c.cpus, [&] { return detail::frameThreadsFor(c.pictureBytes); });
        if (!threads) continue; // the machine has fewer CPUs
        EXPECT_EQ(*threads, c.threads) << c.cpus << " CPUs, " << c.pictureBytes / MiB << " MiB";
    }
}

// A request told to stop (a filmstrip frame when the preview starts playing) ends cancelled
// before the next frame it would decode, rather than decoding on to its time, and leaves the
// decoder where it got to: the requests after it, forwards or back, still get their exact frames.
TEST(VideoDecoder, StoppedRequestEndsCancelledAndLaterRequestsAreExact) {
    const QString clip = test::longGopIndexedClip(); // one key frame: frame 239 decodes 240
    ASSERT_FALSE(clip.isEmpty());
    const AssetTrack track = firstTrack(clip, TrackMediaType::video);
    auto opened = detail::VideoDecoder::open(clip, track.streamIndex, FramePool::create(), 1);
    ASSERT_TRUE(opened.ok());
    detail::VideoDecoder& decoder = *opened.value();
    auto pool = FramePool::create();
    struct Case {
        int target;     // frame asked for
        int framesLeft; // frames it may decode before it is stopped; -1: never stopped
        int expected;   // frame it gets; -1: cancelled
    } const cases[] = {
        {239, 20, -1},  {239, -1, 239}, // stopped on the way, then asked again
        {100, 0, -1},   {100, -1, 100}, // backwards: the seek's first frame, then stopped
        {180, 5, -1},   {150, -1, 150}, // stopped past the frame asked for next
        {200, -1, 200},
    };
    for (const Case& c : cases) {
        int left = c.framesLeft;
        const auto frame =
            decoder.frameAt(MediaTime(c.target, 30), [&] { return c.framesLeft >= 0 && left-- <= 0; });
        if (c.expected < 0) {
            ASSERT_FALSE(frame.ok()) << c.target;
            EXPECT_EQ(frame.error().kind, MediaErrorKind::cancelled);
            continue;
        }
        ASSERT_TRUE(frame.ok()) << c.target;
        EXPECT_EQ(test::readFrameIndex(frame.value().picture->toRgba8(*pool)), c.expected);
        EXPECT_EQ(frame.value().time, MediaTime(c.expected, 30));
    }
}

// A new decoder's first request costs what a seek to it costs: a time past the stream's second
// key frame is reached from the key frame before it, without first decoding the stream's first
// frame (which a grainy 1080p key frame makes a tenth of a second); an earlier time is decoded
// from the start, which is where the seek goes too.
TEST(VideoDecoder, AFirstRequestDecodesWhatASeekToItDoes) {
    const QString clip = test::indexedClip(); // a key frame every 30 frames or sooner
    ASSERT_FALSE(clip.isEmpty());
    const AssetTrack track = firstTrack(clip, TrackMediaType::video);
    auto pool = FramePool::create();
    const auto open = [&] {
        auto opened = detail::VideoDecoder::open(clip, track.streamIndex, FramePool::create(), 1);
        EXPECT_TRUE(opened.ok());
        return std::move(opened.value());
    };
    for (const int target : {0, 10, 29, 30, 45, 75, 100}) {
        auto fresh = open();
        const auto frame = fresh->frameAt(MediaTime(target, 30));
        ASSERT_TRUE(frame.ok()) << target;
        EXPECT_EQ(test::readFrameIndex(frame.value().picture->toRgba8(*pool)), target);
        // The same frame reached by seeking back to it from the end.
        auto seeking = open();
        ASSERT_TRUE(seeking->frameAt(MediaTime(119, 30)).ok());
        const int before = seeking->framesDecoded();
        const auto again = seeking->frameAt(MediaTime(target, 30));
        ASSERT_TRUE(again.ok()) << target;
        EXPECT_EQ(test::readFrameIndex(again.value().picture->toRgba8(*pool)), target);
        EXPECT_EQ(fresh->framesDecoded(), seeking->framesDecoded() - before) << target;
        // And requests after it go on as exactly, backwards to the first frame too.
        for (const int later : {target + 1, 5, 0}) {
            const auto next = fresh->frameAt(MediaTime(later, 30));
            ASSERT_TRUE(next.ok()) << target << " then " << later;
            EXPECT_EQ(test::readFrameIndex(next.value().picture->toRgba8(*pool)), later);
        }
    }
}

// On the way to a frame far from a key frame, the B-frames nothing refers to and that show
// before a frame already read are not decoded; every answer stays the exact frame, forwards,
// backwards and after a request stopped half way, with frame threads or without.
TEST(VideoDecoder, FramesPassedOverAreSkippedAndEveryAnswerStaysExact) {
    auto pool = FramePool::create();
    for (const QString& clip : {test::bFramesIndexedClip(), test::indexedClip()}) {
        ASSERT_FALSE(clip.isEmpty());
        const AssetTrack track = firstTrack(clip, TrackMediaType::video);
        const int frames = clip == test::indexedClip() ? 120 : 240;
        // (indexedClip: x264 chose no B-frames there, so nothing is passed over)
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(qPrintable(clip.section('/', -1) + QStringLiteral(", %1 threads").arg(threads)));
            auto opened = detail::VideoDecoder::open(clip, track.streamIndex, FramePool::create(), threads);
            ASSERT_TRUE(opened.ok());
            detail::VideoDecoder& decoder = *opened.value();
            ASSERT_TRUE(decoder.frameAt(MediaTime(0, 30)).ok());
            const int before = decoder.framesDecoded();
            ASSERT_TRUE(decoder.frameAt(MediaTime(frames - 1, 30)).ok());
            if (frames == 240) { // one key frame, so every frame lies on the way; half are b-frames
                EXPECT_LT(decoder.framesDecoded() - before, 2 * frames / 3);
            }
            struct Case {
                int target;
                int stopAfter; // frames decoded before it is stopped; -1: never
            } const cases[] = {
                {40, -1}, {41, -1}, {45, -1}, {44, -1}, {100, -1}, {60, -1}, {61, -1}, {63, -1},
                {70, -1}, {frames - 1, -1}, {2, -1}, {4, -1}, {30, -1}, {29, -1}, {20, -1},
                {110, 6}, {90, -1}, {91, -1}, {115, 3}, {112, -1}, {0, -1},
            };
            for (const Case& c : cases) {
                int left = c.stopAfter;
                const auto frame =
                    decoder.frameAt(MediaTime(c.target, 30), [&] { return c.stopAfter >= 0 && left-- <= 0; });
                if (c.stopAfter >= 0) continue; // stopped or not, the requests after it are exact
                ASSERT_TRUE(frame.ok()) << c.target;
                EXPECT_EQ(test::readFrameIndex(frame.value().picture->toRgba8(*pool)), c.target);
            }
        }
    }
}

// A decoder of single pictures (stills, filmstrips) asked for the key frame a seek lands on
// decodes that frame alone, not the frames the stream reorders behind it; whatever it is asked
// next, forwards within that group of pictures or anywhere else, is still exact.
TEST(VideoDecoder, ASinglePictureDecoderDecodesAKeyFrameAskedForAlone) {
    const QString clip = test::indexedClip(); // key frames at 0, 16, 46, 64 and 94, B-frames
    ASSERT_FALSE(clip.isEmpty());
    const AssetTrack track = firstTrack(clip, TrackMediaType::video);
    auto opened = detail::VideoDecoder::open(clip, track.streamIndex, FramePool::create(), 1,
                                             detail::VideoDecoder::kPicturesHeldByDefault, false);
    ASSERT_TRUE(opened.ok());
    detail::VideoDecoder& decoder = *opened.value();
    auto pool = FramePool::create();
    struct Case {
        int frame;
        int decodes; // frames decoded for it; -1: not counted
    } const cases[] = {
        {0, 1}, // a new decoder's first frame, which it decodes anyway to learn where the stream starts
        {46, 1}, {64, 1}, {16, 1}, {20, -1}, {21, -1},
        {46, 2}, // the frame after 21 too, which tells whether a key frame lies between
        {0, 1},  {3, -1}, {94, 2}, {93, -1}, {119, -1}, {94, 1},
    };
    for (const Case& c : cases) {
        const int before = decoder.framesDecoded();
        const auto frame = decoder.frameAt(MediaTime(c.frame, 30));
        ASSERT_TRUE(frame.ok()) << c.frame;
        EXPECT_EQ(test::readFrameIndex(frame.value().picture->toRgba8(*pool)), c.frame);
        if (c.decodes >= 0) {
            EXPECT_EQ(decoder.framesDecoded() - before, c.decodes) << c.frame;
        }
    }
}

} // namespace
} // namespace cutova
