// The recording's sample receivers against a fake writer: the screen stream output's session
// start, preview cadence and drop rules, the microphone forwarder, the level meter with a fake
// clock, and finishing from the writer queue after the samples queued there.
#include "capture/SerialQueue.h"
#include "recording/RecordingSampleWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <mutex>

namespace cutova {
namespace {

// Every call on the fake writer and its inputs, in order, shared by all of them.
struct Journal {
    std::mutex mutex;
    QStringList events;
    void add(const QString& e) {
        std::lock_guard lock(mutex);
        events << e;
    }
};

class FakeInput final : public RecordingWriterInput {
  public:
    FakeInput(QString name, Journal& journal) : name_(std::move(name)), journal_(journal) {}
    bool ready = true;
    bool isReadyForMoreMediaData() const override { return ready && !finished_; }
    bool append(const SampleBuffer& s) override {
        journal_.add(QStringLiteral("%1 %2%3").arg(name_).arg(s.presentationTime.seconds()).arg(finished_ ? " AFTER FINISH" : ""));
        return !finished_;
    }
    void markAsFinished() override {
        finished_ = true;
        journal_.add(name_ + " finished");
    }

  private:
    QString name_;
    Journal& journal_;
    std::atomic<bool> finished_{false};
};

class FakeWriter final : public RecordingWriter {
  public:
    explicit FakeWriter(Journal& journal) : journal_(journal) {}
    Status status_ = Status::writing;
    Status status() const override { return status_; }
    void startSession(const MediaTime& t) override { journal_.add(QStringLiteral("session %1").arg(t.seconds())); }
    void finishWriting(std::function<void()> done) override {
        journal_.add("finish");
        status_ = Status::completed;
        done();
    }
    QUrl outputURL() const override { return QUrl::fromLocalFile("/tmp/screen.mov"); }
    std::optional<PlatformError> error() const override { return std::nullopt; }

  private:
    Journal& journal_;
};

class FakeSink final : public FrameSink {
  public:
    QList<double> shown;
    Status status_ = Status::ok;
    int flushes = 0;
    void enqueue(const SampleBuffer& s) override { shown << s.presentationTime.seconds(); }
    Status status() const override { return status_; }
    void flush() override {
        ++flushes;
        status_ = Status::ok;
    }
    void flushAndRemoveImage() override {}
};

SampleBuffer frameAt(double t) {
    SampleBuffer s;
    s.presentationTime = MediaTime::fromSeconds(t, 1000);
    s.image = QImage(4, 4, QImage::Format_ARGB32);
    return s;
}

SampleBuffer audioAt(double t, QList<float> samples = {0.5f, -0.5f}) {
    SampleBuffer s;
    s.presentationTime = MediaTime::fromSeconds(t, 1000);
    s.sampleFormat = SampleFormat::float32;
    s.sampleRate = 48000;
    s.channels = 2;
    s.data = QByteArray(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
    s.frameCount = int(samples.size() / 2);
    return s;
}

struct StreamFixture : ::testing::Test {
    Journal journal;
    std::shared_ptr<FakeWriter> writer = std::make_shared<FakeWriter>(journal);
    std::shared_ptr<FakeInput> video = std::make_shared<FakeInput>("video", journal);
    std::shared_ptr<FakeInput> audio = std::make_shared<FakeInput>("audio", journal);
    std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
    ScreenRecordingStreamOutput output;
    int sessionStarts = 0;
    using T = ScreenRecordingStreamOutput::OutputType;

    void SetUp() override {
        output.videoWriterInput = video;
        output.systemAudioWriterInput = audio;
        output.assetWriter = writer;
        output.previewLayer = sink;
        output.onSessionStart = [this] { ++sessionStarts; };
    }
};

TEST_F(StreamFixture, sessionStartsAtFirstWrittenFrameAndAudioBeforeItIsDropped) {
    output.stream(audioAt(0.9), T::audio);        // before any frame: dropped
    video->ready = false;
    output.stream(frameAt(1.0), T::screen);       // input not ready: dropped, not counted
    video->ready = true;
    output.stream(frameAt(1.1), T::screen);       // starts the session here
    output.stream(audioAt(1.12), T::audio);
    audio->ready = false;
    output.stream(audioAt(1.14), T::audio);       // audio input not ready: dropped
    audio->ready = true;
    output.stream(frameAt(1.2), T::screen);
    output.stream(SampleBuffer{}, T::screen);     // invalid: ignored
    output.stream(frameAt(1.25), T::other);
    EXPECT_EQ(journal.events, (QStringList{"session 1.1", "video 1.1", "audio 1.12", "video 1.2"}));
    EXPECT_EQ(sessionStarts, 1);
    EXPECT_EQ(output.frameCounter, 2);
    EXPECT_TRUE(output.hasStartedSession);
}

TEST_F(StreamFixture, everySecondWrittenFrameIsPreviewed) {
    for (int i = 1; i <= 5; ++i) output.stream(frameAt(i), T::screen);
    EXPECT_EQ(sink->shown, (QList<double>{2, 4}));
    sink->status_ = FrameSink::Status::failed;
    output.stream(frameAt(6), T::screen);
    EXPECT_EQ(sink->flushes, 1); // a failed preview is flushed before the next frame
    EXPECT_EQ(sink->shown.last(), 6);
    sink.reset();                // the preview went away: frames are still written and counted
    output.stream(frameAt(7), T::screen);
    output.stream(frameAt(8), T::screen);
    EXPECT_EQ(output.frameCounter, 8);
}

TEST_F(StreamFixture, nothingIsAppendedOnceTheWriterLeftWriting) {
    output.stream(frameAt(1), T::screen);
    for (auto status : {RecordingWriter::Status::failed, RecordingWriter::Status::completed,
                        RecordingWriter::Status::cancelled, RecordingWriter::Status::unknown}) {
        writer->status_ = status;
        output.stream(frameAt(2), T::screen);
        output.stream(frameAt(3), T::screen);
        output.stream(audioAt(2), T::audio);
    }
    EXPECT_EQ(journal.events, (QStringList{"session 1", "video 1"}));
    EXPECT_EQ(output.frameCounter, 1);
    EXPECT_TRUE(sink->shown.isEmpty());
}

TEST_F(StreamFixture, microphoneIsForwardedOnlyWhileTheSessionRuns) {
    MicAudioDelegate mic;
    auto micInput = std::make_shared<FakeInput>("mic", journal);
    mic.audioWriterInput = micInput;
    mic.assetWriter = writer;
    bool started = false;
    mic.isWriterSessionStarted = [&] { return started; };
    mic.captureOutput(audioAt(0.5)); // before the session: dropped
    started = true;
    mic.captureOutput(audioAt(1.5));
    micInput->markAsFinished();
    mic.captureOutput(audioAt(1.6)); // finished input is not ready
    writer->status_ = RecordingWriter::Status::failed;
    mic.captureOutput(audioAt(1.7));
    writer.reset();
    output.assetWriter.reset();
    mic.captureOutput(audioAt(1.8)); // the writer is gone
    EXPECT_EQ(journal.events, (QStringList{"mic 1.5", "mic finished"}));
}

// Finishing from the writer queue runs after the samples already queued there, so no input is
// appended to after it was marked finished.
TEST_F(StreamFixture, finishingRunsAfterQueuedSamples) {
    SerialQueue queue("com.cutova.recording.writer");
    for (int i = 1; i <= 50; ++i) {
        queue.async([this, i] { output.stream(frameAt(i), T::screen); });
        queue.async([this, i] { output.stream(audioAt(i + 0.5), T::audio); });
    }
    std::promise<void> done;
    finishRecordingWriter(queue, writer, {video, audio}, [&done] { done.set_value(); });
    queue.async([this] { output.stream(frameAt(99), T::screen); }); // after the finish: dropped
    done.get_future().wait();
    queue.sync([] {});
    ASSERT_EQ(journal.events.size(), 1 + 100 + 3);
    EXPECT_EQ(journal.events.at(101), "video finished");
    EXPECT_EQ(journal.events.at(102), "audio finished");
    EXPECT_EQ(journal.events.last(), "finish");
    EXPECT_FALSE(journal.events.join('\n').contains("AFTER FINISH"));
}

TEST(AudioLevelTest, levelsOfTheTable) {
    struct Case {
        QList<float> samples;
        float decibels;
    } cases[] = {
        {{0, 0, 0, 0}, -100.0f},
        {{1, -1, 1, -1}, 0.0f},
        {{2, -2}, float(10 * std::log10(4.0))},
        {{0.1f, -0.1f}, -20.0f},
        {{1e-6f, 1e-6f}, -100.0f}, // mean square 1e-12 is floored
    };
    for (const Case& c : cases) {
        const auto level = audioLevelDecibels(audioAt(0, c.samples).data);
        ASSERT_TRUE(level);
        EXPECT_NEAR(*level, c.decibels, 1e-3);
    }
    EXPECT_FALSE(audioLevelDecibels(QByteArray(3, '\0')));
}

TEST(AudioLevelTest, reportsAtMostEveryTenthOfASecond) {
    double now = 10.0;
    QList<float> reported;
    AudioLevelDelegate meter([&](float db) { reported << db; }, [&] { return now; });
    const SampleBuffer loud = audioAt(0, {1, -1});
    SampleBuffer tiny = loud;
    tiny.data = QByteArray(2, '\0');
    meter.captureOutput(loud);      // 10.0: first report
    now = 10.05;
    meter.captureOutput(loud);      // too soon
    now = 10.1;
    meter.captureOutput(loud);      // exactly 0.1 s: still too soon
    now = 10.2;
    meter.captureOutput(tiny);      // accepted but under 4 bytes: nothing reported, clock moves on
    now = 10.25;
    meter.captureOutput(loud);      // 0.05 s after the tiny buffer: too soon
    now = 10.31;
    meter.captureOutput(loud);
    EXPECT_EQ(reported.size(), 2);
}

} // namespace
} // namespace cutova
