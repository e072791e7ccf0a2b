// CaptureSession: at most one camera and one microphone, started and stopped together, whose
// samples go to the session's outputs: a MovieFileOutput recording them to a file and an audio
// data handler (the level meter). MovieFileOutput writes through AssetWriter: a QuickTime movie
// (H.264 + AAC) when the session has a camera, an M4A file (AAC) for a microphone alone. Its file
// time 0 is the first camera frame (the first audio sample without a camera); audio before it is
// dropped. A camera is shared with any other session running it (CameraFeed): a preview and a
// recording of the same camera run side by side. Configuration and start/stop on one thread (the
// main thread); samples arrive on the sources' threads and are encoded on the writer's thread.
#pragma once

#include "capture/CameraFeed.h"
#include "capture/CaptureDevice.h"
#include "capture/CaptureSource.h"
#include "media/AssetWriter.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace cutova {

// A device made ready for a session; creating one fails for a device that is gone.
class CaptureDeviceInput {
  public:
    static Result<std::shared_ptr<CaptureDeviceInput>, PlatformError> create(const CaptureDevice& device);
    const CaptureDevice& device() const { return device_; }

  private:
    explicit CaptureDeviceInput(CaptureDevice device) : device_(std::move(device)) {}
    CaptureDevice device_;
};

class CaptureSession;

class MovieFileOutput {
  public:
    // (file URL, error) once the file is finished or has failed; on the writer's thread.
    using Completion = std::function<void(const QUrl& url, std::optional<PlatformError> error)>;

    // Starts writing `url` from the next samples. An error (the file exists, the folder cannot be
    // written) is reported through `completion` at once and nothing is left behind.
    void startRecording(const QUrl& url, Completion completion);
    // Finishes the file after the samples already taken; completion follows. Idempotent.
    void stopRecording();
    bool isRecording() const;

  private:
    friend class CaptureSession;
    void attach(CaptureSession* session) { session_ = session; }
    void take(const SampleBuffer& sample, CaptureMediaType type);

    CaptureSession* session_ = nullptr;
    mutable std::mutex mutex_;
    std::shared_ptr<AssetWriter> writer_;
    std::shared_ptr<AssetWriterInput> video_;
    std::shared_ptr<AssetWriterInput> audio_;
    Completion completion_;
    bool sessionStarted_ = false;
};

class CaptureSession {
  public:
    CaptureSession() = default;
    ~CaptureSession(); // stops
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    void beginConfiguration() {}
    void commitConfiguration() {}
    // Whether the camera (once added, or `camera` when given) offers the preset's exact mode.
    bool canSetPreset(CapturePreset preset) const;
    // Any preset can be set: the camera then runs in the nearest mode it offers.
    void setPreset(CapturePreset preset) { preset_ = preset; }
    CapturePreset preset() const { return preset_; }

    bool canAddInput(const CaptureDeviceInput& input) const;
    void addInput(std::shared_ptr<CaptureDeviceInput> input);
    bool canAddOutput(const MovieFileOutput& output) const;
    void addOutput(std::shared_ptr<MovieFileOutput> output);
    // The audio data output: every microphone buffer (interleaved float32), on the source's thread.
    bool canAddAudioDataHandler() const { return !audioHandler_; }
    void setAudioDataHandler(std::function<void(const SampleBuffer&)> handler) { audioHandler_ = std::move(handler); }

    // The live picture of the camera (a preview view): every frame, on the camera's thread. May be
    // set, replaced or cleared (an empty handler) at any time from any thread; once it returns,
    // the previous handler is not called any more.
    void setVideoPreviewHandler(std::function<void(const SampleBuffer&)> handler);

    // The camera mode the preset selects (valid once a camera was added).
    QSize videoMode() const;
    bool hasCamera() const { return bool(camera_); }

    // Opens the devices and starts them; a device that cannot be opened stops the others again
    // and gives its description.
    std::optional<QString> startRunning();
    void stopRunning();
    bool isRunning() const { return running_; }

  private:
    friend class MovieFileOutput;
    void dispatch(const SampleBuffer& sample, CaptureMediaType type);

    CapturePreset preset_ = CapturePreset::high;
    std::shared_ptr<CaptureDeviceInput> camera_;
    std::shared_ptr<CaptureDeviceInput> microphone_;
    std::shared_ptr<MovieFileOutput> fileOutput_;
    std::function<void(const SampleBuffer&)> audioHandler_;
    std::mutex previewMutex_;
    std::function<void(const SampleBuffer&)> previewHandler_;
    std::unique_ptr<CameraFeed::Subscription> cameraFeed_;
    std::unique_ptr<CaptureSource> microphoneSource_;
    bool running_ = false;
};

} // namespace cutova
