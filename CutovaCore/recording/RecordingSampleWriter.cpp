/*
 * Passes captured samples to a recording's writer and measures sound levels. The first screen
 * frame that can be written opens the writer's session, and both system audio and microphone
 * samples are dropped until then or until their gate reports it open. Samples are also dropped,
 * not held, while the writer is not writing or an input is not ready. Finishing goes through the
 * writer's queue, which closes the inputs before the file.
 */
#include "recording/RecordingSampleWriter.h"

#include "capture/CaptureSource.h"
#include "capture/SerialQueue.h"

#include <cmath>
#include <limits>

namespace cutova {

namespace {

// Shares ownership of the real input, so it lives as long as any recording object still holds this
// adapter.
class AssetInputAdapter final : public RecordingWriterInput {
  public:
    explicit AssetInputAdapter(std::shared_ptr<AssetWriterInput> input) : input_(std::move(input)) {}
    bool isReadyForMoreMediaData() const override { return input_->isReadyForMoreMediaData(); }
    bool append(const SampleBuffer& sample) override { return input_->append(sample); }
    void markAsFinished() override { input_->markAsFinished(); }

  private:
    std::shared_ptr<AssetWriterInput> input_;
};

class AssetWriterAdapter final : public RecordingWriter {
  public:
    explicit AssetWriterAdapter(std::shared_ptr<AssetWriter> writer) : writer_(std::move(writer)) {}
    Status status() const override { return writer_->status(); }
    void startSession(const MediaTime& time) override { writer_->startSession(time); }
    void finishWriting(std::function<void()> done) override { writer_->finishWriting(std::move(done)); }
    QUrl outputURL() const override { return writer_->outputURL(); }
    std::optional<PlatformError> error() const override { return writer_->error(); }

  private:
    std::shared_ptr<AssetWriter> writer_;
};

} // namespace

std::shared_ptr<RecordingWriterInput> makeRecordingWriterInput(std::shared_ptr<AssetWriterInput> input) {
    return std::make_shared<AssetInputAdapter>(std::move(input));
}

std::shared_ptr<RecordingWriter> makeRecordingWriter(std::shared_ptr<AssetWriter> writer) {
    return std::make_shared<AssetWriterAdapter>(std::move(writer));
}

// Ten times the base-10 logarithm of the mean square, over all samples of the buffer together. A
// constant 0.5 has a mean square of 0.25, about -6 dB. The floor of 1e-10 makes silence -100 dB
// instead of minus infinity.
std::optional<float> audioLevelDecibels(const QByteArray& floatSamples) {
    const qsizetype count = floatSamples.size() / 4;
    if (count < 1) return std::nullopt;
    const float* samples = reinterpret_cast<const float*>(floatSamples.constData());
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
    double meanSquare = sum / double(count);
    if (meanSquare <= 1e-10) meanSquare = 1e-10;
    return float(10.0 * std::log10(meanSquare));
}

// Starting at minus infinity lets the first sample through whatever the clock reads.
AudioLevelDelegate::AudioLevelDelegate(std::function<void(float)> onLevel, Clock clock)
    : onLevel_(std::move(onLevel)), clock_(clock ? std::move(clock) : Clock(&captureHostTime)),
      lastUpdate_(-std::numeric_limits<double>::infinity()) {}

void AudioLevelDelegate::captureOutput(const SampleBuffer& sample) {
    const double now = clock_();
    if (now - lastUpdate_ <= 0.1) return;
    // Recorded before the format check, so a sample in another format also uses up the interval.
    lastUpdate_ = now;
    if (sample.sampleFormat != SampleFormat::float32) return;
    if (auto level = audioLevelDecibels(sample.data)) onLevel_(*level);
}

void MicAudioDelegate::captureOutput(const SampleBuffer& sample) {
    // The writer is held weakly and locked for this call only; once it is gone, samples are
    // ignored. An unset session callback counts as not started.
    const auto writer = assetWriter.lock();
    if (!audioWriterInput || !writer) return;
    if (writer->status() == RecordingWriter::Status::writing && audioWriterInput->isReadyForMoreMediaData() &&
        isWriterSessionStarted && isWriterSessionStarted())
        audioWriterInput->append(sample);
}

void ScreenRecordingStreamOutput::stream(const SampleBuffer& sample, OutputType type) {
    if (!sample.isValid()) return;
    if (!assetWriter || assetWriter->status() != RecordingWriter::Status::writing) return;
    if (type == OutputType::screen) {
        if (!videoWriterInput || !videoWriterInput->isReadyForMoreMediaData()) return;
        // Reached only when the input is ready, so the session starts at the time of a frame that
        // is then appended, not of one that was dropped.
        if (!hasStartedSession) {
            assetWriter->startSession(sample.presentationTime);
            hasStartedSession = true;
            if (onSessionStart) onSessionStart();
        }
        videoWriterInput->append(sample);
        ++frameCounter;
        // The preview gets every second frame handed to the writer: the 2nd, the 4th and so on.
        if (frameCounter % 2 == 0) {
            if (auto preview = previewLayer.lock()) {
                if (preview->status() == FrameSink::Status::failed) preview->flush();
                preview->enqueue(sample);
            }
        }
    } else if (type == OutputType::audio) {
        if (!hasStartedSession || !systemAudioWriterInput || !systemAudioWriterInput->isReadyForMoreMediaData()) return;
        systemAudioWriterInput->append(sample);
    }
}

void finishRecordingWriter(SerialQueue& writerQueue, std::shared_ptr<RecordingWriter> writer,
                           std::vector<std::shared_ptr<RecordingWriterInput>> inputs, std::function<void()> done) {
    // The closure owns the writer and inputs until it runs, so the caller may let go of them at
    // once. Null inputs are skipped, which lets a recording without some source pass its empty
    // slot.
    writerQueue.async([writer = std::move(writer), inputs = std::move(inputs), done = std::move(done)]() mutable {
        for (const auto& input : inputs)
            if (input) input->markAsFinished();
        writer->finishWriting(std::move(done));
    });
}

} // namespace cutova
