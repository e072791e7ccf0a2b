#include "app/DeviceAudioOutput.h"

#include "foundation/Scheduler.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <chrono>
#include <vector>

namespace cutova {

namespace {

constexpr int kBytesPerFrame = 2 * int(sizeof(float));
// What the device holds ahead of what it plays: enough to ride over a busy main thread, short
// enough that a pause is heard at once (a pause or a seek drops it anyway).
constexpr double kDeviceBufferSeconds = 0.2;
// A device that holds sound and plays none of it for this long is gone (a sound server that
// hangs, a device that stops taking sound without saying so).
constexpr auto kStallLimit = std::chrono::seconds(2);

class DeviceAudioOutput : public AudioOutput {
  public:
    explicit DeviceAudioOutput(QAudioDevice device) : device_(std::move(device)) {}

    ~DeviceAudioOutput() override { release(); }

    void start(int sampleRate, AudioOutputSource& source) override {
        source_ = &source;
        if (fallback_) return fallback_->start(sampleRate, source);
        if (running_) return;
        if (!sink_ || sampleRate != sampleRate_) {
            release();
            sampleRate_ = sampleRate;
            QAudioFormat format;
            format.setSampleRate(sampleRate);
            format.setChannelCount(2);
            format.setSampleFormat(QAudioFormat::Float);
            sink_ = std::make_unique<QAudioSink>(device_, format);
            sink_->setBufferSize(qsizetype(kDeviceBufferSeconds * sampleRate) * kBytesPerFrame);
            sink_->setVolume(volume_);
        }
        // Pushed rather than pulled: the device is only given what the player has rendered, so
        // when the player falls behind the device waits, and its played count (the clock)
        // waits with it instead of running ahead over silence.
        stream_ = sink_->start();
        written_ = 0;
        lastPlayed_ = 0;
        lastProgress_ = std::chrono::steady_clock::now();
        running_ = true;
        if (!stream_ || failed()) return loseDevice();
        service();
    }

    void stop() override {
        if (fallback_) return fallback_->stop();
        if (!running_) return;
        played();
        if (fallback_) return fallback_->stop(); // it went just now
        base_ += lastPlayed_;
        lastPlayed_ = 0;
        running_ = false;
        stream_ = nullptr;
        // Drops what the device still holds: after a pause or a seek the player renders again
        // from the clock's time, and the old sound must not be heard first.
        sink_->reset();
    }

    int64_t playedFrames() override {
        if (fallback_) return lostAt_ + fallback_->playedFrames();
        if (running_) played();
        return base_ + lastPlayed_;
    }

    void setVolume(float volume) override {
        volume_ = volume;
        if (fallback_) fallback_->setVolume(volume);
        if (sink_) sink_->setVolume(volume);
    }

    // Gives the device what the player has rendered, as far as the device has room.
    void service() override {
        if (fallback_) return fallback_->service();
        if (!running_) return;
        if (played(); !running_) return; // the device went
        const int room = int(sink_->bytesFree() / kBytesPerFrame);
        if (room <= 0) return;
        scratch_.resize(size_t(room) * 2);
        const int got = source_->read(scratch_.data(), room);
        if (got <= 0) return;
        const qint64 bytes = qint64(got) * kBytesPerFrame;
        const qint64 taken = stream_->write(reinterpret_cast<const char*>(scratch_.data()), bytes);
        // The device took less than it said it had room for: the rest is lost, as a skip.
        if (taken > 0) written_ += taken / kBytesPerFrame;
    }

  private:
    // Reads what the device has played of this stream into lastPlayed_; gives the device up
    // when it failed or stalled.
    void played() {
        if (failed()) return loseDevice();
        const int64_t now = framesOf(sink_->processedUSecs());
        const auto clock = std::chrono::steady_clock::now();
        if (now > lastPlayed_) {
            lastPlayed_ = now;
            lastProgress_ = clock;
        } else if (written_ - lastPlayed_ > sampleRate_ / 10 && clock - lastProgress_ > kStallLimit) {
            return loseDevice();
        }
    }

    bool failed() const {
        const QAudio::Error error = sink_->error();
        return (error != QAudio::NoError && error != QAudio::UnderrunError) ||
               sink_->state() == QAudio::StoppedState;
    }

    // The device went (the sound server stopped, the device was taken away): the clock goes on
    // from what was played, on the scheduler's clock, and the sound is discarded from here on.
    void loseDevice() {
        const int64_t playedSoFar = base_ + lastPlayed_;
        running_ = false;
        stream_ = nullptr;
        release();
        lostAt_ = playedSoFar;
        fallback_ = std::make_unique<NullAudioOutput>([] { return Scheduler::main().now(); });
        fallback_->setVolume(volume_);
        if (source_) fallback_->start(sampleRate_, *source_);
    }

    void release() {
        if (!sink_) return;
        // A sink whose server went cannot be flushed; it is only let go.
        if (sink_->state() != QAudio::StoppedState) sink_->reset();
        sink_.reset();
    }

    int64_t framesOf(qint64 microseconds) const { return microseconds * sampleRate_ / 1000000; }

    QAudioDevice device_;
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* stream_ = nullptr;
    AudioOutputSource* source_ = nullptr;
    std::vector<float> scratch_;
    int sampleRate_ = 0;
    bool running_ = false;
    int64_t base_ = 0;       // frames played by the streams before the current one
    int64_t lastPlayed_ = 0; // frames the current stream has played
    int64_t written_ = 0;    // frames given to the current stream
    std::chrono::steady_clock::time_point lastProgress_;
    float volume_ = 1.0f;
    std::unique_ptr<NullAudioOutput> fallback_;
    int64_t lostAt_ = 0;
};

} // namespace

std::unique_ptr<AudioOutput> makeDeviceAudioOutput() {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return nullptr;
    return std::make_unique<DeviceAudioOutput>(device);
}

} // namespace cutova
