// The editor's own binary run as a user runs it, for the tests that do: a private home (data,
// settings, caches), the editor's process with its error output, openbox as the window manager,
// and a small XSMP session manager of the test's own (through libSM).
#pragma once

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
#include <poll.h>
#include <sys/prctl.h>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

const char* cutovaEditorBinary();

namespace cutova::testing {

inline constexpr QSize kScreen(1280, 800);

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
        // A client that ends mid-way is only a closed connection here, never the end of the test
        // process (libICE's default answer to an I/O error is exit()).
        IceSetIOErrorHandler([](IceConn) {});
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
            if (fds[std::size_t(listenerCount_) + i].revents & (POLLIN | POLLHUP)) {
                const IceProcessMessagesStatus status = IceProcessMessages(open[i], nullptr, nullptr);
                if (status == IceProcessMessagesIOError) IceCloseConnection(open[i]);
                if (status != IceProcessMessagesSuccess) std::erase(connections_, open[i]);
            }
    }

    bool hasClient() const { return client_ != nullptr && registered_; }
    // Asks the client to save itself for the end of the session, as a logout does.
    void askToSaveForShutdown() {
        saveDone_ = false;
        SmsSaveYourself(client_, SmSaveBoth, True, SmInteractStyleNone, False);
    }
    bool hasSaved() const { return saveDone_; }
    // Tells the client to end, as the session manager does once everyone has saved for a logout.
    void askToEnd() { SmsDie(client_); }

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

// The two ways the tests run the editor's X server.
struct Display {
    const char* name;
    bool managed; // under openbox
};
inline const Display kDisplays[] = {{"no window manager", false}, {"openbox", true}};

} // namespace cutova::testing
