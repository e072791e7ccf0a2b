// Screen recordings of a private X server (Xvfb) with the synthetic system audio and microphone:
// the movie's size is the display's real pixel size (a region's truncated and made even), its
// tracks are H.264, the system audio as AAC 48 kHz stereo and the microphone as a second AAC
// track; failed starts leave no file, and a session without X11 gets a clear error.
#include "recording/RecordingService.h"
#include "support/MediaFixtures.h"
#include "support/XvfbServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using Kind = RecordingState::Kind;

QList<QJsonObject> screenTestStreams(const QJsonObject& probe, const QString& type) {
    QList<QJsonObject> out;
    for (const QJsonValue& s : probe["streams"].toArray())
        if (s["codec_type"].toString() == type) out << s.toObject();
    return out;
}

class ScreenRecordingTest : public ::testing::Test {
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
        service.state.subscribe(&context, [this](const RecordingState& s) { states << s.kind; }, Delivery::changesOnly);
        service.refreshSources();
        ASSERT_EQ(service.availableDisplays.get().size(), 1);
        display = service.availableDisplays.get().front();
    }
    void TearDown() override { service.resetRecording(); }

    // Records for `seconds` and returns the finished file's probe.
    QJsonObject record(const ScreenCaptureMode& mode, bool includeMicrophone, std::optional<CaptureDevice> microphone,
                       int ms = 2000) {
        service.startScreenRecording(mode, includeMicrophone, microphone);
        EXPECT_EQ(service.state.get().kind, Kind::recording) << service.state.get().message.toStdString();
        QTest::qWait(ms);
        service.stopRecording();
        EXPECT_TRUE(QTest::qWaitFor([&] { return service.state.get().kind == Kind::completed; }, 15000))
            << service.state.get().message.toStdString();
        return test::probeWithFfprobe(service.state.get().url.toLocalFile());
    }

    static inline testing::XvfbServer* xvfb = nullptr;
    QObject context;
    RecordingService service;
    ScreenDisplay display;
    QList<Kind> states;
};

TEST_F(ScreenRecordingTest, displayIsRecordedAtItsRealSizeWithSystemAudioAndMicrophoneTracks) {
    EXPECT_EQ(display.frame, QRect(0, 0, 640, 360));
    const CaptureDevice microphone = service.availableMicrophones.get().front();
    service.startScreenRecording(ScreenCaptureMode::wholeDisplay(display), true, microphone);
    ASSERT_EQ(service.state.get().kind, Kind::recording) << service.state.get().message.toStdString();
    const std::shared_ptr<ScreenPreviewSink> preview = service.screenPreviewLayer.get();
    ASSERT_NE(preview, nullptr);
    // At least 2 s and 16 previewed frames (every second frame written), however loaded the
    // machine is: the frame count below follows from the previews, not from the clock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.elapsedTime.get() >= 2.0 && preview->framesShown() >= 16; }, 60000))
        << preview->framesShown() << " frames previewed";
    const double recorded = service.elapsedTime.get();
    EXPECT_GT(service.inputAudioLevel.get(), -50.0f); // the microphone's meter is attached
    EXPECT_EQ(preview->latestFrame().size(), QSize(640, 360));
    service.stopRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.state.get().kind == Kind::completed; }, 15000))
        << service.state.get().message.toStdString();
    EXPECT_EQ(states, (QList<Kind>{Kind::preparing, Kind::recording, Kind::stopping, Kind::completed}));
    EXPECT_TRUE(service.isScreenCaptureIdle());
    EXPECT_EQ(service.screenPreviewLayer.get(), nullptr);
    EXPECT_TRUE(preview->latestFrame().isNull());

    const QString path = service.state.get().url.toLocalFile();
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("screen_"));
    EXPECT_TRUE(path.endsWith(".mov"));
    const QJsonObject probe = test::probeWithFfprobe(path);
    const QJsonObject video = test::streamOfType(probe, "video");
    EXPECT_EQ(video["codec_name"].toString(), "h264");
    EXPECT_EQ(video["width"].toInt(), 640); // the real size, not doubled
    EXPECT_EQ(video["height"].toInt(), 360);
    EXPECT_GE(video["nb_frames"].toString().toInt(), 32); // every frame previewed and the ones between
    const QList<QJsonObject> audio = screenTestStreams(probe, "audio");
    ASSERT_EQ(audio.size(), 2); // system audio, then the microphone
    for (const QJsonObject& track : audio) {
        EXPECT_EQ(track["codec_name"].toString(), "aac");
        EXPECT_EQ(track["sample_rate"].toString(), "48000");
        EXPECT_EQ(track["channels"].toInt(), 2);
        EXPECT_NEAR(track["duration"].toString().toDouble(), video["duration"].toString().toDouble(), 0.3);
    }
    const double duration = probe["format"].toObject()["duration"].toString().toDouble();
    EXPECT_NEAR(duration, recorded, 0.6);
}

TEST_F(ScreenRecordingTest, regionIsTruncatedToEvenWholePixels) {
    // Asking for the microphone without naming one records video and system audio only.
    const QJsonObject probe = record(ScreenCaptureMode::region(display, QRectF(10.6, 20.3, 100.7, 50.2)), true,
                                     std::nullopt, 1000);
    const QJsonObject video = test::streamOfType(probe, "video");
    EXPECT_EQ(video["width"].toInt(), 100);
    EXPECT_EQ(video["height"].toInt(), 50);
    EXPECT_EQ(screenTestStreams(probe, "audio").size(), 1);

    struct Case {
        QRectF rect;
        QRect area;
    } cases[] = {
        {{10.6, 20.3, 100.7, 50.2}, {10, 20, 100, 50}},
        {{0, 0, 101.9, 51.9}, {0, 0, 100, 50}},    // odd whole sizes go down to even
        {{600, 300, 100, 100}, {600, 300, 40, 60}}, // kept on the display
        {{700, 10, 50, 50}, {}},                    // off the display
        {{5, 5, 1.5, 40}, {}},                      // narrower than two pixels
    };
    for (const Case& c : cases)
        EXPECT_EQ(screenRecordingArea(ScreenCaptureMode::region(display, c.rect)), c.area) << c.rect.x();
    EXPECT_EQ(screenRecordingArea(ScreenCaptureMode::wholeDisplay(display)), QRect(0, 0, 640, 360));
    EXPECT_NE(ScreenCaptureMode::region(display, QRectF(0, 0, 10, 10)),
              ScreenCaptureMode::region(display, QRectF(0, 0, 10, 10.5)));
}

// Failed starts say why, leave nothing running and no file behind.
TEST_F(ScreenRecordingTest, failedStartsLeaveNoFile) {
    const QString folder = RecordingService::recordingsTemporaryDirectory();
    const QStringList before = test::entriesOf(folder);

    service.startScreenRecording(ScreenCaptureMode::region(display, QRectF(700, 10, 50, 50)), false, std::nullopt);
    EXPECT_EQ(service.state.get(), RecordingState::error("Failed to start screen recording: The region to record is "
                                                         "empty or lies outside the display."));

    const CaptureDevice gone{"pulse:gone", "Gone Microphone", CaptureMediaType::audio, "pulse", "gone", {}};
    const CaptureDevice broken{"synthetic:broken", "Broken Microphone", CaptureMediaType::audio, "lavfi", "nosuchfilter", {}};
    for (const CaptureDevice& microphone : {gone, broken}) {
        service.startScreenRecording(ScreenCaptureMode::wholeDisplay(display), true, microphone);
        EXPECT_EQ(service.state.get().kind, Kind::error);
        EXPECT_TRUE(service.state.get().message.startsWith("Failed to start screen recording: "));
        EXPECT_TRUE(service.isScreenCaptureIdle());
    }

    // A display that is not there (an X screen the server lacks) fails in the capture start.
    ScreenDisplay missing = display;
    missing.displayID = 7;
    service.startScreenRecording(ScreenCaptureMode::wholeDisplay(missing), false, std::nullopt);
    EXPECT_EQ(service.state.get().kind, Kind::error);
    EXPECT_TRUE(service.isScreenCaptureIdle());
    EXPECT_EQ(test::entriesOf(folder), before);
}

// An X server that goes away mid-recording ends the recording with the movie written so far.
TEST_F(ScreenRecordingTest, displayThatGoesAwayFinishesTheMovieSoFar) {
    auto server = std::make_unique<testing::XvfbServer>(QSize(320, 240));
    ASSERT_TRUE(server->isRunning()) << server->unavailableReason().toStdString();
    service.refreshSources();
    ASSERT_EQ(service.availableDisplays.get().size(), 1);
    service.startScreenRecording(ScreenCaptureMode::wholeDisplay(service.availableDisplays.get().front()), false,
                                 std::nullopt);
    ASSERT_EQ(service.state.get().kind, Kind::recording) << service.state.get().message.toStdString();
    // Some frames written (every second one is previewed) before the server goes.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto preview = service.screenPreviewLayer.get();
        return preview && preview->framesShown() >= 3;
    }, 60000));
    server.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.state.get().kind == Kind::completed; }, 15000))
        << service.state.get().message.toStdString();
    EXPECT_EQ(service.state.get().message, RecordingService::capturedDisplayGoneNotice());
    const QJsonObject video = test::streamOfType(test::probeWithFfprobe(service.state.get().url.toLocalFile()), "video");
    EXPECT_EQ(video["width"].toInt(), 320);
    EXPECT_GT(video["nb_frames"].toString().toInt(), 5);
}

// A service that goes away while its file is being finished (the application quitting) finishes
// it without touching the service.
TEST_F(ScreenRecordingTest, serviceGoneWhileStoppingIsSafe) {
    auto other = std::make_unique<RecordingService>();
    other->startScreenRecording(ScreenCaptureMode::wholeDisplay(display), true, service.availableMicrophones.get().front());
    ASSERT_EQ(other->state.get().kind, Kind::recording) << other->state.get().message.toStdString();
    QTest::qWait(300);
    other->stopRecording();
    other.reset();
    QTest::qWait(200); // the finish's report, if any, finds no service
}

// A Wayland session without X11 gets a clear error and no display list, not a crash.
TEST_F(ScreenRecordingTest, waylandWithoutX11HasNoAccess) {
    const QByteArray x11 = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    service.refreshSources();
    const QList<ScreenDisplay> displays = service.availableDisplays.get();
    const QList<ScreenWindow> windows = service.availableWindows.get();
    service.startScreenRecording(ScreenCaptureMode::wholeDisplay(display), false, std::nullopt);
    const RecordingState state = service.state.get();
    qputenv("DISPLAY", x11);
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_TRUE(displays.isEmpty());
    EXPECT_TRUE(windows.isEmpty());
    EXPECT_EQ(state, RecordingState::error("Failed to start screen recording: This Wayland session gives no access "
                                           "to the screen. Screen recording needs an X11 session or Xwayland."));
    EXPECT_FALSE(service.availableMicrophones.get().isEmpty()); // devices are still listed
}

} // namespace
} // namespace cutova
