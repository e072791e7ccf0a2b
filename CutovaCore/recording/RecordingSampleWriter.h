// The sample receivers of a recording, which run on capture and writer threads, never on the main
// thread: the level meter (AudioLevelDelegate), the microphone forwarder of a screen recording
// (MicAudioDelegate) and the screen stream's writer (ScreenRecordingStreamOutput). They talk to
// the writer through RecordingWriter, which AssetWriter stands behind in the application and a
// fake stands behind in tests; the live preview is any FrameSink.
#pragma once

#include "media/AssetWriter.h"
#include "media/SampleBuffer.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace cutova {

class SerialQueue;

class RecordingWriterInput {
  public:
    virtual ~RecordingWriterInput() = default;
    virtual bool isReadyForMoreMediaData() const = 0;
    virtual bool append(const SampleBuffer& sample) = 0;
    virtual void markAsFinished() = 0;
};

class RecordingWriter {
  public:
    using Status = AssetWriter::Status;
    virtual ~RecordingWriter() = default;
    virtual Status status() const = 0;
    virtual void startSession(const MediaTime& time) = 0;
    // `done` runs once on a thread of the writer's after the status has settled.
    virtual void finishWriting(std::function<void()> done) = 0;
    virtual QUrl outputURL() const = 0;
    virtual std::optional<PlatformError> error() const = 0;
};

std::shared_ptr<RecordingWriterInput> makeRecordingWriterInput(std::shared_ptr<AssetWriterInput> input);
std::shared_ptr<RecordingWriter> makeRecordingWriter(std::shared_ptr<AssetWriter> writer);

// Where the live preview's frames go (the record sheet's preview view). Any thread.
class FrameSink {
  public:
    enum class Status { ok, failed };
    virtual ~FrameSink() = default;
    virtual void enqueue(const SampleBuffer& sample) = 0;
    virtual Status status() const = 0;
    virtual void flush() = 0;
    virtual void flushAndRemoveImage() = 0;
};

// Level in dB of a block of interleaved 32-bit float samples: 10·log10 of their mean square,
// floored at −100 dB (mean squares ≤ 1e-10), unbounded above. nullopt below 4 bytes.
std::optional<float> audioLevelDecibels(const QByteArray& floatSamples);

class AudioLevelDelegate {
  public:
    using Clock = std::function<double()>; // seconds, monotonic
    // `clock` defaults to the capture host clock.
    explicit AudioLevelDelegate(std::function<void(float)> onLevel, Clock clock = {});
    // One microphone buffer, on the level queue: reported at most once per 0.1 s (a buffer at
    // exactly 0.1 s after the last accepted one is too soon).
    void captureOutput(const SampleBuffer& sample);

  private:
    std::function<void(float)> onLevel_;
    Clock clock_;
    double lastUpdate_;
};

class MicAudioDelegate {
  public:
    std::shared_ptr<RecordingWriterInput> audioWriterInput;
    std::weak_ptr<RecordingWriter> assetWriter;
    std::function<bool()> isWriterSessionStarted;

    // One microphone buffer, on the writer queue: appended only while the writer writes, the
    // input is ready and the session has started; otherwise dropped.
    void captureOutput(const SampleBuffer& sample);
};

class ScreenRecordingStreamOutput {
  public:
    enum class OutputType { screen, audio, other };

    std::shared_ptr<RecordingWriterInput> videoWriterInput;
    std::shared_ptr<RecordingWriterInput> systemAudioWriterInput;
    std::shared_ptr<RecordingWriter> assetWriter;
    std::weak_ptr<FrameSink> previewLayer;
    std::function<void()> onSessionStart;
    bool hasStartedSession = false;
    int64_t frameCounter = 0;

    // Every screen frame and system-audio buffer, on the writer queue.
    void stream(const SampleBuffer& sample, OutputType type);
};

// The screen frames a screen recording has handed its writer and that are still held there (queued,
// being converted or shown by the live preview): the capture thread waits while too many are, so
// the grab falls behind and catches up rather than queueing pictures (ScreenRecording.cpp).
// Any thread.
class ScreenFrameGate {
  public:
    // Returns once fewer frames are held than the gate lets in, after its wait limit, or when stopped.
    void waitForRoom();
    void enter();   // a frame handed to the writer
    void release(); // its last holder let go
    void stop();    // no more waiting: the capture is stopping

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    int inWriter_ = 0;
    bool stopping_ = false;
};

// Finishes a recording's writer from its writer queue: after the samples already queued there,
// marks each given input finished (so nothing can be appended after it), then finishes the
// writer; `done` runs on the writer's thread.
void finishRecordingWriter(SerialQueue& writerQueue, std::shared_ptr<RecordingWriter> writer,
                           std::vector<std::shared_ptr<RecordingWriterInput>> inputs, std::function<void()> done);

} // namespace cutova
