// Screen recording with the real system-audio path: a private X server (Xvfb) and a private
// PulseAudio server whose null sink plays a sine, both started here and stopped afterwards. The
// system audio comes from the monitor of the default sink; the microphone is the synthetic one.
#include "recording/RecordingService.h"
#include "support/MediaFixtures.h"
#include "support/PulseAudioServer.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using Kind = RecordingState::Kind;

// Mean volume in dB of audio track `index` of a file (ffmpeg's volumedetect).
double systemAudioTestMeanVolume(const QString& path, int index) {
    QString log;
    test::runTool("ffmpeg", {"-hide_banner", "-i", path, "-map", QStringLiteral("0:a:%1").arg(index), "-af",
                             "volumedetect", "-f", "null", "-"},
                  &log);
    const QRegularExpressionMatch m = QRegularExpression(R"(mean_volume:\s*(-?[\d.]+|-inf) dB)").match(log);
    if (!m.hasMatch() || m.captured(1) == "-inf") return -1000;
    return m.captured(1).toDouble();
}

class SystemAudioRecordingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("CUTOVA_SYNTHETIC_CAPTURE", "devices"); // synthetic camera and microphone, real system audio
        xvfb = new testing::XvfbServer(QSize(640, 360));
        pulse = new testing::PulseAudioServer();
    }
    static void TearDownTestSuite() {
        delete pulse;
        pulse = nullptr;
        delete xvfb;
        xvfb = nullptr;
        qputenv("CUTOVA_SYNTHETIC_CAPTURE", "1");
    }
    void SetUp() override {
        if (!xvfb->isRunning()) GTEST_SKIP() << xvfb->unavailableReason().toStdString();
        if (!pulse->isRunning()) GTEST_SKIP() << pulse->unavailableReason().toStdString();
    }
    void TearDown() override { service.resetRecording(); }

    static inline testing::XvfbServer* xvfb = nullptr;
    static inline testing::PulseAudioServer* pulse = nullptr;
    RecordingService service;
};

TEST_F(SystemAudioRecordingTest, displayWithTheSinksMonitorAndTheMicrophone) {
    const CaptureDevice system = CaptureDeviceList::systemAudio();
    EXPECT_EQ(system.uniqueID, "pulse:@DEFAULT_MONITOR@");
    EXPECT_EQ(system.inputFormat, "pulse");

    service.refreshSources();
    ASSERT_EQ(service.availableDisplays.get().size(), 1);
    ASSERT_EQ(service.availableMicrophones.get().size(), 1);
    const CaptureDevice microphone = service.availableMicrophones.get().front();
    EXPECT_EQ(microphone.localizedName, "Test Microphone");

    service.startScreenRecording(ScreenCaptureMode::wholeDisplay(service.availableDisplays.get().front()), true,
                                 microphone);
    ASSERT_EQ(service.state.get().kind, Kind::recording) << service.state.get().message.toStdString();
    ASSERT_TRUE(service.screenStream()->hasSystemAudio());
    QTest::qWait(2000);
    service.stopRecording();
    ASSERT_TRUE(testing::waitFor([&] { return service.state.get().kind == Kind::completed; }, 15000))
        << service.state.get().message.toStdString();

    const QString path = service.state.get().url.toLocalFile();
    const QJsonObject probe = test::probeWithFfprobe(path);
    const QJsonObject video = test::streamOfType(probe, "video");
    EXPECT_EQ(video["codec_name"].toString(), "h264");
    EXPECT_EQ(QSize(video["width"].toInt(), video["height"].toInt()), QSize(640, 360)); // the real size
    QList<QJsonObject> audio;
    for (const QJsonValue& s : probe["streams"].toArray())
        if (s["codec_type"].toString() == "audio") audio << s.toObject();
    ASSERT_EQ(audio.size(), 2); // the system audio, then the microphone
    for (const QJsonObject& track : audio) {
        EXPECT_EQ(track["codec_name"].toString(), "aac");
        EXPECT_EQ(track["sample_rate"].toString(), "48000");
        EXPECT_EQ(track["channels"].toInt(), 2);
        EXPECT_GT(track["duration"].toString().toDouble(), 1.2);
    }
    EXPECT_NEAR(probe["format"].toObject()["duration"].toString().toDouble(), 2.0, 0.6);
    // The sink's sine reached the file through its monitor, and the synthetic sine through the microphone.
    EXPECT_GT(systemAudioTestMeanVolume(path, 0), -40.0);
    EXPECT_GT(systemAudioTestMeanVolume(path, 1), -40.0);
}

// Without the synthetic devices, the server's sources are the microphones; sink monitors are
// system audio and are not offered as microphones.
TEST_F(SystemAudioRecordingTest, serverSourcesAreMicrophonesButMonitorsAreNot) {
    qunsetenv("CUTOVA_SYNTHETIC_CAPTURE");
    const QList<CaptureDevice> microphones = CaptureDeviceList::microphones();
    qputenv("CUTOVA_SYNTHETIC_CAPTURE", "devices");
    QStringList ids;
    for (const CaptureDevice& m : microphones) ids << m.uniqueID;
    EXPECT_EQ(ids, QStringList{"pulse:" + testing::PulseAudioServer::sourceName()});
}

} // namespace
} // namespace cutova
