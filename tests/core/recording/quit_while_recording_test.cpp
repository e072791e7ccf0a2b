// The application quits while a recording is under way, or while one waits for review: the
// recording is stopped as Stop does, its file finished and kept beside the interrupted ones,
// where the clean-up at termination leaves it and the next launch offers it. Each kind of source
// is recorded for real: a display, a region and a window of a private X server (Xvfb), and the
// synthetic camera and microphone.
#include "recording/RecordingService.h"
#include "foundation/Uuid.h"
#include "support/MediaFixtures.h"
#include "support/XTestWindow.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace cutova {
namespace {

using namespace std::chrono_literals;
using Kind = RecordingState::Kind;

class QuitWhileRecordingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("CUTOVA_SYNTHETIC_CAPTURE", "1");
        xvfb = new testing::XvfbServer(QSize(640, 360));
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        if (!xvfb->isRunning()) GTEST_SKIP() << xvfb->unavailableReason().toStdString();
        emptyKeptFolders();
    }
    void TearDown() override {
        // What a test's recordings left behind is not offered to the next test.
        RecordingService::cleanupTemporaryRecordings();
        emptyKeptFolders();
    }

    static void emptyKeptFolders() {
        for (const QString& folder : {RecordingService::stoppedAtQuitRecordingsDirectory(),
                                      RecordingService::recoveredRecordingsDirectory()})
            QDir(folder).removeRecursively();
    }
    static QStringList ownFiles() {
        return QDir(RecordingService::recordingsTemporaryDirectory()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

    static inline testing::XvfbServer* xvfb = nullptr;
};

// How far each case takes the recording before the application quits.
enum class Moment { recording, stopping, completed };

struct Case {
    const char* name;
    std::function<void(RecordingService&)> start;
    Moment moment = Moment::recording;
    const char* suffix = ".mov";
};

void recordDisplay(RecordingService& s) {
    s.startScreenRecording(ScreenCaptureMode::wholeDisplay(s.availableDisplays.get().front()), true,
                           s.availableMicrophones.get().value(0));
}
void recordRegion(RecordingService& s) {
    s.startScreenRecording(ScreenCaptureMode::region(s.availableDisplays.get().front(), QRectF(20, 30, 200, 120)),
                           false, std::nullopt);
}
void recordCamera(RecordingService& s) {
    s.startCameraRecording(s.availableCameras.get().front(), s.availableMicrophones.get().value(0),
                           CameraResolution::hd720);
}
void recordMicrophone(RecordingService& s) { s.startAudioRecording(s.availableMicrophones.get().front()); }

TEST_F(QuitWhileRecordingTest, aRecordingIsFinishedAndKeptForTheNextLaunch) {
    testing::XTestWindow window({QRect(40, 40, 240, 160), 0x3366cc, "Recorded at quit", "Editor"});
    const Case cases[] = {
        {"display with the microphone", recordDisplay},
        {"region", recordRegion},
        {"window",
         [](RecordingService& s) {
             for (const ScreenWindow& w : s.availableWindows.get())
                 if (w.title.value_or(QString()).startsWith(QLatin1String("Recorded at quit")))
                     return s.startScreenRecording(ScreenCaptureMode::singleWindow(w), false, std::nullopt);
             ADD_FAILURE() << "the test's window is not listed";
         }},
        {"camera with the microphone", recordCamera},
        {"microphone alone", recordMicrophone, Moment::recording, ".m4a"},
        {"display, stop pressed just before", recordDisplay, Moment::stopping},
        {"camera, finished and waiting for review", recordCamera, Moment::completed},
        {"microphone, finished and waiting for review", recordMicrophone, Moment::completed, ".m4a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingService service;
        service.refreshSources();
        c.start(service);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return service.state.get().kind == Kind::recording && service.elapsedTime.get() >= 1.5; }, 30000))
            << service.state.get().message.toStdString();
        if (c.moment != Moment::recording) service.stopRecording();
        if (c.moment == Moment::completed) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return service.state.get().kind == Kind::completed; }, 30000));
        }

        const std::optional<QString> kept = service.keepRecordingAtQuit(10s);
        ASSERT_TRUE(kept.has_value()) << service.state.get().message.toStdString();
        EXPECT_EQ(QFileInfo(*kept).absolutePath(),
                  QFileInfo(RecordingService::stoppedAtQuitRecordingsDirectory()).absoluteFilePath());
        EXPECT_TRUE(kept->endsWith(QLatin1String(c.suffix))) << kept->toStdString();
        EXPECT_EQ(service.state.get().kind, Kind::completed);
        EXPECT_EQ(service.state.get().message, RecordingService::keptAtQuitNotice());
        const QJsonObject probe = test::probeWithFfprobe(*kept);
        EXPECT_GE(probe["format"].toObject()["duration"].toString().toDouble(), 1.0) << kept->toStdString();

        // The clean-up at termination leaves it, and the next launch offers it.
        RecordingService::cleanupTemporaryRecordings();
        EXPECT_TRUE(QFileInfo::exists(*kept));
        EXPECT_TRUE(ownFiles().isEmpty()) << ownFiles().join(' ').toStdString();
        RecordingService nextLaunch;
        ASSERT_TRUE(nextLaunch.offerRecoveredRecording());
        EXPECT_EQ(nextLaunch.state.get().url.toLocalFile(), *kept);
        EXPECT_EQ(nextLaunch.state.get().message, RecordingService::keptAtQuitNotice());
        EXPECT_GE(nextLaunch.elapsedTime.get(), 1.0);
        QFile::remove(*kept);
    }
}

// Quitting while the camera settles, before its file has begun: nothing was recorded, nothing is
// kept, and the camera is let go.
TEST_F(QuitWhileRecordingTest, quittingBeforeTheCameraRecordsKeepsNothingAndStopsTheCamera) {
    RecordingService service;
    service.refreshSources();
    recordCamera(service);
    ASSERT_EQ(service.state.get().kind, Kind::preparing);
    EXPECT_FALSE(service.keepRecordingAtQuit(10s).has_value());
    EXPECT_EQ(service.state.get().kind, Kind::idle);
    EXPECT_EQ(service.captureSession(), nullptr);
    QTest::qWait(700); // past the camera's settling time: the file is never started
    EXPECT_EQ(service.state.get().kind, Kind::idle);
    RecordingService::cleanupTemporaryRecordings();
    EXPECT_TRUE(RecordingService::recoveredRecordings().isEmpty());
}

// A recording whose file is not finished when the quit can wait no longer stays where it is
// written, and the clean-up at termination keeps what it holds for the next launch.
TEST_F(QuitWhileRecordingTest, aRecordingNotFinishedInTimeIsKeptByTheCleanUp) {
    RecordingService service;
    service.refreshSources();
    recordDisplay(service);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return service.state.get().kind == Kind::recording && service.elapsedTime.get() >= 2.5; }, 30000));
    // No time at all to finish: the writer is still at work when the quit goes on.
    EXPECT_FALSE(service.keepRecordingAtQuit(0ms).has_value());
    EXPECT_EQ(service.state.get().kind, Kind::stopping);
    // Finished meanwhile or not, what was recorded is kept.
    RecordingService::cleanupTemporaryRecordings();
    const QStringList kept = RecordingService::recoveredRecordings();
    ASSERT_EQ(kept.size(), 1) << ownFiles().join(' ').toStdString();
    EXPECT_GE(test::probeWithFfprobe(kept.front())["format"].toObject()["duration"].toString().toDouble(), 1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return service.state.get().kind != Kind::stopping; }, 30000));
}

// A run that was killed after a recording had finished, before it was added or discarded (a
// session that ends the process without a quit): the next launch offers it too.
TEST_F(QuitWhileRecordingTest, aFinishedRecordingOfAKilledRunIsOfferedAtTheNextLaunch) {
    const QString root = QFileInfo(RecordingService::recordingsTemporaryDirectory()).absolutePath();
    const QString ended = root + QStringLiteral("/instance-") + uuidString(makeUuid());
    ASSERT_TRUE(QDir().mkpath(ended));
    QFile(ended + QStringLiteral("/.lock")).open(QIODevice::WriteOnly);
    const QString name = QStringLiteral("camera_") + uuidString(makeUuid()) + QStringLiteral(".mov");
    ASSERT_TRUE(QFile::copy(test::toneVideo(), ended + QLatin1Char('/') + name));

    RecordingService::cleanupTemporaryRecordings();
    EXPECT_FALSE(QFileInfo::exists(ended));
    RecordingService nextLaunch;
    ASSERT_TRUE(nextLaunch.offerRecoveredRecording());
    EXPECT_EQ(QFileInfo(nextLaunch.state.get().url.toLocalFile()).fileName(), name);
    EXPECT_EQ(nextLaunch.state.get().message, RecordingService::recoveredRecordingNotice());
}

} // namespace
} // namespace cutova
