// The application quits while a recording is under way, or while one waits for review: the
// recording is stopped as Stop does, its file finished and kept beside the interrupted ones,
// where the clean-up at termination leaves it and the next launch offers it. Each kind of source
// is recorded for real: a display, a region and a window of a private X server (Xvfb), and the
// synthetic camera and microphone.
#include "recording/RecordingService.h"
#include "foundation/Uuid.h"
#include "media/MediaProbe.h"
#include "support/MediaFixtures.h"
#include "support/WaitFor.h"
#include "support/XTestWindow.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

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
// written, and the clean-up at termination keeps what it holds for the next launch: the fragments
// the writer had written by the quit at least, whichever step of finishing the file the clean-up
// finds it at. The quit waits for what was recorded to be written first (a loaded machine writes
// well after it records): what the writer still had in hand when a quit ends the process is not
// the clean-up's to keep.
TEST_F(QuitWhileRecordingTest, aRecordingNotFinishedInTimeIsKeptByTheCleanUp) {
    RecordingService service;
    // However the test ends, the writer has ended, and left nothing, before the next test counts
    // what is kept.
    const auto settle = qScopeGuard([&service] {
        testing::waitFor([&] { return service.state.get().kind != Kind::stopping; });
        RecordingService::cleanupTemporaryRecordings();
        emptyKeptFolders();
    });
    service.refreshSources();
    recordDisplay(service);
    const auto secondsIn = [](const QString& file) {
        const auto probe = probeMedia(QUrl::fromLocalFile(file));
        return probe && probe.value()->duration.isNumeric() ? probe.value()->duration.seconds() : 0.0;
    };
    // What the writer has written so far: its fragmented file.
    const auto writtenSeconds = [&] {
        double seconds = 0;
        const QDir own(RecordingService::recordingsTemporaryDirectory());
        for (const QString& name : own.entryList({QStringLiteral(".screen_*.part")}, QDir::Files | QDir::Hidden))
            seconds = std::max(seconds, secondsIn(own.filePath(name)));
        return seconds;
    };
    double written = 0;
    ASSERT_TRUE(testing::waitFor([&] {
        QTest::qWait(100);
        written = writtenSeconds();
        return service.state.get().kind == Kind::recording && written >= 2.0;
    })) << service.state.get().message.toStdString();
    // No time at all to finish: the writer is still at work when the quit goes on.
    EXPECT_FALSE(service.keepRecordingAtQuit(0ms).has_value());
    EXPECT_EQ(service.state.get().kind, Kind::stopping);
    // Finished meanwhile or not, what was written is kept, once.
    RecordingService::cleanupTemporaryRecordings();
    QStringList kept = RecordingService::recoveredRecordings();
    ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString() << "; left: " << ownFiles().join(' ').toStdString();
    EXPECT_GE(secondsIn(kept.front()), written - 0.001);

    // The writer ends; the next launch finds the recording kept once, with all that was written.
    ASSERT_TRUE(testing::waitFor([&] { return service.state.get().kind != Kind::stopping; }));
    RecordingService::cleanupTemporaryRecordings();
    kept = RecordingService::recoveredRecordings();
    ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
    EXPECT_GE(secondsIn(kept.front()), written - 0.001);
}

// What a killed run left in its folder (a session that ended the process without a quit, or a
// kill while the writer finished the file) is offered at the next launch, once, when it plays.
TEST_F(QuitWhileRecordingTest, whatAKilledRunLeftIsOfferedAtTheNextLaunch) {
    struct Left {
        const char* name;
        QStringList whole;       // files holding the whole recording
        QStringList halfWritten; // files cut off where the kill found them
    };
    const QString id = uuidString(makeUuid());
    const QString name = QStringLiteral("camera_") + id + QStringLiteral(".mov");
    const QString fragments = QLatin1Char('.') + name + QStringLiteral(".0123abcd.part");
    const QString copy = fragments + QStringLiteral(".whole");
    const Left cases[] = {
        {"finished, never added or discarded", {name}, {}},
        {"killed while copying its fragments to a plain file", {fragments}, {copy}},
        {"killed after dropping its fragments, before naming the copy", {copy}, {}},
        {"killed before its first fragment", {}, {fragments}},
    };
    QFile source(test::toneVideo());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray movie = source.readAll();
    const QString root = QFileInfo(RecordingService::recordingsTemporaryDirectory()).absolutePath();
    for (const Left& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ended = root + QStringLiteral("/instance-") + uuidString(makeUuid());
        ASSERT_TRUE(QDir().mkpath(ended));
        QFile(ended + QStringLiteral("/.lock")).open(QIODevice::WriteOnly);
        const auto write = [&](const QString& file, const QByteArray& bytes) {
            QFile out(ended + QLatin1Char('/') + file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        };
        for (const QString& file : c.whole)
            write(file, movie);
        for (const QString& file : c.halfWritten)
            write(file, movie.left(movie.size() / 2));

        RecordingService::cleanupTemporaryRecordings();
        EXPECT_FALSE(QFileInfo::exists(ended));
        const QStringList kept = RecordingService::recoveredRecordings();
        ASSERT_EQ(kept.size(), c.whole.isEmpty() ? 0 : 1);
        if (kept.isEmpty()) continue;
        EXPECT_EQ(QFileInfo(kept.front()).fileName(), name);
        EXPECT_GE(test::probeWithFfprobe(kept.front())["format"].toObject()["duration"].toString().toDouble(),
                  2.9);
        RecordingService nextLaunch;
        ASSERT_TRUE(nextLaunch.offerRecoveredRecording());
        EXPECT_EQ(nextLaunch.state.get().url.toLocalFile(), kept.front());
        EXPECT_EQ(nextLaunch.state.get().message, RecordingService::recoveredRecordingNotice());
        emptyKeptFolders();
    }
}

// The clean-up at termination runs while a writer of this run that the quit could wait for no
// longer finishes its file, step by step as the writer does: a plain copy of its fragments, the
// fragments dropped, the copy named. At whichever step the clean-up finds it, the recording is
// kept for review, or left under its own name where the next launch keeps it; never lost.
TEST_F(QuitWhileRecordingTest, aWriterFinishingDuringTheCleanUpLosesNothing) {
    QFile source(test::toneVideo());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray movie = source.readAll();
    const QString own = RecordingService::recordingsTemporaryDirectory();
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const QString name = QStringLiteral("screen_") + uuidString(makeUuid()) + QStringLiteral(".mov");
        const QString fragments = own + QStringLiteral("/.") + name + QStringLiteral(".0123abcd.part");
        const QString copy = fragments + QStringLiteral(".whole");
        {
            QFile out(fragments);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(movie);
        }
        std::thread writer([&] {
            const int fd =
                ::open(QFile::encodeName(copy).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) return;
            const qsizetype piece = movie.size() / 8 + 1;
            for (qsizetype at = 0; at < movie.size(); at += piece) {
                if (::write(fd, movie.constData() + at, size_t(std::min(piece, movie.size() - at))) < 0)
                    break;
                std::this_thread::sleep_for(500us);
            }
            ::close(fd);
            ::unlink(QFile::encodeName(fragments).constData());
            // Its data reaches the disk before the name does: on a long recording that takes a while.
            const int synced = ::open(QFile::encodeName(copy).constData(), O_RDONLY | O_CLOEXEC);
            ::fsync(synced);
            ::close(synced);
            std::this_thread::sleep_for(5ms);
            ::rename(QFile::encodeName(copy).constData(),
                     QFile::encodeName(own + QLatin1Char('/') + name).constData());
        });
        // The clean-up starts at a later step of the writer's each round.
        std::this_thread::sleep_for(std::chrono::microseconds(400 * round));
        RecordingService::cleanupTemporaryRecordings();
        writer.join();

        QStringList held = RecordingService::recoveredRecordings();
        EXPECT_LE(held.size(), 1) << held.join(' ').toStdString();
        if (QFileInfo::exists(own + QLatin1Char('/') + name)) held << own + QLatin1Char('/') + name;
        ASSERT_FALSE(held.isEmpty()) << "lost; left: " << ownFiles().join(' ').toStdString();
        for (const QString& file : held)
            EXPECT_GE(test::probeWithFfprobe(file)["format"].toObject()["duration"].toString().toDouble(),
                      2.9)
                << file.toStdString();
        for (const QString& file : {fragments, copy, own + QLatin1Char('/') + name})
            QFile::remove(file);
        emptyKeptFolders();
    }
}

} // namespace
} // namespace cutova
