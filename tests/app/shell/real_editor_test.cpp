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
#include "app/MainWindow.h"
#include "foundation/UserDefaults.h"
#include "model/Project.h"
#include "state/ProjectDocument.h"
#include "state/ProjectStorageService.h"
#include "support/MediaFixtures.h"
#include "support/RequiredServices.h"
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
#include <poll.h>
#include <sys/prctl.h>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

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
        running_ = waitFor([&] { return QFile::exists(ready) || process_.state() == QProcess::NotRunning; },
                           30000) &&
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
        // Never the session of whoever runs the tests.
        environment.remove(QStringLiteral("SESSION_MANAGER"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("com.cutova.app.Launch.debug=true"));
        return environment;
    }

    QTemporaryDir folder;
};

// The editor's process, started by this test and ended by it (by its own handle) if still running.
class Editor {
  public:
    Editor(const EditorHome& home, const QString& display, const QStringList& arguments,
           std::optional<QProcessEnvironment> environment = std::nullopt) {
        process.setProcessEnvironment(environment ? *environment : home.environment(display));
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

// A session manager of the test's own: it listens for XSMP clients, registers them, and asks
// them to save themselves as a logout does. Driven from the test's thread by `pump`.
class SessionManager {
  public:
    SessionManager() {
        char error[256] = {};
        // Local clients are let in without an authority file, to the connection and to XSMP.
        const IceHostBasedAuthProc anyLocalClient = [](char*) -> Bool { return True; };
        if (!SmsInitialize("cutova-test", "1.0", &SessionManager::newClient, this, anyLocalClient,
                           sizeof error, error)) {
            reason_ = QString::fromLocal8Bit(error);
            return;
        }
        int count = 0;
        if (!IceListenForConnections(&count, &listeners_, sizeof error, error) || count == 0) {
            reason_ = QString::fromLocal8Bit(error);
            return;
        }
        listenerCount_ = count;
        for (int i = 0; i < count; ++i)
            IceSetHostBasedAuthProc(listeners_[i], anyLocalClient);
        char* ids = IceComposeNetworkIdList(count, listeners_);
        networkIds_ = QString::fromLocal8Bit(ids);
        free(ids);
    }
    ~SessionManager() {
        for (IceConn connection : connections_)
            IceCloseConnection(connection);
        if (listeners_) IceFreeListenObjs(listenerCount_, listeners_);
    }
    bool isRunning() const { return !networkIds_.isEmpty(); }
    const QString& unavailableReason() const { return reason_; }
    // What a client is given in $SESSION_MANAGER.
    const QString& networkIds() const { return networkIds_; }

    // Accepts connections and handles the clients' messages that have arrived.
    void pump() {
        std::vector<pollfd> fds;
        for (int i = 0; i < listenerCount_; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners_[i]), POLLIN, 0});
        for (IceConn connection : connections_)
            fds.push_back({IceConnectionNumber(connection), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 0) <= 0) return;
        for (int i = 0; i < listenerCount_; ++i) {
            if (!(fds[std::size_t(i)].revents & POLLIN)) continue;
            IceAcceptStatus status;
            IceConn connection = IceAcceptConnection(listeners_[i], &status);
            if (!connection) continue;
            while (IceConnectionStatus(connection) == IceConnectPending)
                IceProcessMessages(connection, nullptr, nullptr);
            if (IceConnectionStatus(connection) == IceConnectAccepted)
                connections_.push_back(connection);
            else
                IceCloseConnection(connection);
        }
        const std::vector<IceConn> open = connections_;
        for (std::size_t i = 0; i < open.size(); ++i)
            if (fds[std::size_t(listenerCount_) + i].revents & (POLLIN | POLLHUP))
                if (IceProcessMessages(open[i], nullptr, nullptr) == IceProcessMessagesConnectionClosed)
                    std::erase(connections_, open[i]);
    }

    bool hasClient() const { return client_ != nullptr && registered_; }
    // Asks the client to save itself for the end of the session, as a logout does.
    void askToSaveForShutdown() {
        saveDone_ = false;
        SmsSaveYourself(client_, SmSaveBoth, True, SmInteractStyleNone, False);
    }
    bool hasSaved() const { return saveDone_; }

  private:
    static Status newClient(SmsConn connection, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks,
                            char**) {
        auto* self = static_cast<SessionManager*>(data);
        self->client_ = connection;
        *callbacks = {};
        callbacks->register_client.callback = [](SmsConn connection, SmPointer data,
                                                 char* previousId) -> Status {
            char* id = previousId ? previousId : SmsGenerateClientID(connection);
            SmsRegisterClientReply(connection, id);
            static_cast<SessionManager*>(data)->registered_ = true;
            return 1;
        };
        callbacks->interact_request.callback = [](SmsConn connection, SmPointer, int) {
            SmsInteract(connection);
        };
        callbacks->interact_done.callback = [](SmsConn, SmPointer, Bool) {};
        callbacks->save_yourself_request.callback = [](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {};
        callbacks->save_yourself_phase2_request.callback = [](SmsConn connection, SmPointer) {
            SmsSaveYourselfPhase2(connection);
        };
        callbacks->save_yourself_done.callback = [](SmsConn, SmPointer data, Bool) {
            static_cast<SessionManager*>(data)->saveDone_ = true;
        };
        callbacks->close_connection.callback = [](SmsConn connection, SmPointer data, int count,
                                                  char** reasons) {
            SmFreeReasons(count, reasons);
            auto* self = static_cast<SessionManager*>(data);
            if (self->client_ == connection) self->client_ = nullptr;
            SmsCleanUp(connection);
        };
        callbacks->set_properties.callback = [](SmsConn, SmPointer, int count, SmProp** properties) {
            for (int i = 0; i < count; ++i)
                SmFreeProperty(properties[i]);
            free(properties);
        };
        callbacks->delete_properties.callback = [](SmsConn, SmPointer, int count, char** names) {
            for (int i = 0; i < count; ++i)
                free(names[i]);
            free(names);
        };
        callbacks->get_properties.callback = [](SmsConn connection, SmPointer) {
            SmsReturnProperties(connection, 0, nullptr);
        };
        for (auto* entry :
             {&callbacks->register_client.manager_data, &callbacks->interact_request.manager_data,
              &callbacks->interact_done.manager_data, &callbacks->save_yourself_request.manager_data,
              &callbacks->save_yourself_phase2_request.manager_data,
              &callbacks->save_yourself_done.manager_data, &callbacks->close_connection.manager_data,
              &callbacks->set_properties.manager_data, &callbacks->delete_properties.manager_data,
              &callbacks->get_properties.manager_data})
            *entry = data;
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
                SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
                SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
                SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
        return 1;
    }

    IceListenObj* listeners_ = nullptr;
    int listenerCount_ = 0;
    std::vector<IceConn> connections_;
    SmsConn client_ = nullptr;
    bool registered_ = false;
    bool saveDone_ = false;
    QString networkIds_;
    QString reason_;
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
