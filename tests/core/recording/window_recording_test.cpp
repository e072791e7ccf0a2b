// Windows of a private X server (Xvfb without a window manager) that the test creates itself: the
// list the record sheet offers (on-screen windows strictly wider than 100 pixels, with their
// titles and application names) and a recording of one window, which holds that window's own
// pixels at its real size.
#include "recording/RecordingService.h"
#include "support/MediaFixtures.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"
#include "support/XTestWindow.h"

#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using Kind = RecordingState::Kind;

// The X server is static and shared by the whole suite, while each test gets its own
// RecordingService. Whatever a test leaves on the server, such as a window or a property, is
// therefore visible to the next one.
class WindowRecordingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        qunsetenv("XDG_RUNTIME_DIR");
        // Set here because the suite's set-up runs before the first fixture object, and so before
        // any test's service is constructed.
        qputenv("CUTOVA_SYNTHETIC_CAPTURE", "1");
        xvfb = new testing::XvfbServer(QSize(640, 360));
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        // Skipping here keeps the test body from running, but TearDown still runs, so the reset
        // there has to cope with a service that never recorded.
        if (!xvfb->isRunning()) GTEST_SKIP() << xvfb->unavailableReason().toStdString();
    }
    void TearDown() override { service.resetRecording(); }

    // Searches the list from the last refreshSources() and does not refresh by itself, so callers
    // refresh first. The entry is returned as a copy and stays usable after the list changes or
    // the window closes.
    std::optional<ScreenWindow> listed(uint32_t id) const {
        for (const ScreenWindow& w : service.availableWindows.get())
            if (w.windowID == id) return w;
        return std::nullopt;
    }

    static inline testing::XvfbServer* xvfb = nullptr;
    RecordingService service;
};

TEST_F(WindowRecordingTest, listsOnScreenWindowsWiderThanTheLimit) {
    // At 101 pixels this is the narrowest width that passes the strict limit; the next window, at
    // exactly 100, must be left out.
    testing::XTestWindow wide({QRect(10, 10, 101, 80), 0x00ff00, "Wide", "Editor"});
    testing::XTestWindow limit({QRect(10, 120, 100, 80), 0x0000ff, "Exactly the limit", "Editor"});
    testing::XTestWindow narrow({QRect(200, 10, 40, 300), 0xffff00, "Narrow", "Palette"});
    testing::XTestWindow hidden({QRect(300, 10, 200, 100), 0xff00ff, "Hidden", "Editor", false});
    testing::XTestWindow menu({QRect(300, 150, 200, 100), 0x00ffff, "Menu", "Editor", true, true});
    // The display is 640 pixels wide, so a window starting at x = 700 has no visible part.
    testing::XTestWindow offScreen({QRect(700, 10, 200, 100), 0xffffff, "Beyond the display", "Editor"});
    testing::XTestWindow untitled({QRect(300, 260, 150, 60), 0x808080, {}, {}});

    service.refreshSources();
    ASSERT_EQ(service.availableDisplays.get().size(), 1);
    const auto w = listed(wide.id());
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->frame, QRect(10, 10, 101, 80));
    // The escaped bytes are the UTF-8 forms of an em dash and an accented e, so this holds only if
    // the title is decoded as UTF-8.
    EXPECT_EQ(w->title, QString::fromUtf8("Wide \xE2\x80\x94 \xC3\xA9"));
    EXPECT_EQ(w->applicationName, QString("Editor"));
    EXPECT_EQ(w->display, service.availableDisplays.get().front());
    EXPECT_TRUE(w->isOnScreen);
    const auto u = listed(untitled.id());
    ASSERT_TRUE(u.has_value());
    EXPECT_FALSE(u->title.has_value());
    EXPECT_FALSE(u->applicationName.has_value());
    // All of these windows are still open at this point, so each is absent because of its width,
    // visibility, kind or position, not because it closed.
    for (const testing::XTestWindow* left : {&limit, &narrow, &hidden, &menu, &offScreen})
        EXPECT_FALSE(listed(left->id()).has_value()) << left->id();
    // Only the wide and the untitled window remain; the count also catches entries for windows the
    // test did not create.
    EXPECT_EQ(service.availableWindows.get().size(), 2);

    // Under a window manager its client list is the list, in its order.
    testing::XTestWindow::publishClientList({untitled.id(), limit.id(), wide.id()});
    service.refreshSources();
    // Cleared right after the refresh has read it, since the server outlives this test and a
    // leftover client list would steer later ones.
    testing::XTestWindow::publishClientList({});
    QList<uint32_t> order;
    for (const ScreenWindow& window : service.availableWindows.get()) order << window.windowID;
    // Three IDs were published, but the 100-pixel window is still filtered out, leaving the other
    // two in published order.
    EXPECT_EQ(order, (QList<uint32_t>{untitled.id(), wide.id()}));

    // The windows go with their client; the list follows on the next refresh only.
    ScreenWindow other = *w;
    // Only the frame differs from the original here, so equality below shows that geometry plays
    // no part in comparing window modes.
    other.frame = QRect(0, 0, 5, 5);
    EXPECT_EQ(ScreenCaptureMode::singleWindow(*w), ScreenCaptureMode::singleWindow(other)); // by window ID
    EXPECT_NE(ScreenCaptureMode::singleWindow(*w), ScreenCaptureMode::singleWindow(*u));
}

TEST_F(WindowRecordingTest, recordsTheWindowsOwnPixelsAtItsSize) {
    testing::XTestWindow window({QRect(150, 60, 301, 181), 0xff0000, "Red", "Painter"});
    // A window across the display's right edge records only the part X11 can read.
    testing::XTestWindow edge({QRect(540, 200, 301, 120), 0x0000ff, "Edge", "Painter"});
    service.refreshSources();
    const auto red = listed(window.id());
    const auto blue = listed(edge.id());
    ASSERT_TRUE(red && blue);
    // The odd size 301 x 181 goes down to the even 300 x 180, with the origin unchanged.
    EXPECT_EQ(screenRecordingArea(ScreenCaptureMode::singleWindow(*red)), QRect(150, 60, 300, 180));
    // From x = 540 only 640 - 540 = 100 of the 301 columns lie on the display; the height of 120
    // is already even.
    EXPECT_EQ(screenRecordingArea(ScreenCaptureMode::singleWindow(*blue)), QRect(540, 200, 100, 120));

    QTemporaryDir frames;
    for (const auto& [source, colour, size] : {std::tuple{*red, QColor(Qt::red), QSize(300, 180)},
                                               std::tuple{*blue, QColor(Qt::blue), QSize(100, 120)}}) {
        service.startScreenRecording(ScreenCaptureMode::singleWindow(source), false, std::nullopt);
        ASSERT_EQ(service.state.get().kind, Kind::recording) << service.state.get().message.toStdString();
        QTest::qWait(1000);
        service.stopRecording();
        // Stopping only begins the finish, so the file's URL is read after the state reaches
        // completed.
        ASSERT_TRUE(testing::waitFor([&] { return service.state.get().kind == Kind::completed; }, 15000))
            << service.state.get().message.toStdString();
        const QString path = service.state.get().url.toLocalFile();
        const QJsonObject video = test::streamOfType(test::probeWithFfprobe(path), "video");
        EXPECT_EQ(video["codec_name"].toString(), "h264");
        EXPECT_EQ(QSize(video["width"].toInt(), video["height"].toInt()), size);
        // Naming the still after the window ID keeps the two passes from writing to the same file.
        const QString still = frames.filePath(QString::number(source.windowID) + ".png");
        ASSERT_EQ(test::runTool("ffmpeg", {"-v", "error", "-i", path, "-frames:v", "1", still}), 0);
        const QImage image(still);
        // The sample points below are computed from the expected size, so a different image size
        // has to end the test first.
        ASSERT_EQ(image.size(), size);
        // Every corner and the middle are the window's colour, not the desktop around it.
        for (QPoint p : {QPoint(4, 4), QPoint(size.width() - 5, 4), QPoint(4, size.height() - 5),
                         QPoint(size.width() - 5, size.height() - 5), QPoint(size.width() / 2, size.height() / 2)}) {
            const QColor c = image.pixelColor(p);
            // H.264 is lossy, so each channel may differ by up to 40; that still tells red from
            // blue, which are 255 apart in two channels.
            EXPECT_NEAR(c.red(), colour.red(), 40) << p.x() << "," << p.y();
            EXPECT_NEAR(c.green(), colour.green(), 40) << p.x() << "," << p.y();
            EXPECT_NEAR(c.blue(), colour.blue(), 40) << p.x() << "," << p.y();
        }
        // Both passes use the same service, so the finished recording is cleared before the next
        // start, and only after the last use of its file.
        service.resetRecording();
    }
}

// A window that closes while it is recorded ends the recording with the movie written so far.
TEST_F(WindowRecordingTest, windowClosedWhileRecordingKeepsTheMovieSoFar) {
    // Held by pointer so that the test can destroy the window in the middle of the recording.
    auto window = std::make_unique<testing::XTestWindow>(
        testing::XTestWindow::Options{QRect(40, 40, 240, 160), 0x00ff00, "Closing", "Editor"});
    service.refreshSources();
    const auto source = listed(window->id());
    ASSERT_TRUE(source.has_value());
    service.startScreenRecording(ScreenCaptureMode::singleWindow(*source), false, std::nullopt);
    ASSERT_EQ(service.state.get().kind, Kind::recording) << service.state.get().message.toStdString();
    // Waiting for at least six captured frames, rather than a fixed time, means the recording is
    // under way before the window closes, even on a slow machine.
    ASSERT_TRUE(testing::waitFor([&] { return service.screenStream()->framesCaptured() > 5; }, 10000));
    window.reset();
    // Nothing here calls stopRecording(); the service has to notice the lost window and reach
    // completed by itself.
    ASSERT_TRUE(testing::waitFor([&] { return service.state.get().kind == Kind::completed; }, 15000))
        << service.state.get().message.toStdString();
    EXPECT_EQ(service.state.get().message, RecordingService::capturedWindowGoneNotice());
    EXPECT_TRUE(service.isScreenCaptureIdle());
    const QJsonObject video = test::streamOfType(test::probeWithFfprobe(service.state.get().url.toLocalFile()), "video");
    EXPECT_EQ(QSize(video["width"].toInt(), video["height"].toInt()), QSize(240, 160));
    EXPECT_GT(video["nb_frames"].toString().toInt(), 0);
}

// A window that closes before the start gets a clear error and leaves no file.
TEST_F(WindowRecordingTest, windowClosedBeforeTheStartFails) {
    // Declared outside the block so that the copied entry outlives the window, which is destroyed
    // at the closing brace.
    std::optional<ScreenWindow> gone;
    {
        testing::XTestWindow window({QRect(20, 20, 200, 100), 0x00ff00, "Short-lived", "Editor"});
        service.refreshSources();
        gone = listed(window.id());
    }
    ASSERT_TRUE(gone.has_value());
    const QStringList before = test::entriesOf(RecordingService::recordingsTemporaryDirectory());
    // Each poll refreshes, because the list does not change by itself. The start below then uses
    // the stale copy, knowing the window has left the list.
    ASSERT_TRUE(testing::waitFor([&] {
        service.refreshSources();
        return !listed(gone->windowID).has_value();
    }, 5000));
    service.startScreenRecording(ScreenCaptureMode::singleWindow(*gone), false, std::nullopt);
    EXPECT_EQ(service.state.get(),
              RecordingState::error("Failed to start screen recording: The window to record is no longer open."));
    EXPECT_TRUE(service.isScreenCaptureIdle());
    EXPECT_EQ(test::entriesOf(RecordingService::recordingsTemporaryDirectory()), before);
}

} // namespace
} // namespace cutova
