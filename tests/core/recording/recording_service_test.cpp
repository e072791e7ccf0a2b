// The recording service with the synthetic camera and microphone: its state sequence, files and
// error texts, the level it publishes, stopping and resetting, and its private temporary folder.
#include "foundation/Paths.h"
#include "recording/RecordingService.h"
#include "foundation/Uuid.h"
#include "media/MediaProbe.h"
#include "support/MediaFixtures.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cutova {
namespace {

using Kind = RecordingState::Kind;

class RecordingServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        qunsetenv("XDG_RUNTIME_DIR"); // the folder then lives in the test's private cache folder
        qputenv("CUTOVA_SYNTHETIC_CAPTURE", "1");
    }
    void SetUp() override {
        service.state.subscribe(&context, [this](const RecordingState& s) { states << s.kind; }, Delivery::changesOnly);
        service.refreshSources();
    }
    void TearDown() override { service.resetRecording(); }

    bool waitFor(Kind kind, int ms = 10000) {
        return QTest::qWaitFor([&] { return service.state.get().kind == kind; }, ms);
    }

    QObject context;
    RecordingService service;
    QList<Kind> states;
};

TEST_F(RecordingServiceTest, microphoneRecordingRunsThroughItsStates) {
    ASSERT_EQ(service.availableMicrophones.get().size(), 1);
    EXPECT_EQ(service.inputAudioLevel.get(), -50.0f);
    service.stopRecording(); // outside a recording: nothing
    EXPECT_TRUE(states.isEmpty());

    service.startAudioRecording(service.availableMicrophones.get().front());
    ASSERT_EQ(service.state.get().kind, Kind::recording) << service.state.get().message.toStdString();
    // Waited for rather than slept on: a loaded machine may take far longer to run the meter.
    testing::waitFor([&] { return service.elapsedTime.get() > 0.3 && service.inputAudioLevel.get() > -50.0f; });
    EXPECT_GT(service.elapsedTime.get(), 0.3);
    EXPECT_GT(service.inputAudioLevel.get(), -50.0f); // the sine reaches the meter
    service.stopRecording();
    service.stopRecording(); // a second stop does nothing
    ASSERT_TRUE(waitFor(Kind::completed));
    EXPECT_EQ(states, (QList<Kind>{Kind::preparing, Kind::recording, Kind::stopping, Kind::completed}));

    const QFileInfo file(service.state.get().url.toLocalFile());
    EXPECT_EQ(file.absolutePath(), QFileInfo(RecordingService::recordingsTemporaryDirectory()).absoluteFilePath());
    EXPECT_TRUE(file.fileName().startsWith("audio_"));
    EXPECT_TRUE(file.fileName().endsWith(".m4a"));
    EXPECT_TRUE(parseUuid(file.fileName().mid(6, 36)).has_value());
    EXPECT_EQ(test::streamOfType(test::probeWithFfprobe(file.filePath()), "audio")["codec_name"].toString(), "aac");
    EXPECT_EQ(service.captureSession(), nullptr);

    service.resetRecording();
    EXPECT_EQ(service.state.get(), RecordingState::idle());
    EXPECT_EQ(service.elapsedTime.get(), 0.0);
    EXPECT_EQ(service.inputAudioLevel.get(), -50.0f);
}

// A disk that runs nearly full stops the recording on its own: the file is finished and offered,
// with a notice of what happened, instead of failing once nothing more can be written.
TEST_F(RecordingServiceTest, nearlyFullDiskStopsWithAUsableFile) {
    service.startAudioRecording(service.availableMicrophones.get().front());
    ASSERT_EQ(service.state.get().kind, Kind::recording) << service.state.get().message.toStdString();
    QTest::qWait(500);
    service.minimumFreeDiskSpace = std::numeric_limits<int64_t>::max(); // more than any disk has left
    ASSERT_TRUE(waitFor(Kind::completed)) << service.state.get().message.toStdString();
    EXPECT_EQ(states, (QList<Kind>{Kind::preparing, Kind::recording, Kind::stopping, Kind::completed}));
    EXPECT_EQ(service.state.get().message, RecordingService::diskNearlyFullNotice());
    const QJsonObject probe = test::probeWithFfprobe(service.state.get().url.toLocalFile());
    EXPECT_EQ(test::streamOfType(probe, "audio")["codec_name"].toString(), "aac");
    EXPECT_GT(probe["format"].toObject()["duration"].toString().toDouble(), 0.3);

    // The next recording, stopped by the user, carries no notice.
    service.minimumFreeDiskSpace = 0;
    service.startAudioRecording(service.availableMicrophones.get().front());
    QTest::qWait(300);
    service.stopRecording();
    ASSERT_TRUE(waitFor(Kind::completed)) << service.state.get().message.toStdString();
    EXPECT_TRUE(service.state.get().message.isEmpty());
}

// A 1080p request on a camera that tops out at 720p records at 720p instead of failing.
TEST_F(RecordingServiceTest, cameraRecordingUsesTheNearestModeTheCameraOffers) {
    // Timed from the start request: the state turns to recording on the capture thread's turn,
    // which a loaded machine may show the test later than the first frame is written.
    QElapsedTimer recorded;
    recorded.start();
    service.startCameraRecording(service.availableCameras.get().front(), service.availableMicrophones.get().front(),
                                 CameraResolution::hd1080);
    EXPECT_EQ(service.state.get().kind, Kind::preparing); // the camera settles for 0.5 s first
    ASSERT_TRUE(waitFor(Kind::recording, 3000));
    // Two seconds of pictures written: a loaded machine makes the synthetic camera's pictures, and
    // writes them, well after the wall clock's two seconds.
    const QDir own(RecordingService::recordingsTemporaryDirectory());
    ASSERT_TRUE(testing::waitFor([&] {
        QTest::qWait(100);
        for (const QString& name : own.entryList({QStringLiteral(".camera_*.part")}, QDir::Files | QDir::Hidden)) {
            const auto probe = probeMedia(QUrl::fromLocalFile(own.filePath(name)));
            if (probe && probe.value()->duration.isNumeric() && probe.value()->duration.seconds() >= 2.0) return true;
        }
        return false;
    }));
    service.stopRecording();
    ASSERT_TRUE(waitFor(Kind::completed)) << service.state.get().message.toStdString();
    const double elapsed = recorded.elapsed() / 1000.0;
    const QString path = service.state.get().url.toLocalFile();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("camera_"));
    EXPECT_TRUE(path.endsWith(".mov"));
    const QJsonObject probe = test::probeWithFfprobe(path);
    EXPECT_EQ(test::streamOfType(probe, "video")["codec_name"].toString(), "h264");
    EXPECT_EQ(test::streamOfType(probe, "video")["width"].toInt(), 1280);
    EXPECT_EQ(test::streamOfType(probe, "audio")["codec_name"].toString(), "aac");
    // The two seconds written and what came before the stop; never more than the time since the
    // request.
    const double duration = probe["format"].toObject()["duration"].toString().toDouble();
    EXPECT_GT(duration, 1.7);
    EXPECT_LE(duration, elapsed + 0.1);
}

// The record sheet previews the chosen camera while the service records it: one camera, opened
// once (a second open of a camera fails, as with V4L2), feeding both sessions. A 4K request on a
// camera without 4K records in the high mode.
TEST_F(RecordingServiceTest, cameraPreviewAndRecordingShareTheCamera) {
    const CaptureDevice camera = service.availableCameras.get().front();
    {
        // What a session alone would meet: the camera is busy while another capture holds it.
        CaptureSource first(camera, {QSize(640, 480)});
        ASSERT_EQ(first.start([](const SampleBuffer&) {}), std::nullopt);
        CaptureSource second(camera, {QSize(640, 480)});
        const std::optional<QString> busy = second.start([](const SampleBuffer&) {});
        ASSERT_TRUE(busy.has_value());
        EXPECT_TRUE(busy->contains("busy")) << busy->toStdString();
    }

    service.updateCameraPreview(camera);
    CaptureSession* preview = service.cameraPreviewSession();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isRunning());
    EXPECT_EQ(preview->videoMode(), QSize(640, 480)); // medium
    std::atomic<int> previewFrames{0};
    preview->setVideoPreviewHandler([&previewFrames](const SampleBuffer& s) {
        if (!s.image.isNull()) ++previewFrames;
    });
    ASSERT_TRUE(testing::waitFor([&] { return previewFrames > 3; }, 5000));

    service.startCameraRecording(camera, service.availableMicrophones.get().front(), CameraResolution::uhd4k);
    ASSERT_TRUE(waitFor(Kind::recording, 3000)) << service.state.get().message.toStdString();
    EXPECT_EQ(CameraFeed::runningCameraCount(), 1);
    const int before = previewFrames;
    EXPECT_TRUE(testing::waitFor([&] { return previewFrames > before + 5; }, 10000)); // the preview goes on
    service.stopRecording();
    ASSERT_TRUE(waitFor(Kind::completed)) << service.state.get().message.toStdString();
    const QJsonObject video = test::streamOfType(test::probeWithFfprobe(service.state.get().url.toLocalFile()), "video");
    EXPECT_EQ(video["codec_name"].toString(), "h264");
    EXPECT_EQ(QSize(video["width"].toInt(), video["height"].toInt()), QSize(1280, 720)); // high, not 4K
    EXPECT_GT(video["nb_frames"].toString().toInt(), 0);

    // The recording has let go; the preview still runs.
    const int afterStop = previewFrames;
    ASSERT_TRUE(testing::waitFor([&] { return previewFrames > afterStop + 3; }, 5000));
    EXPECT_EQ(service.cameraPreviewSession(), preview);

    // A second preview replaces the first; without camera access there is none, and no prompt.
    service.updateCameraPreview(camera);
    EXPECT_TRUE(service.cameraPreviewSession()->isRunning());
    EXPECT_EQ(CameraFeed::runningCameraCount(), 1);
    RecordingService::setAuthorizationForTesting(CaptureAuthorization::notDetermined, true);
    service.updateCameraPreview(camera);
    RecordingService::setAuthorizationForTesting(std::nullopt);
    EXPECT_EQ(service.cameraPreviewSession(), nullptr);
    EXPECT_EQ(CameraFeed::runningCameraCount(), 0);

    service.updateCameraPreview(camera);
    ASSERT_NE(service.cameraPreviewSession(), nullptr);
    service.resetRecording(); // stops the preview too
    EXPECT_EQ(service.cameraPreviewSession(), nullptr);
    EXPECT_EQ(CameraFeed::runningCameraCount(), 0);
}

TEST_F(RecordingServiceTest, startFailuresCarryTheirTextsAndLeaveNothingRunning) {
    const CaptureDevice camera = service.availableCameras.get().front();
    const CaptureDevice microphone = service.availableMicrophones.get().front();
    const CaptureDevice gone{"v4l2:/dev/video-gone", "Gone Camera", CaptureMediaType::video, "v4l2", "/dev/video-gone", {}};
    const CaptureDevice noMicrophone{};
    struct Case {
        std::function<void()> start;
        QString message;
    } cases[] = {
        {[&] { service.startCameraRecording(gone, std::nullopt, CameraResolution::automatic); },
         "Failed to start camera recording: The camera “Gone Camera” is no longer connected."},
        {[&] { service.startCameraRecording(camera, noMicrophone, CameraResolution::uhd4k); },
         "Failed to start camera recording: The capture device is not available."},
        {[&] { service.startAudioRecording(noMicrophone); },
         "Failed to start audio recording: The capture device is not available."},
        // A device of the other kind is refused as the required input.
        {[&] { service.startCameraRecording(microphone, std::nullopt, CameraResolution::automatic); },
         "Cannot add camera input"},
        {[&] { service.startAudioRecording(camera); }, "Cannot add microphone input"},
    };
    for (const Case& c : cases) {
        c.start();
        EXPECT_EQ(service.state.get(), RecordingState::error(c.message));
        EXPECT_EQ(service.captureSession(), nullptr);
    }
}

// A file that cannot be written after the session started turns the session off and leaves
// no partial file.
TEST_F(RecordingServiceTest, failedFileStopsTheSessionAndLeavesNoFile) {
    // The folder is swapped for a plain file, so the recording's file cannot be created (tests may
    // run as root, for whom permissions do not stop a write).
    const QString folder = RecordingService::recordingsTemporaryDirectory();
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_TRUE(QDir().rename(folder, folder + ".away"));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    service.startAudioRecording(service.availableMicrophones.get().front());
    const bool failed = waitFor(Kind::error, 3000);
    QFile::remove(folder);
    ASSERT_TRUE(QDir().rename(folder + ".away", folder));
    ASSERT_TRUE(failed) << int(service.state.get().kind);
    EXPECT_TRUE(service.state.get().message.startsWith("Recording failed: "));
    EXPECT_EQ(service.captureSession(), nullptr);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

TEST(RecordingStateTest, equalityAndRawValues) {
    EXPECT_EQ(RecordingState::completed(QUrl("file:///a.mov")), RecordingState::completed(QUrl("file:///a.mov")));
    EXPECT_NE(RecordingState::completed(QUrl("file:///a.mov")), RecordingState::completed(QUrl("file:///b.mov")));
    EXPECT_NE(RecordingState::error("x"), RecordingState::error("y"));
    QStringList raw;
    for (auto t : kAllRecordingSourceTypes) raw << rawValue(t);
    for (auto r : kAllCameraResolutions) raw << rawValue(r);
    EXPECT_EQ(raw, (QStringList{"screen", "camera", "audio", "Auto", "720p", "1080p", "4K"}));
}

TEST(RecordingAccessTest, answersByAuthorization) {
    RecordingService service;
    EXPECT_TRUE(service.requestCameraAccess());
    RecordingService::setAuthorizationForTesting(CaptureAuthorization::denied, true);
    EXPECT_FALSE(service.requestMicrophoneAccess());
    RecordingService::setAuthorizationForTesting(CaptureAuthorization::notDetermined, false);
    EXPECT_FALSE(service.requestCameraAccess());
    RecordingService::setAuthorizationForTesting(CaptureAuthorization::notDetermined, true);
    EXPECT_TRUE(service.requestCameraAccess());
    RecordingService::setAuthorizationForTesting(std::nullopt);
}

// The folder is this user's 0700 folder and never a symlink; clean-up removes this instance's
// files and ended instances' leftovers, never a live instance's recording or a link's target.
TEST(RecordingFolderTest, privateFolderAndCleanup) {
    qunsetenv("XDG_RUNTIME_DIR");
    QTemporaryDir scratch;
    const QString target = scratch.filePath("elsewhere");
    QDir().mkpath(target);
    QFile(target + "/precious").open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(target, scratch.filePath("link")));
    EXPECT_FALSE(ensurePrivateRecordingFolder(scratch.filePath("link")));
    QDir().mkpath(scratch.filePath("open"));
    ::chmod(QFile::encodeName(scratch.filePath("open")).constData(), 0755);
    EXPECT_TRUE(ensurePrivateRecordingFolder(scratch.filePath("open")));
    EXPECT_EQ(QFileInfo(scratch.filePath("open")).permissions() & 0x0077, 0); // no group or other rights

    const QString own = RecordingService::recordingsTemporaryDirectory();
    const QString root = QFileInfo(own).absolutePath();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(root).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    QFile(own + "/camera_OLD.mov").open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(target, root + "/instance-LINK"));
    const QString live = root + "/instance-LIVE";
    QDir().mkpath(live);
    QFile(live + "/screen_LIVE.mov").open(QIODevice::WriteOnly);
    const int lockFd = ::open(QFile::encodeName(live + "/.lock").constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0); // another instance still running
    const QString ended = root + "/instance-ENDED";
    QDir().mkpath(ended);
    QFile(ended + "/audio_ENDED.m4a").open(QIODevice::WriteOnly);
    QFile(ended + "/.lock").open(QIODevice::WriteOnly);

    RecordingService::cleanupTemporaryRecordings();
    ::close(lockFd);
    EXPECT_FALSE(QFile::exists(own + "/camera_OLD.mov"));
    EXPECT_TRUE(QFileInfo(own).isDir());
    EXPECT_TRUE(QFile::exists(target + "/precious"));
    EXPECT_FALSE(QFileInfo(root + "/instance-LINK").isSymLink());
    EXPECT_TRUE(QFile::exists(live + "/screen_LIVE.mov"));
    EXPECT_FALSE(QFileInfo::exists(ended));
}

// Recordings go to the cache folder on disk even when a runtime folder (a RAM filesystem) exists,
// and the free space left is sized to the filesystem recorded onto.
TEST(RecordingFolderOnDiskTest, cacheFolderNotRuntimeAndAFloorSizedToTheDisk) {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString own = RecordingService::recordingsTemporaryDirectory();
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_TRUE(own.startsWith(cachesDirectory() + "/CutovaRecordings/instance-")) << own.toStdString();
    EXPECT_TRUE(QDir(runtime.path()).isEmpty());

    constexpr int64_t MiB = int64_t(1) << 20;
    const struct {
        int64_t total, floor;
    } cases[] = {{100 * MiB, 16 * MiB}, {400 * MiB, 20 * MiB}, {int64_t(3276) * MiB, int64_t(3276) * MiB / 20},
                 {int64_t(64) << 30, 512 * MiB}, {0, 16 * MiB}};
    for (const auto& c : cases) EXPECT_EQ(RecordingService::freeSpaceFloor(c.total), c.floor) << c.total;
}

} // namespace
} // namespace cutova
