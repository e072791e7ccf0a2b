// A recording whose process is killed mid-way (SIGKILL: no clean-up of any kind runs): what was
// captured until then plays, and the next launch's clean-up keeps it for review instead of
// removing it. The recording process is this test executable run again as a child that records
// the private X server's display until it is killed.
#include "recording/RecordingService.h"
#include "support/MediaFixtures.h"
#include "support/RunQueueWait.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>

namespace cutova {
namespace {

constexpr char kChildVariable[] = "CUTOVA_RECORDING_CHILD_CACHE";

class InterruptedRecordingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("CUTOVA_SYNTHETIC_CAPTURE", "1");
        if (qEnvironmentVariableIsEmpty(kChildVariable)) xvfb = new testing::XvfbServer(QSize(640, 360));
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }

    static inline testing::XvfbServer* xvfb = nullptr;
};

// The child's part: records the display (with the system audio and the microphone) into the
// recordings folder of the cache folder it is given, says how far it got and when its first frame
// was captured (on the system's monotonic clock, which the parent shares), and never stops.
TEST_F(InterruptedRecordingTest, childRecordsUntilKilled) {
    const QByteArray cache = qgetenv(kChildVariable);
    if (cache.isEmpty()) GTEST_SKIP() << "run by recordingKilledMidWayIsKeptAndOffered";
    qputenv("XDG_CACHE_HOME", cache);
    RecordingService service;
    service.refreshSources();
    ASSERT_FALSE(service.availableDisplays.get().isEmpty());
    service.startScreenRecording(ScreenCaptureMode::wholeDisplay(service.availableDisplays.get().front()), true,
                                 service.availableMicrophones.get().value(0));
    for (;;) {
        const ScreenStream* stream = service.screenStream();
        const std::optional<double> firstFrame = stream ? stream->firstFrameTime() : std::nullopt;
        std::printf("elapsed %.3f %s %.6f\n", service.elapsedTime.get(),
                    service.state.get().kind == RecordingState::Kind::recording ? "recording" : "not-recording",
                    firstFrame.value_or(-1.0));
        std::fflush(stdout);
        QTest::qWait(200);
    }
}

TEST_F(InterruptedRecordingTest, recordingKilledMidWayIsKeptAndOffered) {
    if (!qEnvironmentVariableIsEmpty(kChildVariable)) GTEST_SKIP();
    if (!xvfb->isRunning()) GTEST_SKIP() << xvfb->unavailableReason().toStdString();
    const QString root = QFileInfo(RecordingService::recordingsTemporaryDirectory()).absolutePath();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildVariable, qEnvironmentVariable("XDG_CACHE_HOME"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=InterruptedRecordingTest.childRecordsUntilKilled"});
    ASSERT_TRUE(child.waitForStarted(10000));
    // Counts how long the child's threads waited for a core: a writer starved by a loaded machine
    // falls behind the clock by that much.
    const test::RunQueueWait childWait({child.processId()});
    // The writer's temporary files in the instance folders (the child's is the only one recording).
    const auto unfinished = [&root] {
        QStringList files;
        for (const QFileInfo& folder : QDir(root).entryInfoList({"instance-*"}, QDir::Dirs | QDir::Hidden))
            for (const QFileInfo& file :
                 QDir(folder.absoluteFilePath()).entryInfoList({".screen_*.part"}, QDir::Files | QDir::Hidden))
                files << file.absoluteFilePath();
        return files;
    };
    const auto playableSeconds = [](const QString& path) {
        return test::probeWithFfprobe(path)["format"].toObject()["duration"].toString().toDouble();
    };
    // Killed once it has recorded four seconds and its file holds two of them whole, however long a
    // loaded machine makes the writer take to put them there.
    double recorded = 0, heldBeforeKill = 0, firstFrame = -1;
    QByteArray output;
    ASSERT_TRUE(testing::waitFor(
        [&] {
            const QByteArray more = child.readAllStandardOutput();
            output += more;
            const QList<QByteArray> lines = output.split('\n');
            for (const QByteArray& line : lines) {
                const QList<QByteArray> words = line.split(' ');
                if (words.size() == 4 && words[0] == "elapsed" && words[2] == "recording") {
                    recorded = words[1].toDouble();
                    firstFrame = words[3].toDouble();
                }
            }
            if (child.state() == QProcess::NotRunning) return true;
            if (recorded < 4.0 || firstFrame < 0 || more.isEmpty()) return false; // looked again at the next line
            const QStringList files = unfinished();
            heldBeforeKill = files.size() == 1 ? playableSeconds(files.front()) : 0;
            return heldBeforeKill >= 2.0;
        },
        240000))
        << output.toStdString();
    ASSERT_EQ(child.state(), QProcess::Running) << output.toStdString();
    const double writerWait = childWait.heldBackSeconds();
    // What it recorded until the kill, on the clock its frames were captured by: the line it last
    // printed may be late on a loaded machine.
    const double sinceFirstFrame =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() - firstFrame;
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(test::waitForProcessEnd(child, 10));

    // What the killed run left: its writer's temporary file in its own instance folder.
    const QStringList left = unfinished();
    ASSERT_EQ(left.size(), 1) << root.toStdString();

    // The next launch's clean-up keeps it, playable, among the recovered recordings.
    RecordingService::cleanupTemporaryRecordings();
    EXPECT_FALSE(QFileInfo::exists(left.front()));
    const QStringList recovered = RecordingService::recoveredRecordings();
    ASSERT_EQ(recovered.size(), 1);
    EXPECT_TRUE(QFileInfo(recovered.front()).fileName().startsWith("screen_"));
    EXPECT_TRUE(recovered.front().endsWith(".mov"));
    const QJsonObject probe = test::probeWithFfprobe(recovered.front());
    const double duration = probe["format"].toObject()["duration"].toString().toDouble();
    // Up to its last whole fragment: at most about a second (and the writer's queue) before the kill,
    // and later still by what the machine held the writer back; never less than the file held.
    std::printf("recorded %.2f s, %.2f s whole before the kill, %.2f s kept; the writer waited %.2f s\n",
                sinceFirstFrame, heldBeforeKill, duration, writerWait);
    EXPECT_GE(duration, heldBeforeKill - 0.05);
    EXPECT_GT(duration, sinceFirstFrame - 2.0 - writerWait)
        << "recorded " << sinceFirstFrame << ", the writer waited " << writerWait;
    EXPECT_LE(duration, sinceFirstFrame + 0.3) << "recorded " << sinceFirstFrame;
    EXPECT_EQ(test::streamOfType(probe, "video")["codec_name"].toString(), "h264");
    EXPECT_FALSE(test::streamOfType(probe, "audio").isEmpty());
    ASSERT_EQ(test::runTool("ffmpeg", {"-v", "quiet", "-i", recovered.front(), "-f", "null", "-"}), 0)
        << "the kept part decodes";

    // It is offered for review; discarding it (what the sheet does) leaves nothing to offer.
    RecordingService service;
    ASSERT_TRUE(service.offerRecoveredRecording());
    EXPECT_EQ(service.state.get().kind, RecordingState::Kind::completed);
    EXPECT_EQ(service.state.get().message, RecordingService::recoveredRecordingNotice());
    EXPECT_EQ(service.state.get().url.toLocalFile(), recovered.front());
    EXPECT_NEAR(service.elapsedTime.get(), duration, 0.1);
    EXPECT_FALSE(service.offerRecoveredRecording()) << "one at a time";
    QFile::remove(recovered.front());
    service.resetRecording();
    EXPECT_FALSE(service.offerRecoveredRecording());
    // A later clean-up leaves the recovered folder alone.
    RecordingService::cleanupTemporaryRecordings();
    EXPECT_TRUE(QFileInfo(RecordingService::recoveredRecordingsDirectory()).isDir());
}

} // namespace
} // namespace cutova
