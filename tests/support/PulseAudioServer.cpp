/*
 * Runs a pulseaudio daemon as a child process, cut off from the user's own sound set-up by a
 * rewritten environment and a temporary folder. The constructor starts it, waits for its socket
 * and only then points PULSE_SERVER of this process at it; the destructor undoes both. A non-null
 * process_ after construction means that all of this succeeded, and the destructor relies on it.
 */
#include "support/PulseAudioServer.h"

#include "support/RequiredServices.h"
#include "support/RunQueueWait.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace cutova::testing {

PulseAudioServer::PulseAudioServer(bool playTone, int toneFrequencyHz) {
    // Runs on every way out of the constructor, so each early return only has to set reason_.
    const auto report = qScopeGuard([this] {
        if (!reason_.isEmpty()) cutova::test::reportUnavailableService(reason_);
    });
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty()) {
        reason_ = QStringLiteral("pulseaudio is not installed (scripts/setup installs it)");
        return;
    }
    // A short path: the socket's path must fit a sockaddr_un.
    folder_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/cutova-pulse-XXXXXX"));
    if (!folder_->isValid()) {
        reason_ = QStringLiteral("no temporary folder for pulseaudio");
        return;
    }
    const QString root = folder_->path();
    const QString socket = root + QStringLiteral("/native");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Inherited values could lead to the user's display, server, devices or cookie.
    for (const char* name : {"DISPLAY", "PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE", "PULSE_COOKIE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), root);
    env.insert(QStringLiteral("PULSE_STATE_PATH"), root + QStringLiteral("/state"));
    // Nothing creates this socket, so a D-Bus connection fails instead of reaching the user's
    // session bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + root + QStringLiteral("/no-bus"));

    // Modules load in the order given. The protocol module accepts clients without a cookie, as
    // the variables naming one are removed and HOME is moved.
    QStringList arguments{
        QStringLiteral("-n"), // no default.pa: only the modules below
        QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--system=no"),
        QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
        QStringLiteral("--log-level=error"),
        QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
        QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=%1 rate=48000 channels=2").arg(sinkName()),
        QStringLiteral("-L"), QStringLiteral("module-null-source source_name=%1 rate=48000 channels=2").arg(sourceName())};
    // Comes after the null sink's module, because module-sine needs the sink it names to exist.
    if (playTone)
        arguments << QStringLiteral("-L")
                  << QStringLiteral("module-sine sink=%1 frequency=%2").arg(sinkName()).arg(toneFrequencyHz);

    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(env);
    process_->setWorkingDirectory(root);
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    // The daemon never exits while idle: it goes with the test process even when that is killed.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Linux ties the parent-death signal to the thread that forked, so the daemon gets SIGTERM
    // when the thread constructing this object ends: construct it on one that outlives its use.
    process_->start(program, arguments);
    // This shows only that the program was launched; readiness is judged by the socket below.
    if (!process_->waitForStarted(10000)) {
        reason_ = QStringLiteral("pulseaudio did not start: %1").arg(process_->errorString());
        process_.reset();
        return;
    }
    // The socket appears once the server accepts clients: within ten seconds of the machine's time,
    // however long a loaded machine takes to give them.
    const cutova::test::MachineDeadline deadline(10, {process_->processId()});
    while (process_->state() == QProcess::Running && !QFileInfo::exists(socket) && !deadline.hasExpired())
        QThread::msleep(20);
    if (process_->state() != QProcess::Running || !QFileInfo::exists(socket)) {
        // The daemon logs errors to stderr, so its own words become the reason; they are read
        // before process_ is dropped.
        reason_ = QStringLiteral("pulseaudio did not start: %1")
                      .arg(QString::fromLocal8Bit(process_->readAllStandardError()).trimmed());
        process_->kill();
        process_->waitForFinished(5000);
        // Leaves the destructor nothing to do: PULSE_SERVER has not been changed yet.
        process_.reset();
        return;
    }
    address_ = QStringLiteral("unix:") + socket;
    // Kept apart from the value, since an unset variable and one set to nothing both read as an
    // empty array.
    hadServer_ = qEnvironmentVariableIsSet("PULSE_SERVER");
    previousServer_ = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", address_.toLocal8Bit()); // a named server: clients never autospawn one
}

// Puts back the PULSE_SERVER found at construction, so overlapping servers must go in reverse
// order: if A is made before B but destroyed first, B's end restores A's dead address.
PulseAudioServer::~PulseAudioServer() {
    if (!process_) return;
    if (hadServer_)
        qputenv("PULSE_SERVER", previousServer_);
    else
        qunsetenv("PULSE_SERVER");
    // SIGTERM lets the daemon shut down by itself; after five seconds it is killed. The folder
    // goes last, as folder_ is declared before process_.
    process_->terminate();
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

bool PulseAudioServer::isRunning() const { return process_ && process_->state() == QProcess::Running; }

qint64 PulseAudioServer::processId() const { return isRunning() ? process_->processId() : 0; }

} // namespace cutova::testing
