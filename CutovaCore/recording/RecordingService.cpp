/*
 * Drives camera and microphone recordings from start to finished file, and holds the stop, quit,
 * recovery and reset paths that screen recordings share. A start publishes preparing, builds a
 * capture session with a file output, and moves to recording once the output is writing. Stopping
 * only publishes stopping and asks the output to end; the output's completion is posted through
 * the scheduler and then settles the state as completed or error. Each start and reset changes the
 * generation number, which ties these delayed callbacks to their run, so a callback of an earlier
 * run changes nothing.
 */
#include "recording/RecordingService.h"

#include "foundation/Uuid.h"
#include "media/MediaProbe.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <sys/statvfs.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace cutova {

using namespace std::chrono_literals;

namespace {

struct AuthorizationHook {
    std::optional<CaptureAuthorization> status; // nullopt: the platform's answer (authorized)
    bool answer = true;                         // what the user answers when asked
};

// A function-local static handed out by reference, so the setter and the access checks see the
// same hook, whichever service instance asks.
AuthorizationHook& authorizationHook() {
    static AuthorizationHook hook;
    return hook;
}

// Only builds the URL and creates no file. The fresh UUID keeps two recordings in the same folder
// from sharing a name.
QUrl newRecordingURL(const QString& prefix, const QString& extension) {
    return QUrl::fromLocalFile(RecordingService::recordingsTemporaryDirectory() + QLatin1Char('/') + prefix +
                               uuidString(makeUuid()) + extension);
}

} // namespace

// The instance is never deleted, so the destructor's shutdown steps do not run for it at process
// exit.
RecordingService& RecordingService::shared() {
    static RecordingService* service = new RecordingService(); // lives for the whole process
    return *service;
}

RecordingService::RecordingService(Scheduler& scheduler, QObject* parent) : QObject(parent), scheduler_(scheduler) {}

// The generation changes first, so a completion already posted by the recording being stopped no
// longer matches if it is delivered during the teardown.
RecordingService::~RecordingService() {
    ++generation_;
    if (captureSession_) captureSession_->stopRunning();
    stopCameraPreview();
    tearDownScreenCapture(true);
}

void RecordingService::refreshSources() {
    refreshScreenSources();
    availableCameras = CaptureDeviceList::cameras();
    availableMicrophones = CaptureDeviceList::microphones();
}

// Publishes both lists on every path: without screen access, or when enumeration fails, they
// become empty rather than keep entries from an earlier listing. The width test is strict: a
// window 100 pixels wide is left out, one of 101 is listed.
void RecordingService::refreshScreenSources() {
    QString error;
    if (!ScreenAccess::preflight()) {
        availableDisplays = QList<ScreenDisplay>{};
        availableWindows = QList<ScreenWindow>{};
    } else if (auto content = ShareableContent::get(false, &error)) {
        availableDisplays = content->displays;
        QList<ScreenWindow> windows;
        for (const ScreenWindow& window : content->windows)
            if (window.isOnScreen && window.frame.width() > kMinimumWindowWidth) windows.append(window);
        availableWindows = windows;
    } else {
        log_.error("Failed to enumerate screen sources: %s", error);
        availableDisplays = QList<ScreenDisplay>{};
        availableWindows = QList<ScreenWindow>{};
    }
}

// Replaces the hook for the whole process, so it affects every instance until it is set again;
// passing nullopt brings back the default, authorized.
void RecordingService::setAuthorizationForTesting(std::optional<CaptureAuthorization> status, bool answer) {
    authorizationHook() = {status, answer};
}

// An unset hook counts as authorized. For notDetermined the scripted answer is returned but not
// stored, so the status stays notDetermined and updateCameraPreview still declines to open the
// camera afterwards.
bool RecordingService::requestAccess() {
    const AuthorizationHook& hook = authorizationHook();
    switch (hook.status.value_or(CaptureAuthorization::authorized)) {
    case CaptureAuthorization::authorized: return true;
    case CaptureAuthorization::notDetermined: return hook.answer;
    case CaptureAuthorization::denied:
    case CaptureAuthorization::restricted: return false;
    }
    return false;
}

bool RecordingService::requestCameraAccess() { return requestAccess(); }

void RecordingService::stopCameraPreview() {
    if (cameraPreviewSession_) cameraPreviewSession_->stopRunning();
    cameraPreviewSession_.reset();
}

// The session is kept even when the camera could not be added or the start failed, which is only
// logged. A non-null cameraPreviewSession() therefore does not prove that frames are arriving.
void RecordingService::updateCameraPreview(const CaptureDevice& camera) {
    stopCameraPreview();
    if (authorizationHook().status.value_or(CaptureAuthorization::authorized) != CaptureAuthorization::authorized)
        return; // no preview, and no prompt from here
    auto session = std::make_unique<CaptureSession>();
    session->setPreset(CapturePreset::medium);
    session->beginConfiguration();
    if (auto input = CaptureDeviceInput::create(camera);
        input && camera.mediaType == CaptureMediaType::video && session->canAddInput(*input.value()))
        session->addInput(input.value());
    session->commitConfiguration();
    if (auto error = session->startRunning()) log_.error("Camera preview did not start: %s", *error);
    cameraPreviewSession_ = std::move(session);
}
bool RecordingService::requestMicrophoneAccess() { return requestAccess(); }

void RecordingService::startCameraRecording(const CaptureDevice& camera, const std::optional<CaptureDevice>& microphone,
                                            CameraResolution resolution) {
    startSessionRecording(camera, microphone, resolution);
}

void RecordingService::startAudioRecording(const CaptureDevice& microphone) {
    startSessionRecording(microphone, std::nullopt, std::nullopt);
}

// The flag only selects the wording. The error state is published last, so whoever reacts to it
// already finds the session and the output gone.
void RecordingService::failStart(bool camera, const QString& description) {
    if (camera)
        log_.error("Failed to start camera recording: %s", description);
    else
        log_.error("Failed to start audio recording: %s", description);
    // Leave nothing running: the camera goes off and the session is dropped.
    if (captureSession_) captureSession_->stopRunning();
    captureSession_.reset();
    movieFileOutput_.reset();
    state = RecordingState::error(
        (camera ? QStringLiteral("Failed to start camera recording: ") : QStringLiteral("Failed to start audio recording: ")) +
        description);
}

// Common path for both kinds of session recording: a resolution means camera to ".mov", none means
// microphone to ".m4a". The session is assembled in a local variable and becomes a member only
// when fully configured, so an early return discards a session that was never started.
void RecordingService::startSessionRecording(const CaptureDevice& required, const std::optional<CaptureDevice>& microphone,
                                             std::optional<CameraResolution> resolution) {
    const bool camera = resolution.has_value();
    // The callbacks below capture this number and compare it when they run. If this start makes it
    // 5 and a reset makes it 6, a callback carrying 5 is ignored.
    const uint64_t generation = ++generation_;
    state = RecordingState::preparing();
    const QUrl url = camera ? newRecordingURL(QStringLiteral("camera_"), QStringLiteral(".mov"))
                            : newRecordingURL(QStringLiteral("audio_"), QStringLiteral(".m4a"));

    if (captureSession_) captureSession_->stopRunning(); // a start from error or completed
    auto session = std::make_unique<CaptureSession>();
    session->beginConfiguration();
    if (camera) {
        // Sizes the camera lacks run in its nearest mode instead of being refused.
        switch (*resolution) {
        case CameraResolution::automatic: session->setPreset(CapturePreset::high); break;
        case CameraResolution::hd720: session->setPreset(CapturePreset::hd1280x720); break;
        case CameraResolution::hd1080: session->setPreset(CapturePreset::hd1920x1080); break;
        case CameraResolution::uhd4k: break; // decided once the camera is known
        }
    }
    auto input = CaptureDeviceInput::create(required);
    if (!input) return failStart(camera, input.error().localizedDescription);
    // The required input is refused also when the device is of the other kind (a microphone
    // handed over as the camera).
    const CaptureMediaType requiredType = camera ? CaptureMediaType::video : CaptureMediaType::audio;
    if (required.mediaType != requiredType || !session->canAddInput(*input.value())) {
        state = RecordingState::error(camera ? QStringLiteral("Cannot add camera input")
                                             : QStringLiteral("Cannot add microphone input"));
        return;
    }
    session->addInput(input.value());
    // Has to follow addInput, because whether the 4K preset is possible depends on the camera in
    // the session. Without it the high preset is used, so the recording still starts.
    if (camera && *resolution == CameraResolution::uhd4k)
        session->setPreset(session->canSetPreset(CapturePreset::uhd3840x2160) ? CapturePreset::uhd3840x2160
                                                                              : CapturePreset::high);
    if (microphone) {
        auto micInput = CaptureDeviceInput::create(*microphone);
        if (!micInput) return failStart(camera, micInput.error().localizedDescription);
        // A microphone that cannot be opened fails the whole start above, but one of the wrong
        // kind, or one the session declines, is left out and the recording goes on without it.
        if (microphone->mediaType == CaptureMediaType::audio && session->canAddInput(*micInput.value()))
            session->addInput(micInput.value());
    }
    auto output = std::make_shared<MovieFileOutput>();
    if (!session->canAddOutput(*output)) {
        state = RecordingState::error(camera ? QStringLiteral("Cannot add movie file output")
                                             : QStringLiteral("Cannot add file output"));
        return;
    }
    session->addOutput(output);

    if (session->canAddAudioDataHandler()) session->setAudioDataHandler(attachLevelMeter());
    session->commitConfiguration();

    // Handed to the members before startRunning, since failStart stops and drops whatever the
    // members hold.
    captureSession_ = std::move(session);
    movieFileOutput_ = output;
    if (auto error = captureSession_->startRunning()) return failStart(camera, *error);

    auto startFile = [this, generation, url, output] {
        // For a camera this runs half a second after the start, so the run may have been reset or
        // replaced by then. Both the generation and the output must still be the ones captured.
        if (generation != generation_ || output != movieFileOutput_) return; // reset meanwhile
        QPointer<RecordingService> self(this);
        Scheduler* scheduler = &scheduler_;
        // The completion does no work itself but posts it through the scheduler. The service's
        // existence and the generation are tested inside the posted task, so a reset made between
        // the completion and its delivery is still noticed.
        output->startRecording(url, [self, scheduler, generation](const QUrl& fileURL, std::optional<PlatformError> error) {
            scheduler->post(
                [self, generation, fileURL, error] {
                    if (self && generation == self->generation_) self->didFinishRecording(fileURL, error);
                },
                self.data());
        });
        if (generation != generation_ || !output->isRecording()) return; // failed at once: its completion reports it
        // Before the state changes, so observers of recording already see an elapsed time of zero
        // and no notice left from an earlier run.
        startElapsedTimer();
        state = RecordingState::recording();
    };
    if (camera)
        startWait_ = scheduler_.after(500ms, startFile, this); // the camera settles before the file starts
    else
        startFile();
}

// The level meter: its own serial queue, reports posted to the main thread. Returns the handler
// that takes the microphone's buffers (on the capture thread).
std::function<void(const SampleBuffer&)> RecordingService::attachLevelMeter() {
    // The service holds the only lasting strong references to the queue and the delegate. The
    // returned handler keeps weak ones, so clearing audioLevelQueue_ and audioLevelDelegate_ is
    // enough to silence the meter, even if the session still delivers buffers.
    auto levelQueue = std::make_shared<SerialQueue>(QStringLiteral("com.cutova.recording.audiolevel"));
    QPointer<RecordingService> self(this);
    Scheduler* scheduler = &scheduler_;
    auto delegate = std::make_shared<AudioLevelDelegate>([self, scheduler](float level) {
        scheduler->post(
            [self, level] {
                if (self) self->inputAudioLevel = level;
            },
            self.data());
    });
    audioLevelQueue_ = levelQueue;
    audioLevelDelegate_ = delegate;
    std::weak_ptr<SerialQueue> weakQueue = levelQueue;
    std::weak_ptr<AudioLevelDelegate> weakDelegate = delegate;
    return [weakQueue, weakDelegate](const SampleBuffer& sample) {
        // The queue is checked when a buffer arrives and the delegate again when the queued block
        // runs, because the recording can end in between; either one missing drops the buffer.
        if (auto queue = weakQueue.lock())
            queue->async([weakDelegate, sample] {
                if (auto d = weakDelegate.lock()) d->captureOutput(sample);
            });
    };
}

void RecordingService::startElapsedTimer() {
    // Elapsed time is computed from this start on every tick instead of adding 0.1 s per tick, so
    // late or skipped ticks do not make it drift.
    recordingStartTime_ = scheduler_.now();
    elapsedTime = 0;
    stopNotice_.clear();
    elapsedTimer_ = scheduler_.every(
        100ms,
        [this] {
            if (recordingStartTime_)
                elapsedTime = std::chrono::duration<double>(scheduler_.now() - *recordingStartTime_).count();
            checkFreeDiskSpace();
        },
        this);
}

QString RecordingService::diskNearlyFullNotice() {
    return QStringLiteral("The recording stopped because the disk is nearly full. What was recorded until then is kept.");
}

QString RecordingService::recoveredRecordingNotice() {
    return QStringLiteral("This recording was cut short when Cutova quit unexpectedly. What was recorded until then "
                          "is kept: add it, or discard it.");
}

QString RecordingService::keptAtQuitNotice() {
    return QStringLiteral("This recording was stopped when Cutova quit. What was recorded until then is kept: add it, "
                          "or discard it.");
}

// Offers at most one file per call: the first, in oldest-first order, that can be probed. Files
// that fail the probe are passed over and left in place. A file without a numeric duration is
// offered with an elapsed time of zero.
bool RecordingService::offerRecoveredRecording() {
    if (state.get().kind != RecordingState::Kind::idle) return false;
    const QString stoppedFolder = QFileInfo(stoppedAtQuitRecordingsDirectory()).absoluteFilePath();
    for (const QString& path : recoveredRecordings()) {
        const auto probe = probeMedia(QUrl::fromLocalFile(path));
        if (!probe) continue;
        elapsedTime = probe.value()->duration.isNumeric() ? probe.value()->duration.seconds() : 0.0;
        // The folder alone tells the two origins apart, and with them which notice the user reads.
        const bool stoppedAtQuit = QFileInfo(path).absolutePath() == stoppedFolder;
        log_.info("Offering a recording kept from an earlier run: %s", QFileInfo(path).fileName());
        state = RecordingState::completed(QUrl::fromLocalFile(path),
                                          stoppedAtQuit ? keptAtQuitNotice() : recoveredRecordingNotice());
        return true;
    }
    return false;
}

// Blocks the caller until the file is finished or the limit passes. A recording that was already
// completed skips both the stop and the wait and goes straight to being kept.
std::optional<QString> RecordingService::keepRecordingAtQuit(std::chrono::milliseconds limit) {
    const auto kind = state.get().kind;
    if (kind == RecordingState::Kind::preparing && !screenStream_ && !(movieFileOutput_ && movieFileOutput_->isRecording())) {
        // The camera was still settling: nothing is recorded yet.
        log_.info("Quitting before the recording began: nothing recorded");
        resetRecording();
        return std::nullopt;
    }
    if (kind == RecordingState::Kind::recording) {
        log_.notice("Quitting while recording: stopping the recording to keep it");
        stopRecording();
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The outcome arrives as a task posted to the main thread, which this loop occupies, so it
    // must run due tasks or events itself or the state would never leave stopping. The deadline
    // uses the real clock, so the wait ends under virtual time too.
    while (state.get().kind == RecordingState::Kind::stopping && std::chrono::steady_clock::now() < deadline) {
        if (scheduler_.mode() == Scheduler::Mode::virtualTime) {
            scheduler_.runDue();
        } else {
            // Only what finishes the file: the window system and sockets wait.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
        }
        // Tested again so that a recording finished by the pass above is not delayed by another
        // sleep, while an unfinished one does not spin the processor.
        if (state.get().kind == RecordingState::Kind::stopping) std::this_thread::sleep_for(5ms);
    }
    // The file may still be written to at this point, so it is not moved and no path is returned.
    if (state.get().kind == RecordingState::Kind::stopping) {
        log_.error("The recording was not finished in time at quit: what was written is kept for the next launch");
        return std::nullopt;
    }
    const std::optional<QString> kept = keepCompletedRecordingAtQuit();
    if (kept) log_.notice("Kept the recording for the next launch: %s", QFileInfo(*kept).fileName());
    return kept;
}

// The twentieth applies between 320 MiB and 10 GiB: a 4 GiB disk keeps about 205 MiB free. A 100
// MiB disk would give 5 MiB and is raised to 16 MiB; a 1 TiB disk is held to 512 MiB.
int64_t RecordingService::freeSpaceFloor(int64_t totalBytes) {
    return std::clamp(totalBytes / 20, int64_t(16) << 20, int64_t(512) << 20);
}

// Called on every tick of the elapsed timer, so a stop from here cancels that timer from within
// its own tick. If the filesystem cannot be queried, the recording carries on.
void RecordingService::checkFreeDiskSpace() {
    if (state.get().kind != RecordingState::Kind::recording) return;
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(recordingsTemporaryDirectory()).constData(), &fs) != 0) return;
    // f_bavail counts the blocks open to unprivileged processes, which can be fewer than all free
    // blocks; both counts are in units of f_frsize.
    const int64_t available = int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
    const int64_t floor = minimumFreeDiskSpace.value_or(freeSpaceFloor(int64_t(fs.f_blocks) * int64_t(fs.f_frsize)));
    if (available >= floor) return;
    log_.error("Stopping the recording: %ld bytes left on the disk", long(available));
    // Set before stopping, because didFinishRecording moves this text into the completed state.
    stopNotice_ = diskNearlyFullNotice();
    stopRecording();
}

void RecordingService::stopElapsedTimer() { elapsedTimer_.cancel(); }

// Does nothing outside recording, so a second call while stopping is harmless. It only requests
// the end; the final state comes with the completion.
void RecordingService::stopRecording() {
    if (state.get().kind != RecordingState::Kind::recording) return;
    // Published before the output is told to stop, so it cannot overwrite a final state set by the
    // completion.
    state = RecordingState::stopping();
    stopElapsedTimer();
    if (screenStream_)
        stopScreenRecording();
    else if (movieFileOutput_)
        movieFileOutput_->stopRecording();
}

// Ends a camera or microphone run, whether it was stopped or failed by itself. Everything is
// released before the final state is published, so an observer of that state finds no session left
// over. Taking the notice with exchange also empties it, so it is reported once.
void RecordingService::didFinishRecording(const QUrl& url, const std::optional<PlatformError>& error) {
    if (captureSession_) captureSession_->stopRunning();
    captureSession_.reset();
    movieFileOutput_.reset();
    audioLevelDelegate_.reset();
    audioLevelQueue_.reset();
    stopElapsedTimer();
    startWait_.cancel();
    if (error)
        state = RecordingState::error(QStringLiteral("Recording failed: ") + error->localizedDescription);
    else
        state = RecordingState::completed(url, std::exchange(stopNotice_, QString()));
}

// Abandons whatever is running or waiting, from any state. The generation must change before the
// output is stopped; otherwise the completion of that stop would count as current and replace idle
// with completed or error.
void RecordingService::resetRecording() {
    ++generation_;
    stopElapsedTimer();
    stopCameraPreview();
    startWait_.cancel();
    if (movieFileOutput_) movieFileOutput_->stopRecording(); // its completion is dropped (older generation)
    if (captureSession_) captureSession_->stopRunning();
    captureSession_.reset();
    movieFileOutput_.reset();
    tearDownScreenCapture(true);
    audioLevelDelegate_.reset();
    audioLevelQueue_.reset();
    stopNotice_.clear();
    state = RecordingState::idle();
    elapsedTime = 0;
    // The same value the level is created with, so after a reset the meter shows its initial
    // reading instead of the last one measured.
    inputAudioLevel = -50.0f;
}

} // namespace cutova
