/*
 * Builds a throwaway PostgreSQL cluster and drives it through the server's own programs. The
 * constructor does the whole set-up in order: it finds the programs, makes the folder and
 * password, runs initdb and calls start(); a failure on the way leaves running_ false and the
 * cause in reason_. initdb and pg_ctl go through run(), which changes user when runAs_ is set.
 * Folder, password and settings stay in the members, so stop() and start() can be repeated on the
 * same data.
 */
#include "PostgresCluster.h"

#include "support/MachineTimeLimit.h"
#include "support/RunQueueWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <unistd.h>

namespace cutova::testing {

namespace {

// The newest installed server's programs: Debian keeps them in /usr/lib/postgresql/<version>/bin.
QString findServerPrograms() {
    QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, so 16 comes before 9, which text order would reverse; a name that is
    // not a number converts to 0 and sorts last.
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions) {
        const QString bin = lib.filePath(v + QStringLiteral("/bin"));
        // A version folder lacking either program is passed over, so an older complete
        // installation can be chosen instead.
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl"))) return bin;
    }
    return {};
}

} // namespace

PostgresCluster& PostgresCluster::shared() {
    // Only a pointer is static, so static destruction leaves the cluster alone and the post
    // routine deletes it. The pointer is not cleared then: shared() must not be used after that
    // routine has run.
    static PostgresCluster* cluster = [] {
        auto* c = new PostgresCluster();
        // Stopped while the application still exists, before static destruction.
        qAddPostRoutine([] { delete &PostgresCluster::shared(); });
        return c;
    }();
    return *cluster;
}

std::unique_ptr<PostgresCluster> PostgresCluster::makePrivate(const QString& serverSettings) {
    // The constructor is private, out of std::make_unique's reach, hence the plain new.
    return std::unique_ptr<PostgresCluster>(new PostgresCluster(serverSettings));
}

PostgresCluster::PostgresCluster(QString serverSettings) : serverSettings_(std::move(serverSettings)) {
    binDir_ = findServerPrograms();
    if (binDir_.isEmpty()) {
        reason_ = QStringLiteral("PostgreSQL server programs (initdb, pg_ctl) are not installed; scripts/setup installs them");
        return;
    }
    const bool root = ::getuid() == 0;
    if (root) runAs_ = QStringLiteral("postgres");
    // The server's user must reach the folder, so as root it lives directly in /tmp; a short path
    // also keeps the socket's name within the system's limit.
    QString base = root ? QStringLiteral("/tmp") : QDir::tempPath();
    root_ = QDir(base).filePath(QStringLiteral("cutova-pg-") + QUuid::createUuid().toString(QUuid::Id128).left(12));
    dataDir_ = root_ + QStringLiteral("/data");
    socketDir_ = root_ + QStringLiteral("/socket");
    // This creates root_ as well, which the password file below needs; the data folder is left for
    // initdb to make.
    QDir().mkpath(socketDir_);
    password_ = QUuid::createUuid().toString(QUuid::Id128);
    const QString pwfile = root_ + QStringLiteral("/pw");
    {
        QFile f(pwfile);
        f.open(QIODevice::WriteOnly);
        f.write(password_.toUtf8());
    }
    // Ownership changes only after the socket folder and password file exist, since chown -R
    // reaches just what is there; initdb, run as postgres, must read the one and write beside the
    // other.
    if (root) {
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("postgres:postgres"), root_});
        QFile::setPermissions(root_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else {
        QFile::setPermissions(root_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString output;
    if (!run(binDir_ + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), dataDir_, QStringLiteral("-U"), adminUser(), QStringLiteral("--pwfile=") + pwfile,
              QStringLiteral("--auth=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")},
             &output)) {
        reason_ = QStringLiteral("initdb failed: ") + output;
        QFile::remove(pwfile);
        return;
    }
    // Only initdb reads the password file; later sign-ins take the password from password_.
    QFile::remove(pwfile);
    running_ = start();
    if (!running_) reason_ = QStringLiteral("The test PostgreSQL server did not start");
}

PostgresCluster::~PostgresCluster() {
    if (running_) stop();
    // root_ is empty when no server programs were found, and QDir takes an empty path as the
    // current folder, which must not be deleted.
    if (!root_.isEmpty()) QDir(root_).removeRecursively();
}

bool PostgresCluster::run(const QString& program, const QStringList& arguments, QString* output) const {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (runAs_.isEmpty()) {
        process.start(program, arguments);
    } else {
        // The "--" ends runuser's own options, so those after the program, such as initdb's -D,
        // reach the program.
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), runAs_, QStringLiteral("--"), program} + arguments);
    }
    // 120 seconds leave room for pg_ctl's own 60-second wait in start() to end first and report
    // its failure.
    const bool finished = cutova::test::waitForProcessEnd(process, 120);
    if (output) *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PostgresCluster::start() {
    // With listen_addresses empty there is no TCP port: the number only names the socket file
    // (.s.PGSQL.5432), so clusters in different folders can share it. Turning fsync and its
    // companions off gives up crash durability, which data deleted with the cluster does not need.
    QString options = QStringLiteral("-k %1 -c listen_addresses='' -p %2 -c fsync=off -c synchronous_commit=off "
                                     "-c full_page_writes=off -c max_connections=200 -c shared_buffers=16MB")
                          .arg(socketDir_)
                          .arg(port_);
    // Added last, so a setting given again here, such as max_connections=5, overrides the 200
    // above.
    if (!serverSettings_.isEmpty()) options += QLatin1Char(' ') + serverSettings_;
    running_ = run(binDir_ + QStringLiteral("/pg_ctl"),
                   {QStringLiteral("-D"), dataDir_, QStringLiteral("-o"), options, QStringLiteral("-l"),
                    root_ + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                    QStringLiteral("start")});
    // The server leaves the test's process tree: its time is the test's all the same.
    QFile pidFile(dataDir_ + QStringLiteral("/postmaster.pid"));
    // The first line of postmaster.pid is the main process's id.
    if (running_ && pidFile.open(QIODevice::ReadOnly)) {
        serverPid_ = pidFile.readLine().trimmed().toLongLong();
        cutova::test::countAsOwnWork(serverPid_, root_);
    }
    return running_;
}

bool PostgresCluster::stop() {
    // Fast mode rolls back open transactions and disconnects clients instead of waiting for them
    // to leave.
    const bool stopped = run(binDir_ + QStringLiteral("/pg_ctl"),
                             {QStringLiteral("-D"), dataDir_, QStringLiteral("-m"), QStringLiteral("fast"),
                              QStringLiteral("-w"), QStringLiteral("stop")});
    // After a failed stop, running_ and the pid stay as they were, so the destructor tries again.
    if (stopped) {
        running_ = false;
        cutova::test::stopCountingAsOwnWork(serverPid_);
        serverPid_ = 0;
    }
    return stopped;
}

} // namespace cutova::testing
