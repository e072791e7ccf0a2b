// Camera and microphone sessions recording through the synthetic devices (a test-pattern camera
// and a sine microphone opened through libavdevice's lavfi input), checked with ffprobe.
#include "capture/CaptureDevice.h"
#include "capture/CaptureSession.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace cutova {
namespace {

// The synthetic devices are switched on through the environment, so the variable has to be set
// before a test asks for the device lists, and it is cleared afterwards because it belongs to the
// whole process, not to one test. Tests that don't use this fixture run without it.
class CaptureSessionTest : public ::testing::Test {
  protected:
    void SetUp() override { qputenv("CUTOVA_SYNTHETIC_CAPTURE", "1"); }
    void TearDown() override { qunsetenv("CUTOVA_SYNTHETIC_CAPTURE"); }

    struct Outcome {
        QUrl url;
        std::optional<PlatformError> error;
        // Stays 0 in the callback, which fills just the first two members; record() sets it once
        // the completion has arrived.
        double elapsed = 0; // seconds from the start of recording to its completion
    };

    // Records the session for `seconds` and waits for the file output's completion.
    Outcome record(CaptureSession& session, const QString& path, double seconds) {
        auto output = std::make_shared<MovieFileOutput>();
        EXPECT_TRUE(session.canAddOutput(*output));
        session.addOutput(output);
        EXPECT_EQ(session.startRunning(), std::nullopt);
        // The callback refers to this local promise, so record() may not return before the
        // completion has run; the wait on the future below ensures that. The completion must come
        // exactly once: a second set_value would throw, and a missing one would block the wait for
        // good.
        std::promise<Outcome> done;
        const auto started = std::chrono::steady_clock::now();
        output->startRecording(QUrl::fromLocalFile(path), [&done](const QUrl& url, std::optional<PlatformError> error) {
            done.set_value({url, std::move(error)});
        });
        // The test thread sleeps here and then blocks on the future without running an event loop,
        // so neither the capture nor the completion may depend on events delivered to this thread.
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        output->stopRecording();
        Outcome outcome = done.get_future().get();
        outcome.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The session keeps running until the completion has come, so the file is finished while
        // its inputs are still live.
        session.stopRunning();
        return outcome;
    }

    // Each test gets its own fixture object and so its own folder, which goes when the test ends;
    // fixed file names can't collide between tests.
    QTemporaryDir dir;
};

TEST_F(CaptureSessionTest, syntheticDevicesAreListed) {
    // An assertion rather than an expectation, because front() on an empty list is undefined.
    ASSERT_EQ(CaptureDeviceList::cameras().size(), 1);
    EXPECT_EQ(CaptureDeviceList::cameras().front().localizedName, "Test Camera");
    ASSERT_EQ(CaptureDeviceList::microphones().size(), 1);
    EXPECT_EQ(CaptureDeviceList::microphones().front().localizedName, "Test Microphone");
}

TEST_F(CaptureSessionTest, cameraWithMicrophoneRecordsH264AndAacMovie) {
    CaptureSession session;
    session.setPreset(CapturePreset::medium);
    session.addInput(CaptureDeviceInput::create(CaptureDeviceList::cameras().front()).value());
    session.addInput(CaptureDeviceInput::create(CaptureDeviceList::microphones().front()).value());
    const QString path = dir.filePath("camera.mov");
    const Outcome outcome = record(session, path, 2.0);
    ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription.toStdString();
    EXPECT_EQ(outcome.url.toLocalFile(), path);

    const QJsonObject probe = test::probeWithFfprobe(path);
    const QJsonObject video = test::streamOfType(probe, "video");
    const QJsonObject audio = test::streamOfType(probe, "audio");
    EXPECT_EQ(video["codec_name"].toString(), "h264");
    EXPECT_EQ(video["width"].toInt(), 640);
    EXPECT_EQ(video["height"].toInt(), 480);
    EXPECT_EQ(audio["codec_name"].toString(), "aac");
    const double duration = probe["format"].toObject()["duration"].toString().toDouble();
    // About the two seconds asked for; a loaded machine may finish the stop late, never early.
    EXPECT_GT(duration, 1.6);
    // The upper bound grows with the time really spent: if the completion arrives 2.5 seconds
    // after the start, up to 2.6 seconds of movie are accepted.
    EXPECT_LE(duration, outcome.elapsed + 0.1);
}

// Two sessions recording one camera in different modes: the camera is opened once, runs in the
// larger mode, and each file has its own session's size.
TEST_F(CaptureSessionTest, twoSessionsShareOneCameraEachAtItsOwnSize) {
    const CaptureDevice camera = CaptureDeviceList::cameras().front();
    CaptureSession small;
    small.setPreset(CapturePreset::medium);
    small.addInput(CaptureDeviceInput::create(camera).value());
    auto smallOutput = std::make_shared<MovieFileOutput>();
    small.addOutput(smallOutput);
    // The smaller session starts first and is already recording when the larger one joins, so its
    // file has to keep its 640×480 size across that change.
    ASSERT_EQ(small.startRunning(), std::nullopt);
    std::promise<std::optional<PlatformError>> smallDone;
    smallOutput->startRecording(QUrl::fromLocalFile(dir.filePath("small.mov")),
                                [&smallDone](const QUrl&, std::optional<PlatformError> e) { smallDone.set_value(e); });

    CaptureSession large;
    large.setPreset(CapturePreset::hd1280x720);
    large.addInput(CaptureDeviceInput::create(camera).value());
    // The large session has its input but isn't started yet, so the one running camera is the
    // small session's.
    EXPECT_EQ(CameraFeed::runningCameraCount(), 1);
    const Outcome outcome = record(large, dir.filePath("large.mov"), 1.0); // joins the running camera
    ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription.toStdString();
    // record() has already stopped the large session by now; the small one must still be able to
    // finish its file after the other has left the camera.
    smallOutput->stopRecording();
    const std::optional<PlatformError> smallError = smallDone.get_future().get();
    ASSERT_FALSE(smallError) << smallError->localizedDescription.toStdString();
    small.stopRunning();
    // Both sessions still hold their inputs here: stopping them is what releases the camera, not
    // destroying them.
    EXPECT_EQ(CameraFeed::runningCameraCount(), 0);

    for (const auto& [name, size] : {std::pair{"small.mov", QSize(640, 480)}, std::pair{"large.mov", QSize(1280, 720)}}) {
        const QJsonObject video = test::streamOfType(test::probeWithFfprobe(dir.filePath(name)), "video");
        EXPECT_EQ(QSize(video["width"].toInt(), video["height"].toInt()), size) << name;
        EXPECT_GT(video["nb_frames"].toString().toInt(), 0) << name;
    }
}

TEST_F(CaptureSessionTest, microphoneAloneRecordsAacM4a) {
    CaptureSession session;
    session.addInput(CaptureDeviceInput::create(CaptureDeviceList::microphones().front()).value());
    const QString path = dir.filePath("audio.m4a");
    const Outcome outcome = record(session, path, 0.6);
    ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription.toStdString();
    const QJsonObject probe = test::probeWithFfprobe(path);
    EXPECT_EQ(test::streamOfType(probe, "audio")["codec_name"].toString(), "aac");
    EXPECT_TRUE(test::streamOfType(probe, "video").isEmpty());
    // A major brand is four characters long, so this one is padded with a space that has to be
    // trimmed before comparing.
    EXPECT_EQ(test::majorBrand(probe).trimmed(), "M4A");
}

// A preset the camera does not offer runs the camera in its nearest mode instead of failing.
TEST_F(CaptureSessionTest, unsupportedPresetChoosesTheNearestMode) {
    const CaptureDevice camera = CaptureDeviceList::cameras().front(); // 1280×720, 640×480, 320×240
    struct Case {
        CapturePreset preset;
        QSize mode;
        bool supported;
    } cases[] = {
        {CapturePreset::high, {1280, 720}, true},
        {CapturePreset::medium, {640, 480}, true},
        {CapturePreset::hd1280x720, {1280, 720}, true},
        {CapturePreset::hd1920x1080, {1280, 720}, false},
        {CapturePreset::uhd3840x2160, {1280, 720}, false},
    };
    for (const Case& c : cases) {
        // A new session for each case, so no earlier preset influences the mode chosen.
        CaptureSession session;
        session.addInput(CaptureDeviceInput::create(camera).value());
        // An unsupported preset is still applied below: for hd1920x1080 the answer here is false,
        // yet videoMode() gives 1280×720, the camera's largest mode. The session is not started
        // for this.
        EXPECT_EQ(session.canSetPreset(c.preset), c.supported);
        session.setPreset(c.preset);
        EXPECT_EQ(session.videoMode(), c.mode);
    }
    // Asks the chooser directly, with sizes the test camera lacks: "high" takes 2560×1440 although
    // 3840×2160 is offered, so it doesn't simply mean the largest mode.
    EXPECT_EQ(captureModeForPreset({QSize(3840, 2160), QSize(2560, 1440)}, CapturePreset::high), QSize(2560, 1440));
}

// A file output that cannot create its file reports the error and leaves nothing behind.
TEST_F(CaptureSessionTest, failedFileStartLeavesNoFile) {
    CaptureSession session;
    session.addInput(CaptureDeviceInput::create(CaptureDeviceList::microphones().front()).value());
    const QString path = dir.filePath("taken.m4a");
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // The session itself starts normally; the failure arrives through the recording's completion.
    // record() still calls stopRecording() after the failed start, which must not complete a
    // second time.
    const Outcome outcome = record(session, path, 0.1);
    ASSERT_TRUE(outcome.error);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would also fail
    // the test.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"taken.m4a"});
}

TEST(CaptureDeviceInputTest, missingCameraCannotBeOpened) {
    // "Gone" appears in the display name alone, not in the identifier or the path, so finding it
    // in the message shows that the error names the device as the user knows it.
    CaptureDevice gone{"v4l2:/dev/video-none", "Gone", CaptureMediaType::video, "v4l2", "/dev/video-none", {}};
    auto input = CaptureDeviceInput::create(gone);
    ASSERT_FALSE(input);
    EXPECT_TRUE(input.error().localizedDescription.contains("Gone"));
}

} // namespace
} // namespace cutova
