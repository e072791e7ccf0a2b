// The editor's own binary ended as a user's session ends it, on a private X server with and
// without a window manager (openbox):
//   - Two quit signals from one event (a terminal closing sends SIGHUP from the kernel and from
//     its shell; a logout may signal twice), or a signal with the session manager's request, end
//     it as one does: the edit made just before is in the project's file.
//   - Quitting while a recording runs (a signal, Quit over the record sheet) stops the recording
//     as Stop does and keeps it: the next launch offers it. The screen is the X server's own
//     (x11grab), the microphone a private PulseAudio server's, the camera the synthetic one.
//   - The window reopens where it was and as large as it was.
#include "RealEditor.h"

#include "app/QuitSignals.h"
#include "recording/RecordingService.h"
#include "support/PulseAudioServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace cutova::testing {
namespace {

// The client area, in root coordinates, of the viewable window titled `title` (openbox's frames
// are looked through); none while there is no such window.
std::optional<QRect> windowArea(const QString& display, const QByteArray& title) {
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    std::optional<QRect> found;
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return found;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::function<void(xcb_window_t, int)> visit = [&](xcb_window_t parent, int depth) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
        if (!tree) return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            const xcb_window_t w = children[i];
            auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (!viewable) continue;
            auto* name = xcb_get_property_reply(
                c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
            const QByteArray text =
                name ? QByteArray(static_cast<const char*>(xcb_get_property_value(name)),
                                  xcb_get_property_value_length(name))
                     : QByteArray();
            free(name);
            if (text == title) {
                auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
                auto* origin = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
                if (geometry && origin)
                    found = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
                free(geometry);
                free(origin);
            } else if (depth < 3) {
                visit(w, depth + 1);
            }
        }
        free(tree);
    };
    visit(root, 0);
    xcb_disconnect(c);
    return found;
}

// The record sheet's source tabs and its start button, from its top left and its bottom.
constexpr int kRecordTabX[] = {58, 153, 245};
constexpr int kRecordTabY = 87;
constexpr int kRecordStartFromBottom = 38;

class RealEditorQuitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.isRunning()) GTEST_SKIP() << server.unavailableReason().toStdString();
        if (!keys.isAvailable()) GTEST_SKIP() << keys.unavailableReason().toStdString();
    }

    // Opens `file` in an editor of `home` and gives its window the keys.
    void openWithKeys(Editor& editor, EditorHome& home) {
        ASSERT_TRUE(editor.says("First paint of the editor")) << editor.log.toStdString();
        // Launched again, the editor brings its window forward with the keyboard (there is no
        // window manager to give it the keys on a click).
        Editor again(home, server.display(), {});
        ASSERT_TRUE(again.ended());
        ASSERT_TRUE(waitFor([&] { return keys.isFocusOnAWindow(); }, 30000)) << "no window took the keys";
    }

    XvfbServer server{kScreen};
    XInput keys{server.display()};
};

int markersIn(const QString& file) {
    auto read = readProjectDocument(file);
    return read ? int(read.value().project.timeline.markers.size()) : -1;
}

// Two signals of one event, or a signal and the session manager's request, at the same moment
// right after an edit: the editor ends as Quit does, with the edit written.
TEST_F(RealEditorQuitTest, TwoSignalsAtOnceEndTheEditorAsOneDoes) {
    struct Case {
        const char* name;
        std::vector<int> sent;
        int gapMs = 0; // between two signals: the first is being handled when the next comes
        bool sessionManager = false;
        bool managed = false;
    };
    const Case cases[] = {
        {"SIGTERM twice", {SIGTERM, SIGTERM}, 50},
        {"SIGHUP twice", {SIGHUP, SIGHUP}, 50},
        {"SIGHUP twice without a gap", {SIGHUP, SIGHUP}, 0},
        {"SIGTERM then SIGHUP", {SIGTERM, SIGHUP}, 50},
        {"SIGINT twice", {SIGINT, SIGINT}, 200},
        {"SIGHUP three times, under openbox", {SIGHUP, SIGHUP, SIGHUP}, 30, false, true},
        {"SIGTERM with the session manager's save", {SIGTERM}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<WindowManager> manager;
        if (c.managed) {
            manager.emplace(server.display());
            if (!manager->isRunning()) {
                ADD_FAILURE() << "openbox is not installed or did not start";
                continue;
            }
        }
        std::optional<SessionManager> session;
        if (c.sessionManager) {
            session.emplace();
            if (!session->isRunning()) {
                ADD_FAILURE() << session->unavailableReason().toStdString();
                continue;
            }
        }
        EditorHome home;
        const QString file = home.store(Project(QStringLiteral("Twice"), ProjectSettings{}));
        QProcessEnvironment environment = home.environment(server.display());
        if (session) environment.insert(QStringLiteral("SESSION_MANAGER"), session->networkIds());
        Editor editor(home, server.display(), {file}, environment);
        if (session) {
            ASSERT_TRUE(waitFor(
                [&] {
                    session->pump();
                    return session->hasClient();
                },
                90000));
        }
        openWithKeys(editor, home);
        ASSERT_TRUE(keys.pressChord({QStringLiteral("Shift_L"), QStringLiteral("m")}));
        ASSERT_TRUE(waitFor([&] { return markersIn(file) == 1; }, 60000)) << "the first edit was never saved";

        ASSERT_TRUE(keys.pressChord({QStringLiteral("Shift_L"), QStringLiteral("m")}));
        if (session) session->askToSaveForShutdown();
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            if (i > 0 && c.gapMs > 0) QThread::msleep(c.gapMs);
            editor.send(c.sent[i]);
        }
        ASSERT_TRUE(waitFor(
            [&] {
                if (session) session->pump();
                return editor.process.state() == QProcess::NotRunning;
            },
            60000))
            << "still running after the signals";
        editor.ended();
        EXPECT_EQ(editor.process.exitStatus(), QProcess::NormalExit) << "ended by a signal, not by Quit";
        EXPECT_EQ(editor.process.exitCode(), 0);
        EXPECT_EQ(markersIn(file), 2) << editor.log.toStdString();
    }
}

// Moves and resizes a top-level window as a program (or a user through the window manager) does.
void moveWindow(const QString& display, const QByteArray& title, const QRect& area) {
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::function<xcb_window_t(xcb_window_t, int)> find = [&](xcb_window_t parent, int depth) -> xcb_window_t {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
        if (!tree) return 0;
        xcb_window_t result = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !result; ++i) {
            auto* name = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
            if (name && QByteArray(static_cast<const char*>(xcb_get_property_value(name)),
                                   xcb_get_property_value_length(name)) == title)
                result = children[i];
            else if (depth < 3)
                result = find(children[i], depth + 1);
            free(name);
        }
        free(tree);
        return result;
    };
    if (const xcb_window_t w = find(root, 0)) {
        const uint32_t values[] = {uint32_t(area.x()), uint32_t(area.y()), uint32_t(area.width()), uint32_t(area.height())};
        xcb_configure_window(c, w,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        xcb_flush(c);
    }
    xcb_disconnect(c);
}

// Closed and opened again, the window is where it was and as large: at its first place, and
// after it was moved and resized, with and without a window manager's frame around it.
TEST_F(RealEditorQuitTest, TheWindowReopensWhereItWas) {
    for (const Display& display : kDisplays) {
        SCOPED_TRACE(display.name);
        std::optional<WindowManager> manager;
        if (display.managed) {
            manager.emplace(server.display());
            if (!manager->isRunning()) {
                ADD_FAILURE() << "openbox is not installed or did not start";
                continue;
            }
        }
        EditorHome home;
        const auto launch = [&]() -> std::optional<QRect> {
            Editor editor(home, server.display(), {});
            EXPECT_TRUE(editor.says("First paint of the start screen")) << editor.log.toStdString();
            std::optional<QRect> area;
            EXPECT_TRUE(waitFor([&] { return (area = windowArea(server.display(), "Cutova")).has_value(); }, 30000));
            return area;
        };
        const auto quit = [&](Editor& editor) {
            editor.send(SIGTERM);
            EXPECT_TRUE(editor.ended());
        };
        std::optional<QRect> first;
        {
            Editor editor(home, server.display(), {});
            ASSERT_TRUE(editor.says("First paint of the start screen")) << editor.log.toStdString();
            ASSERT_TRUE(waitFor([&] { return (first = windowArea(server.display(), "Cutova")).has_value(); }, 30000));
            quit(editor);
        }
        for (int again = 0; again < 2; ++again) {
            Editor editor(home, server.display(), {});
            ASSERT_TRUE(editor.says("First paint of the start screen")) << editor.log.toStdString();
            std::optional<QRect> area;
            ASSERT_TRUE(waitFor([&] { return (area = windowArea(server.display(), "Cutova")).has_value(); }, 30000));
            EXPECT_EQ(*area, *first) << "launch " << again + 2;
            quit(editor);
        }
        // Moved and resized, then closed: it comes back there.
        const QRect moved(137, 91, 1000, 650);
        {
            Editor editor(home, server.display(), {});
            ASSERT_TRUE(editor.says("First paint of the start screen")) << editor.log.toStdString();
            ASSERT_TRUE(waitFor([&] { return windowArea(server.display(), "Cutova").has_value(); }, 30000));
            // Asked again until it holds: a window manager still placing the new window may
            // overrule the first request.
            ASSERT_TRUE(waitFor(
                [&] {
                    if (windowArea(server.display(), "Cutova") == moved) return true;
                    moveWindow(server.display(), "Cutova", moved);
                    QThread::msleep(200);
                    return windowArea(server.display(), "Cutova") == moved;
                },
                30000))
                << "the window did not move";
            // The editor's quit on a signal first handles what the X server had sent it.
            quit(editor);
        }
        const std::optional<QRect> back = launch();
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, moved);
    }
}

// Where the record sheet's controls are, from the sheet's own area (it has a fixed size).
QPoint recordSheetPoint(const QRect& sheet, RecordingSourceType tab) {
    return sheet.topLeft() + QPoint(kRecordTabX[int(tab)], kRecordTabY);
}
QPoint recordSheetStartPoint(const QRect& sheet) { return QPoint(sheet.center().x(), sheet.bottom() - kRecordStartFromBottom); }

// The file the running recording writes, in the editor's cache folder; empty while there is none.
QFileInfo recordingBeingWritten(const EditorHome& home) {
    const QDir root(home.folder.filePath(QStringLiteral("cache/Cutova/CutovaRecordings")));
    for (const QString& instance : root.entryList({QStringLiteral("instance-*")}, QDir::Dirs))
        for (const QFileInfo& file : QDir(root.filePath(instance)).entryInfoList(QDir::Files | QDir::Hidden))
            if (file.fileName().endsWith(QLatin1String(".part"))) return file;
    return {};
}

// Quitting in any way while a recording runs keeps it: stopped and finished as Stop does, it waits
// for the next launch, which offers it; the edit made before is kept too.
TEST_F(RealEditorQuitTest, QuittingWhileRecordingKeepsTheRecordingForTheNextLaunch) {
    enum class Quit { signalTerm, signalHangUp, quitKeys, sessionLogout };
    struct Case {
        const char* name;
        RecordingSourceType source;
        Quit quit;
        const char* prefix;
        bool pulseAudio = false;    // the microphone is a private PulseAudio server's
        bool syntheticCamera = false;
        bool managed = false;
    };
    const Case cases[] = {
        {"the display, SIGTERM", RecordingSourceType::screen, Quit::signalTerm, "screen_"},
        {"a PulseAudio microphone, Ctrl+Q over the sheet", RecordingSourceType::audio, Quit::quitKeys, "audio_", true},
        {"the camera, SIGHUP, under openbox", RecordingSourceType::camera, Quit::signalHangUp, "camera_", false, true,
         true},
        {"the display, Ctrl+Q over the sheet, under openbox", RecordingSourceType::screen, Quit::quitKeys, "screen_",
         false, false, true},
        {"the display, a logout through the session manager", RecordingSourceType::screen, Quit::sessionLogout,
         "screen_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<WindowManager> manager;
        if (c.managed) {
            manager.emplace(server.display());
            if (!manager->isRunning()) {
                ADD_FAILURE() << "openbox is not installed or did not start";
                continue;
            }
        }
        std::optional<PulseAudioServer> pulse;
        if (c.pulseAudio) {
            pulse.emplace(false);
            if (!pulse->isRunning()) {
                ADD_FAILURE() << pulse->unavailableReason().toStdString();
                continue;
            }
        }
        EditorHome home;
        const QString file = home.store(Project(QStringLiteral("Recorded"), ProjectSettings{}));
        QProcessEnvironment environment = home.environment(server.display());
        if (c.syntheticCamera) environment.insert(QStringLiteral("CUTOVA_SYNTHETIC_CAPTURE"), QStringLiteral("devices"));
        std::optional<SessionManager> session;
        if (c.quit == Quit::sessionLogout) {
            session.emplace();
            ASSERT_TRUE(session->isRunning()) << session->unavailableReason().toStdString();
            environment.insert(QStringLiteral("SESSION_MANAGER"), session->networkIds());
        }
        const auto pump = [&] {
            if (session) session->pump();
        };
        Editor editor(home, server.display(), {file}, environment);
        if (session) {
            ASSERT_TRUE(waitFor(
                [&] {
                    pump();
                    return session->hasClient();
                },
                90000));
        }
        openWithKeys(editor, home);
        ASSERT_TRUE(keys.pressChord({QStringLiteral("Shift_L"), QStringLiteral("m")}));
        ASSERT_TRUE(waitFor([&] { return markersIn(file) == 1; }, 60000)) << "the edit was never saved";

        ASSERT_TRUE(keys.pressChord({QStringLiteral("Control_L"), QStringLiteral("r")}));
        std::optional<QRect> sheet;
        ASSERT_TRUE(waitFor([&] { return (sheet = windowArea(server.display(), "Record")).has_value(); }, 30000))
            << editor.log.toStdString();
        QThread::msleep(500); // drawn and laid out
        if (c.source != RecordingSourceType::screen) {
            keys.click(recordSheetPoint(*sheet, c.source));
            QThread::msleep(300);
        }
        keys.click(recordSheetStartPoint(*sheet));
        // Recording: its file grows.
        ASSERT_TRUE(waitFor([&] { return recordingBeingWritten(home).size() > 20000; }, 60000))
            << editor.log.toStdString();
        QThread::msleep(1500);

        switch (c.quit) {
        case Quit::signalTerm: editor.send(SIGTERM); break;
        case Quit::signalHangUp: editor.send(SIGHUP); break;
        case Quit::quitKeys: ASSERT_TRUE(keys.pressChord({QStringLiteral("Control_L"), QStringLiteral("q")})); break;
        case Quit::sessionLogout:
            session->askToSaveForShutdown();
            ASSERT_TRUE(waitFor(
                [&] {
                    pump();
                    return session->hasSaved();
                },
                60000));
            session->askToEnd();
            break;
        }
        ASSERT_TRUE(waitFor(
            [&] {
                pump();
                return editor.process.state() == QProcess::NotRunning;
            },
            60000))
            << "still running after the quit";
        editor.ended();
        EXPECT_EQ(editor.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(editor.process.exitCode(), 0);
        EXPECT_EQ(markersIn(file), 1);

        const QDir stopped(home.folder.filePath(QStringLiteral("cache/Cutova/CutovaRecordings/stopped")));
        const QStringList kept = stopped.entryList(QDir::Files);
        ASSERT_EQ(kept.size(), 1) << editor.log.toStdString();
        EXPECT_TRUE(kept.front().startsWith(QLatin1String(c.prefix))) << kept.front().toStdString();
        const QJsonObject probe = cutova::test::probeWithFfprobe(stopped.filePath(kept.front()));
        EXPECT_GE(probe["format"].toObject()["duration"].toString().toDouble(), 1.0) << kept.front().toStdString();

        environment.remove(QStringLiteral("SESSION_MANAGER")); // the session has ended
        Editor next(home, server.display(), {}, environment);
        EXPECT_TRUE(next.says("Offering a recording kept from an earlier run")) << next.log.toStdString();
        EXPECT_TRUE(next.says("First paint of the start screen")) << next.log.toStdString();
    }
}

// The rule behind it, in a process of its own: signals that follow the first within the grace
// are ignored while the quit runs; once the quit has had its time, the next one ends the process
// at once (here the quit never runs: its event loop is not turning, as in a hung quit).
TEST(QuitSignalsTest, LaterSignalsWaitForTheQuitOnlyForItsGrace) {
    if (qEnvironmentVariableIsSet("CUTOVA_QUIT_SIGNALS_CHILD")) {
        int quits = 0;
        QuitSignals handlers([&quits](int) { ++quits; });
        ASSERT_TRUE(handlers.isInstalled());
        ::raise(SIGTERM);
        ::raise(SIGHUP);
        ::raise(SIGTERM);
        std::printf("alive after three\n");
        std::fflush(stdout);
        QThread::msleep((QuitSignals::kQuitGraceSeconds + 1) * 1000);
        ::raise(SIGTERM);
        std::printf("alive after the grace\n");
        std::fflush(stdout);
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CUTOVA_QUIT_SIGNALS_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=QuitSignalsTest.LaterSignalsWaitForTheQuitOnlyForItsGrace")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_TRUE(out.contains("alive after three")) << out.toStdString();
    EXPECT_FALSE(out.contains("alive after the grace")) << out.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
}

} // namespace
} // namespace cutova::testing
