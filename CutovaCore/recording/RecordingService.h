// RecordingService: the one object behind every recording from the record sheet. It lists the
// displays, windows, cameras and microphones, asks for access, records a display, a region of it or a window with
// the system audio and optionally a microphone, a camera (with a microphone) to a ".mov" or a
// microphone alone to a ".m4a", publishes its state, the elapsed time and the input level, and
// keeps each recording in a private temporary folder until the sheet keeps or discards it.
//
// The temporary folder is this user's own: "CutovaRecordings" in the cache folder (on disk, not
// the runtime folder's RAM filesystem), created 0700 and never used through a symlink or when another user owns it; each
// running instance records into its own subfolder, locked while the instance lives, so clean-up
// (at launch and at termination) removes only this instance's files and leftovers of instances
// that have ended, never another instance's live recording.
//
// Main thread only. Frames and samples are captured, converted and encoded on capture and writer
// threads; the main thread only sees the elapsed time, the level and the outcome.
#pragma once

#include <functional>

#include "capture/CaptureDevice.h"
#include "capture/CaptureSession.h"
#include "capture/ScreenCapture.h"
#include "capture/SerialQueue.h"
#include "foundation/Log.h"
#include "foundation/Published.h"
#include "foundation/Scheduler.h"
#include "recording/RecordingSampleWriter.h"
#include "recording/RecordingTypes.h"
#include "recording/ScreenPreviewSink.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace cutova {

// Creates `path` as a 0700 folder of this user or accepts one that already is; false for a symlink,
// another user's folder or a file.
bool ensurePrivateRecordingFolder(const QString& path);

enum class CaptureAuthorization { notDetermined, denied, restricted, authorized };

class RecordingService : public QObject {
  public:
    static RecordingService& shared();
    explicit RecordingService(Scheduler& scheduler = Scheduler::main(), QObject* parent = nullptr);
    ~RecordingService() override;

    Published<RecordingState> state{RecordingState::idle()};
    Published<double> elapsedTime{0};
    Published<float> inputAudioLevel{-50.0f};
    Published<QList<ScreenDisplay>> availableDisplays;
    // Windows on screen wider than kMinimumWindowWidth pixels, in the window manager's order.
    Published<QList<ScreenWindow>> availableWindows;
    static constexpr int kMinimumWindowWidth = 100; // a window must be strictly wider to be listed
    // The live preview of the running screen recording (every second written frame); none otherwise.
    Published<std::shared_ptr<ScreenPreviewSink>> screenPreviewLayer;
    Published<QList<CaptureDevice>> availableCameras;
    Published<QList<CaptureDevice>> availableMicrophones;

    // This instance's recordings folder (see above); created on first use.
    static QString recordingsTemporaryDirectory();
    // Removes this instance's recordings and the folders of instances that have ended, but for
    // the files `isReferenced` names (by absolute path): a recording whose copy into the library
    // failed is still the file a project refers to, so it stays, and so does its folder.
    // A recording of an ended run that was still being written (the run crashed or was killed)
    // is not removed but kept, when what it holds plays, in recoveredRecordingsDirectory().
    static void cleanupTemporaryRecordings(const std::function<bool(const QString& path)>& isReferenced = {});
    // "recovered" beside the instance folders (0700): interrupted recordings waiting to be
    // added or discarded; "stopped" beside it: those the quit stopped or found waiting for review
    // (keepRecordingAtQuit). Both, oldest first, in recoveredRecordings().
    static QString recoveredRecordingsDirectory();
    static QString stoppedAtQuitRecordingsDirectory();
    static QStringList recoveredRecordings();
    // When idle and such a recording waits: the state becomes completed with that file and
    // recoveredRecordingNotice() (keptAtQuitNotice() for one of "stopped"), the elapsed time its
    // duration, so the record sheet reviews it (discard removes it, adding copies it into the
    // project). True when one was offered.
    bool offerRecoveredRecording();
    static QString recoveredRecordingNotice();
    static QString keptAtQuitNotice();

    // The application is quitting, however it was asked to (Quit, closing the window, a signal,
    // the session manager): a recording under way is stopped as Stop does and its file finished,
    // waiting for that at most `limit` (main-thread events are handled meanwhile); a start still
    // waiting for its camera is called off, with nothing recorded. The finished recording, like
    // one finished earlier and neither added nor discarded, moves to
    // stoppedAtQuitRecordingsDirectory(), where the next launch offers it. One still being written
    // when the limit passes stays where it is, and the clean-up keeps what it holds. Returns the
    // kept file.
    std::optional<QString> keepRecordingAtQuit(std::chrono::milliseconds limit);

    void refreshSources();
    // Re-lists only the displays and windows (cheap: one X round trip per window), so a picker can
    // follow windows opened or closed while it is shown.
    void refreshScreenSources();
    // Linux grants capture devices to the user's session; a test hook stands in for the answers
    // of platforms that ask.
    bool requestCameraAccess();
    bool requestMicrophoneAccess();
    static void setAuthorizationForTesting(std::optional<CaptureAuthorization> status, bool answer = true);

    void startCameraRecording(const CaptureDevice& camera, const std::optional<CaptureDevice>& microphone,
                              CameraResolution resolution);
    void startAudioRecording(const CaptureDevice& microphone);
    // Records `mode` (a display, a region of it or one window) at its real pixel size
    // (screenRecordingArea) to "screen_<UUID>.mov": H.264
    // video, the system audio as an AAC 48 kHz stereo track (when a sound server offers it) and,
    // when `includeMicrophone` and a microphone is given, that microphone as a second AAC track,
    // whose level is published meanwhile. Every sample is written on the writer queue. A failed
    // start stops what it started and leaves no file.
    void startScreenRecording(const ScreenCaptureMode& mode, bool includeMicrophone,
                              const std::optional<CaptureDevice>& microphone);
    // Runs the record sheet's camera preview: stops the running preview session, then (with camera
    // access already granted; this never asks) starts a medium-size session of `camera` with no
    // outputs, kept in cameraPreviewSession(). It shares the camera with a recording of it.
    void updateCameraPreview(const CaptureDevice& camera);
    void stopRecording();
    void resetRecording();

    // A running recording stops on its own when the disk of the recordings folder has less free
    // space than this (by default freeSpaceFloor() of that filesystem's size), and ends completed
    // with its file, which stays usable, and diskNearlyFullNotice() as the state's message (rather
    // than failing once the disk is full).
    std::optional<int64_t> minimumFreeDiskSpace;
    // The free space a recording leaves on a filesystem of `totalBytes`: a twentieth of it, at
    // least 16 MiB and at most 512 MiB, so a small disk is not full before the first frame.
    static int64_t freeSpaceFloor(int64_t totalBytes);
    static QString diskNearlyFullNotice();
    // Likewise when the screen capture ends on its own: the recorded window closed, or the display
    // went away (the X server ended).
    static QString capturedWindowGoneNotice();
    static QString capturedDisplayGoneNotice();

    // The capture session of the running camera or microphone recording (tests, the sheet).
    const CaptureSession* captureSession() const { return captureSession_.get(); }
    // The same, to watch its camera's live picture (CaptureSession::setVideoPreviewHandler)
    // without opening the camera a second time.
    CaptureSession* recordingCaptureSession() { return captureSession_.get(); }
    // The camera preview's running session, or none; a preview view attaches its frame handler
    // (CaptureSession::setVideoPreviewHandler). The sheet may stop and clear it when it closes.
    CaptureSession* cameraPreviewSession() const { return cameraPreviewSession_.get(); }
    void stopCameraPreview();
    // The running screen capture, if any (tests, benches).
    const ScreenStream* screenStream() const { return screenStream_.get(); }
    bool isScreenCaptureIdle() const { return !screenStream_ && !micCaptureSession_ && !assetWriter_; }

  private:
    void startSessionRecording(const CaptureDevice& required, const std::optional<CaptureDevice>& microphone,
                               std::optional<CameraResolution> resolution);
    void failStart(bool camera, const QString& description);
    void startElapsedTimer();
    void stopElapsedTimer();
    void didFinishRecording(const QUrl& url, const std::optional<PlatformError>& error);
    bool requestAccess();
    std::function<void(const SampleBuffer&)> attachLevelMeter();
    void failScreenStart(const QString& description);
    void tearDownScreenCapture(bool cancelFile);
    void stopScreenRecording();
    void didFinishScreenRecording(const QUrl& url, const std::optional<QString>& failure);
    std::optional<QString> keepCompletedRecordingAtQuit();

    Scheduler& scheduler_;
    Logger log_{QStringLiteral("RecordingService")};
    std::unique_ptr<CaptureSession> captureSession_;
    std::unique_ptr<CaptureSession> cameraPreviewSession_;
    std::shared_ptr<MovieFileOutput> movieFileOutput_;
    std::shared_ptr<SerialQueue> audioLevelQueue_;
    std::shared_ptr<AudioLevelDelegate> audioLevelDelegate_;
    std::optional<Duration> recordingStartTime_;
    ScopedTask elapsedTimer_;
    ScopedTask startWait_;
    // Screen recording: frames, system audio and microphone samples are all written on
    // writerQueue_ ("com.cutova.recording.writer").
    std::shared_ptr<SerialQueue> writerQueue_;
    std::unique_ptr<ScreenStream> screenStream_;
    std::shared_ptr<ScreenRecordingStreamOutput> streamOutput_;
    std::shared_ptr<AssetWriter> assetWriter_;
    std::vector<std::shared_ptr<RecordingWriterInput>> screenWriterInputs_; // video, system audio, microphone
    std::shared_ptr<std::atomic<bool>> isWriterSessionStarted_;
    std::shared_ptr<ScreenFrameGate> screenFrameGate_; // the screen frames in the writer
    std::unique_ptr<CaptureSession> micCaptureSession_;
    std::shared_ptr<MicAudioDelegate> micAudioDelegate_;
    void checkFreeDiskSpace();
    QString stopNotice_; // why the running recording was stopped by the service itself
    uint64_t generation_ = 0; // bumped by every start and reset: late callbacks of older runs are dropped
};

} // namespace cutova
