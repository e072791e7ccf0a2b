/*
 * Connects one camera and one microphone to a file writer, an audio handler and a preview.
 * startRunning() opens the devices; their threads then bring each sample to dispatch(), which
 * hands it to the handlers and to the file output's take(). Recording is separate from running:
 * startRecording() builds a writer from the session's inputs, and take() fills it until
 * stopRecording() detaches it. Inputs have to be added before running starts, and the file output
 * too, because its presence fixes the camera's frame size.
 */
#include "capture/CaptureSession.h"

#include <QFileInfo>

namespace cutova {

namespace {
PlatformError captureSessionError(const QString& text) { return {PlatformErrorDomain::avFoundation, AVErrorCode::unknown, text, {}}; }
} // namespace

Result<std::shared_ptr<CaptureDeviceInput>, PlatformError> CaptureDeviceInput::create(const CaptureDevice& device) {
    if (device.uniqueID.isEmpty() || device.inputFormat.isEmpty())
        return Failure{captureSessionError(QStringLiteral("The capture device is not available."))};
    // Just V4L2 cameras are checked here, by their device path; any other source that is gone
    // shows up when startRunning() opens it.
    if (device.inputFormat == "v4l2" && !QFileInfo::exists(device.url))
        return Failure{captureSessionError(QStringLiteral("The camera “%1” is no longer connected.").arg(device.localizedName))};
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(device));
}

// MARK: MovieFileOutput

void MovieFileOutput::startRecording(const QUrl& url, Completion completion) {
    // A unique_lock, because the error paths release it before calling completion: a callback that
    // asks isRecording() would otherwise deadlock on this mutex.
    std::unique_lock lock(mutex_);
    const bool hasCamera = session_ && session_->hasCamera();
    auto created = AssetWriter::create(url, hasCamera ? MediaFileType::quickTimeMovie : MediaFileType::appleM4A);
    if (!created) {
        lock.unlock();
        completion(url, created.error());
        return;
    }
    auto writer = created.value();
    if (hasCamera) {
        // startRunning() derives its mode from the same videoMode(), so the preset must stay
        // unchanged between the two calls for frames and file to agree in size.
        const QSize size = session_->videoMode();
        video_ = AssetWriterInput::makeVideo({size.width(), size.height(), 0, 30});
        video_->setExpectsMediaDataInRealTime(true);
        writer->addInput(video_);
    }
    if (session_ && session_->microphone_) {
        audio_ = AssetWriterInput::makeAudio({48000, 2, 192000});
        audio_->setExpectsMediaDataInRealTime(true);
        writer->addInput(audio_);
    }
    if (!writer->startWriting()) {
        const PlatformError error = writer->error().value_or(captureSessionError("The file could not be written."));
        writer->cancelWriting();
        video_.reset();
        audio_.reset();
        lock.unlock();
        completion(url, error);
        return;
    }
    writer_ = std::move(writer);
    completion_ = std::move(completion);
    sessionStarted_ = false;
}

void MovieFileOutput::take(const SampleBuffer& sample, CaptureMediaType type) {
    std::lock_guard lock(mutex_);
    if (!writer_ || writer_->status() != AssetWriter::Status::writing) return;
    // Only the time source may start the file's clock. With a camera, audio at 10.00 s is dropped,
    // a frame at 10.05 s becomes file time 0, and audio at 10.06 s lands at 0.06 s.
    const bool timeSource = type == CaptureMediaType::video || !video_;
    if (!sessionStarted_) {
        if (!timeSource) return; // audio before the first frame
        writer_->startSession(sample.presentationTime);
        sessionStarted_ = true;
    }
    auto& input = type == CaptureMediaType::video ? video_ : audio_;
    // A sample the input has no room for is dropped, so the capture thread does not wait for the
    // encoder.
    if (input && input->isReadyForMoreMediaData()) input->append(sample);
}

void MovieFileOutput::stopRecording() {
    std::shared_ptr<AssetWriter> writer;
    Completion completion;
    bool sessionStarted = false;
    {
        // Taking the writer out under the lock makes take() ignore later samples and a second
        // stopRecording() return early, while the callbacks below run unlocked.
        std::lock_guard lock(mutex_);
        sessionStarted = sessionStarted_;
        writer = std::move(writer_);
        completion = std::move(completion_);
        video_.reset();
        audio_.reset();
    }
    if (!writer) return;
    // Also the case when audio arrived but no camera frame did, since that audio was dropped.
    if (!sessionStarted) {
        // Nothing arrived: the writer has nothing to finish; say so and leave no file.
        writer->cancelWriting();
        if (completion)
            completion(writer->outputURL(),
                       captureSessionError(QStringLiteral("No samples were recorded.")));
        return;
    }
    // The lambda holds the writer, which this object has already given up, until finishing is
    // done.
    writer->finishWriting([writer, completion] {
        std::optional<PlatformError> error;
        if (writer->status() != AssetWriter::Status::completed)
            error = writer->error().value_or(captureSessionError(QStringLiteral("Unknown error")));
        if (completion) completion(writer->outputURL(), error);
    });
}

bool MovieFileOutput::isRecording() const {
    std::lock_guard lock(mutex_);
    // False as soon as stopRecording() has taken the writer, even while the file is still being
    // finished.
    return bool(writer_);
}

// MARK: CaptureSession

CaptureSession::~CaptureSession() { stopRunning(); }

bool CaptureSession::canSetPreset(CapturePreset preset) const {
    return camera_ ? deviceSupportsPreset(camera_->device(), preset) : true;
}

bool CaptureSession::canAddInput(const CaptureDeviceInput& input) const {
    if (running_) return false;
    return input.device().mediaType == CaptureMediaType::video ? !camera_ : !microphone_;
}

void CaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> input) {
    if (!input || !canAddInput(*input)) return;
    (input->device().mediaType == CaptureMediaType::video ? camera_ : microphone_) = std::move(input);
}

bool CaptureSession::canAddOutput(const MovieFileOutput&) const { return !fileOutput_ && !running_; }

void CaptureSession::addOutput(std::shared_ptr<MovieFileOutput> output) {
    if (!output || fileOutput_) return;
    // The output keeps a plain pointer to this session and reads its inputs in startRecording(),
    // so the session must still exist then.
    output->attach(this);
    fileOutput_ = std::move(output);
}

QSize CaptureSession::videoMode() const {
    return camera_ ? captureModeForPreset(camera_->device().modes, preset_) : QSize();
}

void CaptureSession::setVideoPreviewHandler(std::function<void(const SampleBuffer&)> handler) {
    std::lock_guard lock(previewMutex_);
    previewHandler_ = std::move(handler);
}

void CaptureSession::dispatch(const SampleBuffer& sample, CaptureMediaType type) {
    if (type == CaptureMediaType::audio && audioHandler_) audioHandler_(sample);
    if (type == CaptureMediaType::video) {
        // The lock is held during the call, so replacing the handler waits for a running one; a
        // handler must not call setVideoPreviewHandler() itself.
        std::lock_guard lock(previewMutex_);
        if (previewHandler_) previewHandler_(sample);
    }
    if (fileOutput_) fileOutput_->take(sample, type);
}

std::optional<QString> CaptureSession::startRunning() {
    if (running_) return std::nullopt;
    if (camera_) {
        // A recording's file has one frame size; a preview takes the frames as the camera runs.
        const QSize mode = videoMode();
        QString error;
        cameraFeed_ = CameraFeed::subscribe(camera_->device(), mode, fileOutput_ ? mode : QSize(),
                                            [this](const SampleBuffer& s) { dispatch(s, CaptureMediaType::video); }, &error);
        if (!cameraFeed_) return error;
    }
    if (microphone_) {
        microphoneSource_ = std::make_unique<CaptureSource>(microphone_->device(), CaptureSourceOptions{});
        if (auto error = microphoneSource_->start([this](const SampleBuffer& s) { dispatch(s, CaptureMediaType::audio); })) {
            microphoneSource_.reset();
            cameraFeed_.reset(); // stops the camera again
            return error;
        }
    }
    // Samples may already have arrived before this, as dispatch() does not look at running_.
    running_ = true;
    return std::nullopt;
}

void CaptureSession::stopRunning() {
    cameraFeed_.reset(); // leaves the camera's feed; the camera stops when no other session uses it
    // Joins the microphone's thread, whose callback uses this session; hence not to be called from
    // the audio handler. A recording stays open until stopRecording().
    if (microphoneSource_) microphoneSource_->stop();
    microphoneSource_.reset();
    running_ = false;
}

} // namespace cutova
