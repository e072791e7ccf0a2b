// RecordingService's screen recordings: a display, a region of it or a window, with the system audio and
// optionally a microphone, written through ScreenRecordingStreamOutput and MicAudioDelegate on
// the writer queue.
#include "recording/RecordingService.h"

#include "foundation/Uuid.h"

#include <QPointer>

#include <chrono>
#include <utility>

namespace cutova {

namespace {

// Bytes of samples the capture threads may have queued on the writer queue; beyond it a frame is
// dropped rather than letting a stalled writer pile up frames in memory (a 1080p frame is 8 MB).
// Audio has a small budget of its own, so frames filling theirs never cost a track its sound
// (4 MiB is about ten seconds of 48 kHz stereo float).
constexpr int64_t kScreenRecordingBytesInFlight = 96ll << 20;
constexpr int64_t kScreenRecordingAudioBytesInFlight = 4ll << 20;

int64_t screenRecordingSampleBytes(const SampleBuffer& sample) {
    return int64_t(sample.image.sizeInBytes()) + sample.data.size();
}

// Screen frames the capture lets into the writer at once, counting the one the live preview
// shows. Beyond them the capture thread waits for the writer instead of queueing more: the grab
// falls behind its schedule and catches up once a frame has gone through, each frame stamped when
// it was grabbed. A busy machine's stall then loses no frame and holds no more pictures, and the
// writer converts each picture while it is still in the processor's cache (a queue of cold 8 MB
// pictures made every frame half again as costly on a busy machine, so the writer fell further
// behind). After the wait limit the frame is offered anyway, and dropped if the writer is full.
constexpr int kScreenFramesInWriter = 4;
constexpr auto kScreenFrameWaitLimit = std::chrono::seconds(1);

// The same picture, not copied, counted in the gate until its last holder lets go of it.
QImage screenRecordingGatedPicture(const QImage& image, const std::shared_ptr<ScreenFrameGate>& gate) {
    struct Held {
        QImage image;
        std::shared_ptr<ScreenFrameGate> gate;
    };
    auto* held = new Held{image, gate};
    QImage gated(
        held->image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format(),
        [](void* info) {
            auto* h = static_cast<Held*>(info);
            h->gate->release();
            delete h;
        },
        held);
    if (gated.isNull()) {
        delete held;
        return image;
    }
    gate->enter();
    return gated;
}

} // namespace

void ScreenFrameGate::waitForRoom() {
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, kScreenFrameWaitLimit, [this] { return stopping_ || inWriter_ < kScreenFramesInWriter; });
}

void ScreenFrameGate::enter() {
    std::lock_guard lock(mutex_);
    ++inWriter_;
}

void ScreenFrameGate::release() {
    {
        std::lock_guard lock(mutex_);
        --inWriter_;
    }
    released_.notify_all();
}

void ScreenFrameGate::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
}

QString RecordingService::capturedWindowGoneNotice() {
    return QStringLiteral("The recording stopped because the window was closed or could no longer be read. What was "
                          "recorded until then is kept.");
}

QString RecordingService::capturedDisplayGoneNotice() {
    return QStringLiteral("The recording stopped because the display could no longer be read. What was recorded until "
                          "then is kept.");
}

void RecordingService::startScreenRecording(const ScreenCaptureMode& mode, bool includeMicrophone,
                                            const std::optional<CaptureDevice>& microphone) {
    const uint64_t generation = ++generation_;
    state = RecordingState::preparing();
    // A start from completed or error: whatever an earlier recording still holds goes.
    startWait_.cancel();
    if (captureSession_) captureSession_->stopRunning();
    captureSession_.reset();
    movieFileOutput_.reset();
    tearDownScreenCapture(true);

    if (!ScreenAccess::preflight()) return failScreenStart(ScreenAccess::noAccessDescription());
    const QRect area = screenRecordingArea(mode);
    if (area.isEmpty())
        return failScreenStart(QStringLiteral("The region to record is empty or lies outside the display."));
    auto preview = std::make_shared<ScreenPreviewSink>();
    screenPreviewLayer = preview;
    const QUrl url = QUrl::fromLocalFile(recordingsTemporaryDirectory() + QStringLiteral("/screen_") +
                                         uuidString(makeUuid()) + QStringLiteral(".mov"));

    ScreenStreamConfiguration configuration; // cursor, system audio 48 kHz stereo, at most 30 fps
    configuration.size = area.size();
    if (mode.kind == ScreenCaptureMode::Kind::region) configuration.sourceRect = area;
    if (mode.kind == ScreenCaptureMode::Kind::window) {
        // The window's own contents: the part of it on the display, in the window's coordinates.
        configuration.windowID = mode.window.windowID;
        configuration.sourceRect = area.translated(-mode.window.frame.topLeft());
    }
    screenStream_ = std::make_unique<ScreenStream>(mode.display, configuration);

    auto created = AssetWriter::create(url, MediaFileType::quickTimeMovie);
    if (!created) return failScreenStart(created.error().localizedDescription);
    assetWriter_ = created.value();
    auto video = AssetWriterInput::makeVideo(
        {area.width(), area.height(), int64_t(area.width()) * area.height() * 6, configuration.frameRate});
    video->setExpectsMediaDataInRealTime(true);
    assetWriter_->addInput(video);
    const AssetWriterInput::AudioSettings audioSettings{48000, 2, 192000};
    std::shared_ptr<AssetWriterInput> systemAudio;
    if (screenStream_->hasSystemAudio()) {
        systemAudio = AssetWriterInput::makeAudio(audioSettings);
        systemAudio->setExpectsMediaDataInRealTime(true);
        assetWriter_->addInput(systemAudio);
    } else {
        log_.info("No system audio source answers: recording the screen without system audio");
    }

    isWriterSessionStarted_ = std::make_shared<std::atomic<bool>>(false);
    if (!writerQueue_) writerQueue_ = std::make_shared<SerialQueue>(QStringLiteral("com.cutova.recording.writer"));
    auto queue = writerQueue_;
    auto videoInFlight = std::make_shared<std::atomic<int64_t>>(0);
    auto audioInFlight = std::make_shared<std::atomic<int64_t>>(0);
    // Hands a sample from a capture thread to the writer queue, within its kind's bytes in flight.
    auto toWriterQueue = [queue, videoInFlight, audioInFlight](const SampleBuffer& sample,
                                                               std::function<void(const SampleBuffer&)> write) {
        const bool isVideo = !sample.image.isNull();
        const auto& inFlight = isVideo ? videoInFlight : audioInFlight;
        const int64_t limit = isVideo ? kScreenRecordingBytesInFlight : kScreenRecordingAudioBytesInFlight;
        const int64_t bytes = screenRecordingSampleBytes(sample);
        if (inFlight->fetch_add(bytes) + bytes > limit) {
            inFlight->fetch_sub(bytes);
            return;
        }
        queue->async([sample, bytes, inFlight, write = std::move(write)] {
            write(sample);
            inFlight->fetch_sub(bytes);
        });
    };

    std::shared_ptr<AssetWriterInput> micInput;
    if (includeMicrophone && microphone) {
        auto input = CaptureDeviceInput::create(*microphone);
        if (!input) return failScreenStart(input.error().localizedDescription);
        micInput = AssetWriterInput::makeAudio(audioSettings);
        micInput->setExpectsMediaDataInRealTime(true);
        assetWriter_->addInput(micInput);
        micCaptureSession_ = std::make_unique<CaptureSession>();
        micCaptureSession_->beginConfiguration();
        micCaptureSession_->addInput(input.value());
        auto delegate = std::make_shared<MicAudioDelegate>();
        delegate->audioWriterInput = makeRecordingWriterInput(micInput);
        auto started = isWriterSessionStarted_;
        delegate->isWriterSessionStarted = [started] { return started->load(); };
        micAudioDelegate_ = delegate;
        // Each buffer goes to the file on the writer queue and to the level meter on its own queue.
        auto meter = attachLevelMeter();
        micCaptureSession_->setAudioDataHandler([toWriterQueue, delegate, meter](const SampleBuffer& sample) {
            meter(sample);
            toWriterQueue(sample, [delegate](const SampleBuffer& s) { delegate->captureOutput(s); });
        });
        micCaptureSession_->commitConfiguration();
    }

    auto writer = makeRecordingWriter(assetWriter_);
    if (micAudioDelegate_) micAudioDelegate_->assetWriter = writer;
    screenWriterInputs_ = {makeRecordingWriterInput(video), systemAudio ? makeRecordingWriterInput(systemAudio) : nullptr,
                           micInput ? makeRecordingWriterInput(micInput) : nullptr};
    auto output = std::make_shared<ScreenRecordingStreamOutput>();
    output->videoWriterInput = screenWriterInputs_[0];
    output->systemAudioWriterInput = screenWriterInputs_[1];
    output->assetWriter = writer;
    output->previewLayer = preview;
    output->onSessionStart = [started = isWriterSessionStarted_] { started->store(true); };
    streamOutput_ = output;

    using OutputType = ScreenRecordingStreamOutput::OutputType;
    auto gate = std::make_shared<ScreenFrameGate>();
    screenFrameGate_ = gate;
    screenStream_->addOutput(ScreenStream::OutputType::screen, [toWriterQueue, output, gate](const SampleBuffer& sample) {
        gate->waitForRoom();
        SampleBuffer gated = sample;
        gated.image = screenRecordingGatedPicture(sample.image, gate);
        toWriterQueue(gated, [output](const SampleBuffer& s) { output->stream(s, OutputType::screen); });
    });
    screenStream_->addOutput(ScreenStream::OutputType::audio, [toWriterQueue, output](const SampleBuffer& sample) {
        toWriterQueue(sample, [output](const SampleBuffer& s) { output->stream(s, OutputType::audio); });
    });
    // A screen capture that dies on its own (the X server went away) ends the recording with what
    // was written; system audio that stops only ends its own track early.
    QPointer<RecordingService> self(this);
    Scheduler* scheduler = &scheduler_;
    const bool windowMode = mode.kind == ScreenCaptureMode::Kind::window;
    screenStream_->setFailureHandler([self, scheduler, generation, windowMode](ScreenStream::OutputType type,
                                                                               const QString& description) {
        scheduler->post(
            [self, generation, type, description, windowMode] {
                if (!self || generation != self->generation_) return;
                if (type == ScreenStream::OutputType::audio) {
                    self->log_.error("System audio capture stopped: %s", description);
                    return;
                }
                self->log_.error("Screen capture stopped: %s", description);
                if (self->state.get().kind != RecordingState::Kind::recording) return;
                self->stopNotice_ = windowMode ? capturedWindowGoneNotice() : capturedDisplayGoneNotice();
                self->stopRecording();
            },
            self.data());
    });

    if (!assetWriter_->startWriting())
        return failScreenStart(assetWriter_->error() ? assetWriter_->error()->localizedDescription
                                                     : QStringLiteral("The file could not be written."));
    if (auto error = screenStream_->startCapture()) return failScreenStart(*error);
    if (micCaptureSession_)
        if (auto error = micCaptureSession_->startRunning()) return failScreenStart(*error);
    startElapsedTimer();
    state = RecordingState::recording();
}

void RecordingService::failScreenStart(const QString& description) {
    log_.error("Failed to start screen recording: %s", description);
    tearDownScreenCapture(true);
    audioLevelDelegate_.reset();
    audioLevelQueue_.reset();
    state = RecordingState::error(QStringLiteral("Failed to start screen recording: ") + description);
}

// Stops the capture threads and the microphone and drops the objects of a screen recording; with
// `cancelFile` a writer still held is cancelled, which removes its partial file.
void RecordingService::tearDownScreenCapture(bool cancelFile) {
    if (screenFrameGate_) screenFrameGate_->stop();
    if (screenStream_) screenStream_->stopCapture();
    if (micCaptureSession_) micCaptureSession_->stopRunning();
    screenStream_.reset();
    micCaptureSession_.reset();
    micAudioDelegate_.reset();
    streamOutput_.reset();
    if (assetWriter_ && cancelFile) assetWriter_->cancelWriting();
    if (screenPreviewLayer.get()) {
        screenPreviewLayer.get()->flushAndRemoveImage();
        screenPreviewLayer = nullptr;
    }
    assetWriter_.reset();
    screenWriterInputs_.clear();
    isWriterSessionStarted_.reset();
    screenFrameGate_.reset();
}

void RecordingService::stopScreenRecording() {
    const uint64_t generation = generation_;
    // Both captures have stopped delivering when stopCapture() returns: what they delivered is
    // queued on the writer queue, ahead of the finish below.
    if (screenFrameGate_) screenFrameGate_->stop();
    screenStream_->stopCapture();
    if (micCaptureSession_) micCaptureSession_->stopRunning();
    auto writer = assetWriter_;
    auto inputs = screenWriterInputs_;
    auto started = isWriterSessionStarted_;
    assetWriter_.reset(); // finished below, not cancelled
    tearDownScreenCapture(false);
    if (!writer) {
        state = RecordingState::error(QStringLiteral("No asset writer found"));
        return;
    }
    QPointer<RecordingService> self(this);
    Scheduler* scheduler = &scheduler_;
    auto report = [self, scheduler, generation](const QUrl& url, const std::optional<QString>& failure) {
        scheduler->post(
            [self, generation, url, failure] {
                if (self && generation == self->generation_) self->didFinishScreenRecording(url, failure);
            },
            self.data());
    };
    // The job holds the queue by pointer: a queue runs the jobs queued while it is being destroyed,
    // so it outlives them, and a job holding it strongly could end up destroying it on its own thread.
    SerialQueue* queue = writerQueue_.get();
    queue->async([queue, writer, inputs, started, report] {
        if (!started || !started->load()) {
            // Not one frame arrived: there is no movie to finish; leave no file.
            writer->cancelWriting();
            report(writer->outputURL(), QStringLiteral("No screen frames were recorded."));
            return;
        }
        std::vector<std::shared_ptr<RecordingWriterInput>> present;
        for (const auto& input : inputs)
            if (input) present.push_back(input);
        finishRecordingWriter(*queue, makeRecordingWriter(writer), present, [writer, report] {
            if (writer->status() == AssetWriter::Status::completed)
                report(writer->outputURL(), std::nullopt);
            else
                report(writer->outputURL(),
                       writer->error() ? writer->error()->localizedDescription : QStringLiteral("Unknown error"));
        });
    });
}

void RecordingService::didFinishScreenRecording(const QUrl& url, const std::optional<QString>& failure) {
    if (failure)
        state = RecordingState::error(QStringLiteral("Recording failed: ") + *failure);
    else
        state = RecordingState::completed(url, std::exchange(stopNotice_, QString()));
}

} // namespace cutova
