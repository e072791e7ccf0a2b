/*
 * Runs a private X server as a child process and points DISPLAY at it for as long as the object
 * lives. The constructor ends either with a display number read back from the child, or with a
 * reason and no process. The destructor takes a remaining process as the sign that DISPLAY was
 * changed. The variable belongs to the whole test process, so objects that overlap must end in the
 * reverse order of their creation for the restored value to be right.
 */
#include "support/XvfbServer.h"

#include "support/RequiredServices.h"
#include "support/RunQueueWait.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>

namespace cutova::testing {

XvfbServer::XvfbServer(QSize screenSize, int depth) : XvfbServer(QList<QSize>{screenSize}, depth) {}

XvfbServer::XvfbServer(const QList<QSize>& screenSizes, int depth) {
    // Set up before the first early return, so that each way out of the constructor passes through
    // it.
    const auto report = qScopeGuard([this] {
        if (!reason_.isEmpty()) cutova::test::reportUnavailableService(reason_);
    });
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        reason_ = QStringLiteral("Xvfb is not installed");
        return;
    }
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    // The server goes with the test process even when that is killed (a test timing out).
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // -displayfd: Xvfb takes a free display number and writes it to stdout once it accepts clients.
    QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1")};
    for (int i = 0; i < screenSizes.size(); ++i)
        arguments << QStringLiteral("-screen") << QString::number(i)
                  << QStringLiteral("%1x%2x%3").arg(screenSizes[i].width()).arg(screenSizes[i].height()).arg(depth);
    arguments << QStringLiteral("-nolisten") << QStringLiteral("tcp") << QStringLiteral("-noreset");
    process_->start(program, arguments);
    QByteArray out;
    // Ten seconds of the machine's time: a loaded machine may take far longer to give them.
    const cutova::test::MachineDeadline deadline(10, {process_->processId()});
    // A child that exits early ends the wait at once; the short 250 ms reads let the deadline be
    // looked at while nothing arrives.
    while (!out.contains('\n') && process_->state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process_->waitForReadyRead(250);
        out += process_->readAllStandardOutput();
    }
    bool ok = false;
    // "99\n" trims to 99 and becomes ":99"; empty output leaves ok false.
    const int number = out.trimmed().toInt(&ok);
    if (!ok) {
        reason_ = QStringLiteral("Xvfb did not start: %1").arg(QString::fromLocal8Bit(process_->readAllStandardError()));
        process_->kill();
        process_->waitForFinished(5000);
        // A null process_ keeps the destructor from touching DISPLAY, which has not been changed
        // yet at this point.
        process_.reset();
        return;
    }
    display_ = QStringLiteral(":%1").arg(number);
    // An unset and an empty variable both read as empty bytes, so the difference is kept in a
    // flag.
    hadDisplay_ = qEnvironmentVariableIsSet("DISPLAY");
    previousDisplay_ = qgetenv("DISPLAY");
    qputenv("DISPLAY", display_.toLocal8Bit());
}

XvfbServer::~XvfbServer() {
    if (!process_) return;
    if (hadDisplay_)
        qputenv("DISPLAY", previousDisplay_);
    else
        qunsetenv("DISPLAY");
    process_->terminate();
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

bool XvfbServer::isRunning() const { return process_ && process_->state() == QProcess::Running; }

qint64 XvfbServer::processId() const { return isRunning() ? process_->processId() : 0; }

} // namespace cutova::testing
