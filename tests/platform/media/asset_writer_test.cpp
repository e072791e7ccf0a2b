#include "media/AssetReader.h"
#include "media/AssetWriter.h"

#include "support/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

namespace cutova {
namespace {

constexpr double kHostStart = 1000.25; // capture clocks do not start at zero

// Frame k of a synthetic screen: a bar that moves one step per frame.
SampleBuffer screenFrame(int k, QSize size = QSize(320, 240)) {
    SampleBuffer sample;
    sample.image = QImage(size, QImage::Format_ARGB32);
    sample.image.fill(QColor(20, 40, 90));
    for (int y = 0; y < size.height(); ++y)
        for (int x = (k * 3) % size.width(); x < std::min(size.width(), (k * 3) % size.width() + 16); ++x)
            sample.image.setPixel(x, y, qRgb(250, 250, 250));
    sample.presentationTime = MediaTime::fromSeconds(kHostStart + k / 30.0, 90000);
    sample.frameCount = 1;
    return sample;
}

// `frames` of a 440 Hz float stereo tone at 48 kHz starting at sample `first` after `origin` s.
SampleBuffer toneBuffer(int64_t first, int frames, double origin = kHostStart, int rate = 48000) {
    SampleBuffer sample;
    sample.sampleFormat = SampleFormat::float32;
    sample.sampleRate = rate;
    sample.channels = 2;
    sample.frameCount = frames;
    sample.data.resize(qsizetype(frames) * 2 * int(sizeof(float)));
    auto* out = reinterpret_cast<float*>(sample.data.data());
    for (int i = 0; i < frames; ++i)
        out[2 * i] = out[2 * i + 1] = 0.5f * float(std::sin(2 * M_PI * 440.0 * double(first + i) / rate));
    sample.presentationTime = MediaTime(int64_t(std::llround(origin * rate)) + first, rate);
    return sample;
}

void finishAndWait(AssetWriter& writer) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    writer.finishWriting([finished] { finished->set_value(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(AssetWriter, RecordsThreeSecondsOfFramesAndToneFromTwoThreads) {
    QTemporaryDir folder;
    const QString path = folder.filePath("screen_TEST.mov");
    auto made = AssetWriter::create(QUrl::fromLocalFile(path), MediaFileType::quickTimeMovie);
    ASSERT_TRUE(made.ok());
    auto writer = made.value();
    auto video = AssetWriterInput::makeVideo({320, 240, 320 * 240 * 6, 30});
    auto audio = AssetWriterInput::makeAudio({48000, 2, 192000});
    for (auto* input : {video.get(), audio.get()})
        input->setExpectsMediaDataInRealTime(false); // a test must not drop anything
    ASSERT_TRUE(writer->canAddInput(*video));
    writer->addInput(video);
    writer->addInput(audio);
    EXPECT_FALSE(video->append(screenFrame(0))); // not writing yet
    ASSERT_TRUE(writer->startWriting());
    EXPECT_EQ(writer->status(), AssetWriter::Status::writing);
    EXPECT_FALSE(writer->canAddInput(*AssetWriterInput::makeAudio({})));
    EXPECT_FALSE(video->append(screenFrame(0))); // no session yet
    writer->startSession(screenFrame(0).presentationTime);

    // The capture threads: 90 frames, and 3 s of tone in 10 ms buffers that begin 20 ms
    // before the session (the part before it is cut).
    std::thread screen([&] {
        for (int k = 0; k < 90; ++k)
            EXPECT_TRUE(video->append(screenFrame(k)));
    });
    std::thread microphone([&] {
        for (int64_t first = -960; first < 3 * 48000; first += 480)
            EXPECT_TRUE(audio->append(toneBuffer(first, 480)));
    });
    screen.join();
    microphone.join();
    video->markAsFinished();
    EXPECT_FALSE(video->append(screenFrame(90)));
    EXPECT_FALSE(video->isReadyForMoreMediaData());
    finishAndWait(*writer);
    ASSERT_EQ(writer->status(), AssetWriter::Status::completed)
        << writer->error().value_or(PlatformError{}).localizedDescription.toStdString();
    EXPECT_EQ(test::entriesOf(folder.path()), QStringList{"screen_TEST.mov"});

    const QJsonObject probe = test::probeWithFfprobe(path);
    const QJsonObject v = test::streamOfType(probe, "video");
    const QJsonObject a = test::streamOfType(probe, "audio");
    EXPECT_EQ(v.value("codec_name").toString().toStdString(), "h264");
    EXPECT_EQ(v.value("profile").toString().toStdString(), "High");
    EXPECT_EQ(v.value("width").toInt(), 320);
    EXPECT_EQ(v.value("height").toInt(), 240);
    EXPECT_NEAR(v.value("duration").toString().toDouble(), 3.0, 1.0 / 30);
    EXPECT_EQ(a.value("codec_name").toString().toStdString(), "aac");
    EXPECT_EQ(a.value("sample_rate").toString().toStdString(), "48000");
    EXPECT_EQ(a.value("channels").toInt(), 2);
    EXPECT_NEAR(a.value("duration").toString().toDouble(), 3.0, 0.03);
    EXPECT_NEAR(probe.value("format").toObject().value("duration").toString().toDouble(), 3.0, 1.0 / 30);

    // Playable: every frame decodes, in order, at its time.
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(TrackMediaType::video);
    ASSERT_TRUE(tracks.ok() && !tracks.value().empty());
    auto reader = AssetReader::forVideo(tracks.value().front());
    ASSERT_TRUE(reader->startReading());
    int frames = 0;
    while (auto buffer = reader->copyNextSampleBuffer()) {
        EXPECT_NEAR(buffer->presentationTime.seconds(), frames / 30.0, 1e-3);
        ++frames;
    }
    EXPECT_EQ(frames, 90);
}

TEST(AssetWriter, MicrophoneOnlyM4aStartsWithSilenceWhenTheAudioComesLate) {
    QTemporaryDir folder;
    const QString path = folder.filePath("audio.m4a");
    auto writer = AssetWriter::create(QUrl::fromLocalFile(path), MediaFileType::appleM4A).value();
    auto video = AssetWriterInput::makeVideo({320, 240, 0, 30});
    EXPECT_FALSE(writer->canAddInput(*video)); // an M4A file holds no video
    auto audio = AssetWriterInput::makeAudio({48000, 2, 192000});
    writer->addInput(audio);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::fromSeconds(kHostStart, 48000));
    // 44.1 kHz mono int16 arriving 0.5 s after the session start, for 1 s.
    SampleBuffer late;
    late.sampleRate = 44100;
    late.channels = 1;
    late.frameCount = 44100;
    late.data.resize(44100 * 2);
    auto* pcm = reinterpret_cast<int16_t*>(late.data.data());
    for (int i = 0; i < 44100; ++i)
        pcm[i] = int16_t(12000 * std::sin(2 * M_PI * 1000.0 * i / 44100));
    late.presentationTime = MediaTime::fromSeconds(kHostStart + 0.5, 44100);
    ASSERT_TRUE(audio->append(late));
    finishAndWait(*writer);
    ASSERT_EQ(writer->status(), AssetWriter::Status::completed);

    const QJsonObject probe = test::probeWithFfprobe(path);
    EXPECT_TRUE(test::streamOfType(probe, "video").isEmpty());
    EXPECT_EQ(test::majorBrand(probe).toStdString(), "M4A");
    EXPECT_NEAR(test::streamOfType(probe, "audio").value("duration").toString().toDouble(), 1.5, 0.03);

    // The first half second is silent, the tone follows.
    auto tracks = Asset::open(QUrl::fromLocalFile(path))->tracks(TrackMediaType::audio);
    auto reader = AssetReader::forAudio(tracks.value().front(), {48000, 1});
    ASSERT_TRUE(reader->startReading());
    std::vector<int16_t> samples;
    while (auto buffer = reader->copyNextSampleBuffer()) {
        const auto* s = reinterpret_cast<const int16_t*>(buffer->data.constData());
        samples.insert(samples.end(), s, s + buffer->frameCount);
    }
    ASSERT_GT(samples.size(), size_t(60000));
    const auto peak = [&](size_t from, size_t to) {
        int m = 0;
        for (size_t i = from; i < to; ++i)
            m = std::max(m, std::abs(int(samples[i])));
        return m;
    };
    EXPECT_LT(peak(0, 22000), 200);
    EXPECT_GT(peak(26000, 60000), 8000);
}

TEST(AssetWriter, RefusalsCancelAndFailuresLeaveNoFile) {
    QTemporaryDir folder;
    // Never over an existing file.
    const QString existing = folder.filePath("taken.mov");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    auto refused = AssetWriter::create(QUrl::fromLocalFile(existing), MediaFileType::quickTimeMovie);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, AVErrorCode::fileAlreadyExists);
    EXPECT_FALSE(AssetWriter::create(QUrl("https://example.com/a.mov"), MediaFileType::quickTimeMovie).ok());

    // Cancelled mid-recording: nothing stays.
    auto writer = AssetWriter::create(QUrl::fromLocalFile(folder.filePath("cancelled.mov")),
                                      MediaFileType::quickTimeMovie)
                      .value();
    auto video = AssetWriterInput::makeVideo({320, 240, 0, 30});
    writer->addInput(video);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(screenFrame(0).presentationTime);
    for (int k = 0; k < 10; ++k)
        video->append(screenFrame(k));
    writer->cancelWriting();
    EXPECT_EQ(writer->status(), AssetWriter::Status::cancelled);
    EXPECT_FALSE(video->append(screenFrame(10)));

    // An odd size the encoder refuses: startWriting fails and leaves no file.
    auto odd =
        AssetWriter::create(QUrl::fromLocalFile(folder.filePath("odd.mov")), MediaFileType::quickTimeMovie)
            .value();
    odd->addInput(AssetWriterInput::makeVideo({321, 241, 0, 30}));
    EXPECT_FALSE(odd->startWriting());
    EXPECT_EQ(odd->status(), AssetWriter::Status::failed);
    ASSERT_TRUE(odd->error());
    ASSERT_TRUE(odd->error()->underlying);
    EXPECT_EQ(odd->error()->underlying->code, kEncoderCannotEncodeSizeStatus);

    // Finished without a session: nothing was recorded, which is a failure, not an empty movie.
    auto empty =
        AssetWriter::create(QUrl::fromLocalFile(folder.filePath("empty.mov")), MediaFileType::quickTimeMovie)
            .value();
    empty->addInput(AssetWriterInput::makeVideo({320, 240, 0, 30}));
    ASSERT_TRUE(empty->startWriting());
    finishAndWait(*empty);
    EXPECT_EQ(empty->status(), AssetWriter::Status::failed);
    EXPECT_TRUE(empty->error().has_value());

    EXPECT_EQ(test::entriesOf(folder.path()), QStringList{"taken.mov"});
}

// A real-time video input holds about a second of frames, so a stall of the encoder that long (its
// slow start, a busy machine) loses none of them, and refuses what comes beyond, so a writer that
// falls behind for good does not queue frames without end.
TEST(AssetWriter, ARealTimeInputTakesASecondOfFramesAndDropsWhatAFullQueueCannotTake) {
    struct Case {
        QSize size;
        double frameRate;
    } cases[] = {
        {{1920, 1080}, 30}, // a whole 1080p screen: 8 MB a frame
        {{1280, 720}, 30},
        {{640, 360}, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()));
        QTemporaryDir folder;
        auto writer =
            AssetWriter::create(QUrl::fromLocalFile(folder.filePath("burst.mov")), MediaFileType::quickTimeMovie)
                .value();
        auto video = AssetWriterInput::makeVideo({c.size.width(), c.size.height(), 0, c.frameRate});
        video->setExpectsMediaDataInRealTime(true);
        writer->addInput(video);
        ASSERT_TRUE(writer->startWriting());
        const SampleBuffer frame = screenFrame(0, c.size);
        writer->startSession(frame.presentationTime);
        // A burst far faster than an encoder: a second's frames are all taken, and of the rest
        // some are refused instead of queueing without end.
        int taken = 0;
        const int second = int(c.frameRate);
        for (int k = 0; k < 400; ++k) {
            SampleBuffer next = frame;
            next.presentationTime = MediaTime::fromSeconds(kHostStart + k / c.frameRate, 90000);
            taken += video->append(next) ? 1 : 0;
            if (k == second - 1) { EXPECT_EQ(taken, second); }
        }
        EXPECT_LT(taken, 400);
        finishAndWait(*writer);
        ASSERT_EQ(writer->status(), AssetWriter::Status::completed);
        EXPECT_EQ(test::streamOfType(test::probeWithFfprobe(folder.filePath("burst.mov")), "video")
                      .value("nb_frames")
                      .toString()
                      .toInt(),
                  taken);
    }
}

// A live recording whose frames come late (a busy machine grabbing fewer of them) keeps each frame
// to its share of the bit rate at the nominal frame rate: a frame after a long gap given the whole
// gap's bits takes longer to encode, so the next ones come later still.
TEST(AssetWriter, ALiveFrameAfterAGapGetsNoLargerShareOfTheBitRate) {
    QTemporaryDir folder;
    const QString path = folder.filePath("gaps.mov");
    auto writer = AssetWriter::create(QUrl::fromLocalFile(path), MediaFileType::quickTimeMovie).value();
    const QSize size(320, 240);
    auto video = AssetWriterInput::makeVideo({size.width(), size.height(), size.width() * size.height() * 6, 30});
    video->setExpectsMediaDataInRealTime(true);
    writer->addInput(video);
    ASSERT_TRUE(writer->startWriting());
    // A gradient under faint noise, so that every frame could use more bits: 3 s of frames 1/30 s
    // apart, then 30 frames 1/3 s apart.
    std::vector<double> times;
    for (int k = 0; k < 90; ++k) times.push_back(k / 30.0);
    for (int k = 0; k < 30; ++k) times.push_back(3.0 + k / 3.0);
    writer->startSession(MediaTime::fromSeconds(kHostStart, 90000));
    uint32_t seed = 12345;
    for (const double t : times) {
        SampleBuffer frame;
        frame.image = QImage(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            auto* line = reinterpret_cast<uint32_t*>(frame.image.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                line[x] = 0xff000000u | uint32_t(x * 255 / size.width()) << 16 | uint32_t(y) << 8 |
                          ((seed = seed * 1664525u + 1013904223u) >> 24 & 0x1f);
        }
        frame.presentationTime = MediaTime::fromSeconds(kHostStart + t, 90000);
        while (!video->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(video->append(frame));
    }
    finishAndWait(*writer);
    ASSERT_EQ(writer->status(), AssetWriter::Status::completed);

    QString log;
    ASSERT_EQ(test::runTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=pts_time,size", "-of", "csv=p=0", path},
                            &log),
              0);
    std::vector<std::pair<double, double>> packets; // time, bytes
    for (const QString& line : log.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(',');
        if (fields.size() == 2) packets.emplace_back(fields[0].toDouble(), fields[1].toDouble());
    }
    std::sort(packets.begin(), packets.end());
    ASSERT_EQ(packets.size(), times.size());
    for (size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(packets[k].first, times[k], 1e-3); // times kept
    // The mean size of the frames after the gaps against that of the frames at the full rate,
    // leaving out the first frames of each run (the key frame, the rate control settling).
    const auto meanBytes = [&](size_t from, size_t to) {
        double sum = 0;
        for (size_t k = from; k < to; ++k) sum += packets[k].second;
        return sum / double(to - from);
    };
    EXPECT_LT(meanBytes(100, 120) / meanBytes(60, 90), 2.0)
        << meanBytes(60, 90) << " bytes a frame at 30 fps, " << meanBytes(100, 120) << " at 3 fps";
}

} // namespace
} // namespace cutova
