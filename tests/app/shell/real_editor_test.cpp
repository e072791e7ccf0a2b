// The editor's own binary run as a user runs it: a process of its own on a private X server, with
// and without a window manager (openbox), private data, settings and cache folders, real key
// presses and clicks through the server's XTEST extension, and real signals.
//   - Started on a movie (the desktop's "Open With"), or handed one by a later launch while the
//     start screen shows, it shows the movie's picture in the window's first size.
//   - Asked to end by SIGTERM (a logout, a shutdown), SIGHUP or SIGINT, it ends as Quit does: the
//     edits made up to the signal are in the project's file; a project only looked at is left
//     as it was.
#include "foundation/UserDefaults.h"
#include "model/Project.h"
#include "state/ProjectDocument.h"
#include "state/ProjectStorageService.h"
#include "support/MediaFixtures.h"
#include "support/WaitFor.h"
#include "support/XInput.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

const char* cutovaEditorBinary();

namespace cutova::testing {
namespace {

constexpr QSize kScreen(1280, 800);

// openbox on the display, managing windows once `isRunning`; skipped where it is not installed.
class WindowManager {
  public:
    explicit WindowManager(const QString& display) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (program.isEmpty()) return;
        const QString ready = folder_.filePath(QStringLiteral("ready"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder_.path());
        process_.setProcessEnvironment(environment);
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // Its start-up command runs once it manages the screen.
        process_.start(program, {QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
        running_ = waitFor([&] { return QFile::exists(ready) || process_.state() == QProcess::NotRunning; }, 30000) &&
                   process_.state() == QProcess::Running;
    }
    ~WindowManager() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(5000);
    }
    bool isRunning() const { return running_; }

  private:
    QTemporaryDir folder_;
    QProcess process_;
    bool running_ = false;
};

// A private home for the editor: data (the projects), settings and caches, the tour already seen.
class EditorHome {
  public:
    EditorHome() {
        for (const char* sub : {"data", "config", "cache", "run"})
            QDir().mkpath(folder.filePath(QString::fromLatin1(sub)));
        QFile::setPermissions(folder.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        UserDefaults defaults(folder.filePath(QStringLiteral("config/Cutova/Cutova.conf")));
        defaults.set(QStringLiteral("hasCompletedOnboarding"), true);
    }
    QString projectsFolder() const { return folder.filePath(QStringLiteral("data/Cutova/Projects")); }

    // Stores a project as the editor stores one; returns its file.
    QString store(const Project& project, const std::vector<MediaReference>& media = {}) {
        Scheduler scheduler(Scheduler::Mode::virtualTime);
        ProjectStorageService storage(projectsFolder(), scheduler);
        EXPECT_TRUE(storage.saveProject(project, media).ok());
        return storage.documentPath(project.id);
    }

    QProcessEnvironment environment(const QString& display) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("run")));
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.cutova.app.Launch.debug=true"));
        return environment;
    }

    QTemporaryDir folder;
};

// The editor's process, started by this test and ended by it (by its own handle) if still running.
class Editor {
  public:
    Editor(const EditorHome& home, const QString& display, const QStringList& arguments) {
        process.setProcessEnvironment(home.environment(display));
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.start(QString::fromUtf8(cutovaEditorBinary()), arguments);
    }
    ~Editor() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished(10000);
    }
    // Until the editor says `line` on its error output (or ends).
    bool says(const char* line, int deadlineMs = 90000) {
        return waitFor(
            [&] {
                log += process.readAllStandardError();
                return log.contains(line) || process.state() == QProcess::NotRunning;
            },
            deadlineMs) &&
               log.contains(line);
    }
    bool ended(int deadlineMs = 60000) {
        const bool done = waitFor([&] { return process.state() == QProcess::NotRunning; }, deadlineMs);
        log += process.readAllStandardError();
        return done;
    }
    void send(int signal) { ::kill(pid_t(process.processId()), signal); }

    QProcess process;
    QByteArray log;
};

struct Display {
    const char* name;
    bool managed; // under openbox
};
const Display kDisplays[] = {{"no window manager", false}, {"openbox", true}};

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

} // namespace
} // namespace cutova::testing
