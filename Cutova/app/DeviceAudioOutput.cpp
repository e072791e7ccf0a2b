#include "app/DeviceAudioOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <cstring>

namespace cutova {

namespace {

// Hands the sink what the player rendered; silence where the player is behind.
class RingReader : public QIODevice {
  public:
    AudioOutputSource* source = nullptr;

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const int frames = int(maxSize / qint64(2 * sizeof(float)));
        const int got = source ? source->read(reinterpret_cast<float*>(data), frames) : 0;
        std::memset(data + qint64(got) * 2 * qint64(sizeof(float)), 0,
                    size_t(frames - got) * 2 * sizeof(float));
        return qint64(frames) * 2 * qint64(sizeof(float));
    }
    qint64 writeData(const char*, qint64) override { return -1; }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 1 << 16; }
};

class DeviceAudioOutput : public AudioOutput {
  public:
    explicit DeviceAudioOutput(QAudioDevice device) : device_(std::move(device)) {}

    void start(int sampleRate, AudioOutputSource& source) override {
        reader_.source = &source;
        if (sink_ && sampleRate == sampleRate_) {
            if (sink_->state() == QAudio::SuspendedState) sink_->resume();
            return;
        }
        if (sink_) base_ += framesOf(sink_->processedUSecs());
        sampleRate_ = sampleRate;
        QAudioFormat format;
        format.setSampleRate(sampleRate);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Float);
        sink_ = std::make_unique<QAudioSink>(device_, format);
        sink_->setVolume(volume_);
        reader_.open(QIODevice::ReadOnly);
        sink_->start(&reader_);
    }
    void stop() override {
        if (sink_) sink_->suspend();
    }
    int64_t playedFrames() override { return base_ + (sink_ ? framesOf(sink_->processedUSecs()) : 0); }
    void setVolume(float volume) override {
        volume_ = volume;
        if (sink_) sink_->setVolume(volume);
    }

  private:
    int64_t framesOf(qint64 microseconds) const { return microseconds * sampleRate_ / 1000000; }

    QAudioDevice device_;
    RingReader reader_;
    std::unique_ptr<QAudioSink> sink_;
    int sampleRate_ = 0;
    int64_t base_ = 0;
    float volume_ = 1.0f;
};

} // namespace

std::unique_ptr<AudioOutput> makeDeviceAudioOutput() {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return nullptr;
    return std::make_unique<DeviceAudioOutput>(device);
}

} // namespace cutova
