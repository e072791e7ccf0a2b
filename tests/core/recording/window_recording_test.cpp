// Windows of a private X server (Xvfb without a window manager) that the test creates itself: the
// list the record sheet offers (on-screen windows strictly wider than 100 pixels, with their
// titles and application names) and a recording of one window, which holds that window's own
// pixels at its real size.
#include "recording/RecordingService.h"
#include "support/MediaFixtures.h"
#include "support/WaitFor.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace cutova {
namespace {

using Kind = RecordingState::Kind;

// A plain X window filled with one colour, named like an application's window.
class RecordingTestXWindow {
  public:
    struct Options {
        QRect frame;
        uint32_t colour = 0xff0000;
        QByteArray title;
        QByteArray applicationClass; // WM_CLASS class part; none when empty
        bool map = true;
        bool overrideRedirect = false;
    };

    explicit RecordingTestXWindow(const Options& o) {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        id_ = xcb_generate_id(connection_);
        const uint32_t values[] = {o.colour, o.overrideRedirect ? 1u : 0u};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id_, screen->root, int16_t(o.frame.x()),
                          int16_t(o.frame.y()), uint16_t(o.frame.width()), uint16_t(o.frame.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        if (!o.title.isEmpty()) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                uint32_t(o.title.size()), o.title.constData());
            const xcb_atom_t netName = atom("_NET_WM_NAME");
            const xcb_atom_t utf8 = atom("UTF8_STRING");
            const QByteArray unicode = o.title + " \xE2\x80\x94 \xC3\xA9"; // " — é": the UTF-8 name wins
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id_, netName, utf8, 8, uint32_t(unicode.size()),
                                unicode.constData());
        }
        if (!o.applicationClass.isEmpty()) {
            const QByteArray wmClass = o.applicationClass.toLower() + '\0' + o.applicationClass + '\0';
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                uint32_t(wmClass.size()), wmClass.constData());
        }
        if (o.map) xcb_map_window(connection_, id_);
        xcb_flush(connection_);
        if (o.map) cutova::testing::waitFor([this] { return isViewable(); }, 5000);
    }
    ~RecordingTestXWindow() {
        if (connection_) xcb_disconnect(connection_); // the server destroys the window with its client
    }
    RecordingTestXWindow(const RecordingTestXWindow&) = delete;
    RecordingTestXWindow& operator=(const RecordingTestXWindow&) = delete;

    uint32_t id() const { return id_; }

    // What a window manager publishes: its client windows, in its order, on the root window
    // (an empty list removes the property again).
    static void publishClientList(const QList<uint32_t>& ids) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 16, "_NET_CLIENT_LIST"), nullptr);
        if (ids.isEmpty())
            xcb_delete_property(c, screen->root, reply->atom);
        else
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, reply->atom, XCB_ATOM_WINDOW, 32,
                                uint32_t(ids.size()), ids.constData());
        free(reply);
        syncWithServer(c);
        xcb_disconnect(c);
    }

  private:
    // A round trip: everything sent before has been handled by the server.
    static void syncWithServer(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    }
    bool isViewable() {
        auto* reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, id_), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        return viewable;
    }

    xcb_connection_t* connection_ = nullptr;
    uint32_t id_ = 0;
};

class WindowRecordingTest : public ::testing::Test {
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
    }
    void TearDown() override { service.resetRecording(); }

    std::optional<ScreenWindow> listed(uint32_t id) const {
        for (const ScreenWindow& w : service.availableWindows.get())
            if (w.windowID == id) return w;
        return std::nullopt;
    }

    static inline testing::XvfbServer* xvfb = nullptr;
    RecordingService service;
};

TEST_F(WindowRecordingTest, listsOnScreenWindowsWiderThanTheLimit) {
    RecordingTestXWindow wide({QRect(10, 10, 101, 80), 0x00ff00, "Wide", "Editor"});
    RecordingTestXWindow limit({QRect(10, 120, 100, 80), 0x0000ff, "Exactly the limit", "Editor"});
    RecordingTestXWindow narrow({QRect(200, 10, 40, 300), 0xffff00, "Narrow", "Palette"});
    RecordingTestXWindow hidden({QRect(300, 10, 200, 100), 0xff00ff, "Hidden", "Editor", false});
    RecordingTestXWindow menu({QRect(300, 150, 200, 100), 0x00ffff, "Menu", "Editor", true, true});
    RecordingTestXWindow offScreen({QRect(700, 10, 200, 100), 0xffffff, "Beyond the display", "Editor"});
    RecordingTestXWindow untitled({QRect(300, 260, 150, 60), 0x808080, {}, {}});

    service.refreshSources();
    ASSERT_EQ(service.availableDisplays.get().size(), 1);
    const auto w = listed(wide.id());
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->frame, QRect(10, 10, 101, 80));
    EXPECT_EQ(w->title, QString::fromUtf8("Wide \xE2\x80\x94 \xC3\xA9"));
    EXPECT_EQ(w->applicationName, QString("Editor"));
    EXPECT_EQ(w->display, service.availableDisplays.get().front());
    EXPECT_TRUE(w->isOnScreen);
    const auto u = listed(untitled.id());
    ASSERT_TRUE(u.has_value());
    EXPECT_FALSE(u->title.has_value());
    EXPECT_FALSE(u->applicationName.has_value());
    for (const RecordingTestXWindow* left : {&limit, &narrow, &hidden, &menu, &offScreen})
        EXPECT_FALSE(listed(left->id()).has_value()) << left->id();
    EXPECT_EQ(service.availableWindows.get().size(), 2);

    // Under a window manager its client list is the list, in its order.
    RecordingTestXWindow::publishClientList({untitled.id(), limit.id(), wide.id()});
    service.refreshSources();
    RecordingTestXWindow::publishClientList({});
    QList<uint32_t> order;
    for (const ScreenWindow& window : service.availableWindows.get()) order << window.windowID;
    EXPECT_EQ(order, (QList<uint32_t>{untitled.id(), wide.id()}));

    // The windows go with their client; the list follows on the next refresh only.
    ScreenWindow other = *w;
    other.frame = QRect(0, 0, 5, 5);
    EXPECT_EQ(ScreenCaptureMode::singleWindow(*w), ScreenCaptureMode::singleWindow(other)); // by window ID
    EXPECT_NE(ScreenCaptureMode::singleWindow(*w), ScreenCaptureMode::singleWindow(*u));
}

TEST_F(WindowRecordingTest, recordsTheWindowsOwnPixelsAtItsSize) {
    RecordingTestXWindow window({QRect(150, 60, 301, 181), 0xff0000, "Red", "Painter"});
    // A window across the display's right edge records only the part X11 can read.
    RecordingTestXWindow edge({QRect(540, 200, 301, 120), 0x0000ff, "Edge", "Painter"});
    service.refreshSources();
    const auto red = listed(window.id());
    const auto blue = listed(edge.id());
    ASSERT_TRUE(red && blue);
    EXPECT_EQ(screenRecordingArea(ScreenCaptureMode::singleWindow(*red)), QRect(150, 60, 300, 180));
    EXPECT_EQ(screenRecordingArea(ScreenCaptureMode::singleWindow(*blue)), QRect(540, 200, 100, 120));

    QTemporaryDir frames;
    for (const auto& [source, colour, size] : {std::tuple{*red, QColor(Qt::red), QSize(300, 180)},
                                               std::tuple{*blue, QColor(Qt::blue), QSize(100, 120)}}) {
        service.startScreenRecording(ScreenCaptureMode::singleWindow(source), false, std::nullopt);
        ASSERT_EQ(service.state.get().kind, Kind::recording) << service.state.get().message.toStdString();
        QTest::qWait(1000);
        service.stopRecording();
        ASSERT_TRUE(testing::waitFor([&] { return service.state.get().kind == Kind::completed; }, 15000))
            << service.state.get().message.toStdString();
        const QString path = service.state.get().url.toLocalFile();
        const QJsonObject video = test::streamOfType(test::probeWithFfprobe(path), "video");
        EXPECT_EQ(video["codec_name"].toString(), "h264");
        EXPECT_EQ(QSize(video["width"].toInt(), video["height"].toInt()), size);
        const QString still = frames.filePath(QString::number(source.windowID) + ".png");
        ASSERT_EQ(test::runTool("ffmpeg", {"-v", "error", "-i", path, "-frames:v", "1", still}), 0);
        const QImage image(still);
        ASSERT_EQ(image.size(), size);
        // Every corner and the middle are the window's colour, not the desktop around it.
        for (QPoint p : {QPoint(4, 4), QPoint(size.width() - 5, 4), QPoint(4, size.height() - 5),
                         QPoint(size.width() - 5, size.height() - 5), QPoint(size.width() / 2, size.height() / 2)}) {
            const QColor c = image.pixelColor(p);
            EXPECT_NEAR(c.red(), colour.red(), 40) << p.x() << "," << p.y();
            EXPECT_NEAR(c.green(), colour.green(), 40) << p.x() << "," << p.y();
            EXPECT_NEAR(c.blue(), colour.blue(), 40) << p.x() << "," << p.y();
        }
        service.resetRecording();
    }
}

// A window that closes while it is recorded ends the recording with the movie written so far.
TEST_F(WindowRecordingTest, windowClosedWhileRecordingKeepsTheMovieSoFar) {
    auto window = std::make_unique<RecordingTestXWindow>(
        RecordingTestXWindow::Options{QRect(40, 40, 240, 160), 0x00ff00, "Closing", "Editor"});
    service.refreshSources();
    const auto source = listed(window->id());
    ASSERT_TRUE(source.has_value());
    service.startScreenRecording(ScreenCaptureMode::singleWindow(*source), false, std::nullopt);
    ASSERT_EQ(service.state.get().kind, Kind::recording) << service.state.get().message.toStdString();
    ASSERT_TRUE(testing::waitFor([&] { return service.screenStream()->framesCaptured() > 5; }, 10000));
    window.reset();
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
    std::optional<ScreenWindow> gone;
    {
        RecordingTestXWindow window({QRect(20, 20, 200, 100), 0x00ff00, "Short-lived", "Editor"});
        service.refreshSources();
        gone = listed(window.id());
    }
    ASSERT_TRUE(gone.has_value());
    const QStringList before = test::entriesOf(RecordingService::recordingsTemporaryDirectory());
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
