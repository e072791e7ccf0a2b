// The editor's own binary run as a user runs it: a process of its own on a private X server, with
// and without a window manager (openbox), private data, settings and cache folders, real key
// presses and clicks through the server's XTEST extension, and real signals.
//   - Started on a movie (the desktop's "Open With"), or handed one by a later launch while the
//     start screen shows, it shows the movie's picture in the window's first size.
//   - Asked to end by SIGTERM (a logout, a shutdown), SIGHUP or SIGINT, it ends as Quit does: the
//     edits made up to the signal are in the project's file; a project only looked at is left
//     as it was.
//   - Asked by its session manager (a small one of this test's, speaking XSMP through libSM) to
//     save itself for a logout, it has written every edit by the time it answers, so a session
//     that then ends it any way loses nothing.
#include "RealEditor.h"
#include "app/MainWindow.h"
#include "support/RequiredServices.h"

#include <gtest/gtest.h>

namespace cutova::testing {
namespace {

class RealEditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.isRunning()) GTEST_SKIP() << server.unavailableReason().toStdString();
        if (!keys.isAvailable()) GTEST_SKIP() << keys.unavailableReason().toStdString();
    }
    XvfbServer server{kScreen};
    XInput keys{server.display()};
};

TEST_F(RealEditorTest, AMovieOpenedWithTheEditorShowsItsPictureInTheFirstWindowSize) {
    const QString movie = cutova::test::toneVideo();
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
        {
            // Started on it, as the desktop's "Open With" does.
            EditorHome home;
            Editor editor(home, server.display(), {movie});
            EXPECT_TRUE(editor.says("The editor is drawn with its media")) << editor.log.toStdString();
        }
        {
            // Handed to the editor already running on the start screen, by a later launch.
            EditorHome home;
            Editor running(home, server.display(), {});
            ASSERT_TRUE(running.says("First paint of the start screen")) << running.log.toStdString();
            Editor later(home, server.display(), {movie});
            ASSERT_TRUE(later.ended());
            EXPECT_EQ(later.process.exitCode(), 0) << "the later launch hands over and ends";
            EXPECT_TRUE(running.says("The editor is drawn with its media")) << running.log.toStdString();
        }
    }
}

// What a signal leaves on the disk: every edit made before it, up to the last moment.
TEST_F(RealEditorTest, SignalsThatEndTheEditorKeepEveryEditLikeQuit) {
    struct Case {
        const char* name;
        int signal;
        // Each edit is made this many milliseconds before the next one, the last before the signal.
        std::vector<int> gapsMs;
        bool managed = false;
    };
    const Case cases[] = {
        {"SIGTERM at once after an edit", SIGTERM, {0}},
        {"SIGTERM a second after an edit", SIGTERM, {1000}},
        {"SIGTERM after two edits 0.3 s apart", SIGTERM, {300, 0}},
        {"SIGTERM with nothing pending", SIGTERM, {}},
        {"SIGHUP at once after an edit", SIGHUP, {0}},
        {"SIGINT half a second after an edit", SIGINT, {500}},
        {"SIGTERM at once after an edit, under openbox", SIGTERM, {0}, true},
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
        EditorHome home;
        const Project project(QStringLiteral("Marked"), ProjectSettings{});
        const QString file = home.store(project);
        const auto markersOnDisk = [&file] {
            auto read = readProjectDocument(file);
            return read ? int(read.value().project.timeline.markers.size()) : -1;
        };
        Editor editor(home, server.display(), {file});
        ASSERT_TRUE(editor.says("First paint of the editor")) << editor.log.toStdString();

        // Launched again, the editor brings its window forward with the keyboard (there is no
        // window manager to give it the keys on a click).
        Editor again(home, server.display(), {});
        ASSERT_TRUE(again.ended());
        ASSERT_TRUE(waitFor([&] { return keys.isFocusOnAWindow(); }, 30000)) << "no window took the keys";
        // One edit first, waited for on the disk.
        ASSERT_TRUE(keys.pressChord({QStringLiteral("Shift_L"), QStringLiteral("m")}));
        ASSERT_TRUE(waitFor([&] { return markersOnDisk() == 1; }, 60000)) << "the first edit was never saved";

        for (int gap : c.gapsMs) {
            ASSERT_TRUE(keys.pressChord({QStringLiteral("Shift_L"), QStringLiteral("m")}));
            if (gap > 0) QThread::msleep(gap);
        }
        editor.send(c.signal);
        ASSERT_TRUE(editor.ended()) << "still running after the signal";
        EXPECT_EQ(editor.process.exitStatus(), QProcess::NormalExit) << "ended by the signal, not by Quit";
        EXPECT_EQ(editor.process.exitCode(), 0);
        EXPECT_EQ(markersOnDisk(), 1 + int(c.gapsMs.size())) << editor.log.toStdString();
    }
}

// Opening and leaving a project, also by a signal, is not an edit of it: its file is untouched.
TEST_F(RealEditorTest, ASignalLeavesAProjectOnlyLookedAtAsItWas) {
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        EditorHome home;
        Project project(QStringLiteral("Looked At"), ProjectSettings{});
        project.modifiedAt = QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
        project.timeline.markers.emplace_back(QStringLiteral("Kept"), 1.0, MarkerColor::blue);
        const QString file = home.store(project);
        QFile before(file);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        const QDateTime time = QFileInfo(file).lastModified();

        Editor editor(home, server.display(), {file});
        ASSERT_TRUE(editor.says("First paint of the editor")) << editor.log.toStdString();
        editor.send(signal);
        ASSERT_TRUE(editor.ended());
        EXPECT_EQ(editor.process.exitStatus(), QProcess::NormalExit);
        QFile after(file);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_TRUE(after.readAll() == bytes) << "rewritten on the way out";
        EXPECT_EQ(QFileInfo(file).lastModified(), time);
    }
}

// A signal quits through the Quit command itself, as Ctrl+Q does, not only by leaving the event
// loop: the window is closed as Quit closes it, and so keeps its place and size for the next
// launch, from the start screen and from the editor alike.
TEST_F(RealEditorTest, ASignalQuitsThroughTheQuitCommand) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        for (const bool withProject : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "signal " << signal << (withProject ? " in the editor" : " on the start screen"));
            EditorHome home;
            QStringList arguments;
            if (withProject) arguments << home.store(Project(QStringLiteral("Quit"), ProjectSettings{}));
            Editor editor(home, server.display(), arguments);
            ASSERT_TRUE(editor.says(withProject ? "First paint of the editor" : "First paint of the start screen"))
                << editor.log.toStdString();
            editor.send(signal);
            ASSERT_TRUE(editor.ended()) << "still running after the signal";
            EXPECT_EQ(editor.process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(editor.process.exitCode(), 0);
            const UserDefaults settings(home.folder.filePath(QStringLiteral("config/Cutova/Cutova.conf")));
            EXPECT_TRUE(settings.string(MainWindow::geometryKey)) << "the window was not closed as Quit closes it";
        }
    }
}

// A logout through the session manager: asked to save itself, the editor has written the edit of
// a moment before by the time it says it is done; the session may then end it however it likes
// (here at once, by SIGKILL) without losing it.
TEST_F(RealEditorTest, TheSessionManagersSaveBeforeALogoutWritesThePendingEdit) {
    SessionManager session;
    if (!session.isRunning()) {
        cutova::test::reportUnavailableService(session.unavailableReason());
        GTEST_SKIP() << session.unavailableReason().toStdString();
    }
    EditorHome home;
    const Project project(QStringLiteral("Session"), ProjectSettings{});
    const QString file = home.store(project);
    const auto markersOnDisk = [&file] {
        auto read = readProjectDocument(file);
        return read ? int(read.value().project.timeline.markers.size()) : -1;
    };
    QProcessEnvironment environment = home.environment(server.display());
    environment.insert(QStringLiteral("SESSION_MANAGER"), session.networkIds());
    Editor editor(home, server.display(), {file}, environment);
    ASSERT_TRUE(waitFor(
        [&] {
            session.pump();
            editor.log += editor.process.readAllStandardError();
            return editor.log.contains("First paint of the editor") && session.hasClient();
        },
        90000))
        << editor.log.toStdString();

    Editor again(home, server.display(), {});
    ASSERT_TRUE(again.ended());
    ASSERT_TRUE(waitFor(
        [&] {
            session.pump();
            return keys.isFocusOnAWindow();
        },
        30000));
    ASSERT_TRUE(keys.pressChord({QStringLiteral("Shift_L"), QStringLiteral("m")}));
    ASSERT_TRUE(waitFor(
        [&] {
            session.pump();
            return markersOnDisk() == 1;
        },
        60000))
        << "the first edit was never saved";
    ASSERT_TRUE(keys.pressChord({QStringLiteral("Shift_L"), QStringLiteral("m")}));

    session.askToSaveForShutdown();
    ASSERT_TRUE(waitFor(
        [&] {
            session.pump();
            return session.hasSaved();
        },
        60000))
        << "the editor never answered";
    editor.process.kill();
    ASSERT_TRUE(editor.ended());
    EXPECT_EQ(markersOnDisk(), 2) << "the edit made before the logout is lost";
}

} // namespace
} // namespace cutova::testing
