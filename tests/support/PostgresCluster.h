// A private PostgreSQL cluster for the tests that need a real server: made with initdb in a
// temporary folder, listening only on a Unix socket there, with password sign-in, and stopped and
// removed when the test process ends. Started on first use; tests skip with the reason when the
// server programs are not installed, and fail when they are but the server does not start. When
// the tests run as root, the server runs as the system's "postgres" user, as PostgreSQL refuses
// to run as root.
#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace cutova::testing {

class PostgresCluster {
  public:
    // The process's cluster, started on the first call.
    static PostgresCluster& shared();
    // A cluster of the caller's own, started with more server settings ("-c name=value ..."),
    // for tests that bring a server to its limits; stopped and removed when it goes.
    static std::unique_ptr<PostgresCluster> makePrivate(const QString& serverSettings);

    bool isRunning() const { return running_; }
    // True when the server programs are installed here (so a cluster that does not start is a fault).
    bool isInstalled() const { return !binDir_.isEmpty(); }
    // Why the cluster could not start (empty when it runs).
    const QString& unavailableReason() const { return reason_; }

    const QString& socketDirectory() const { return socketDir_; }
    // The server's main process while it runs.
    qint64 serverPid() const { return serverPid_; }
    int port() const { return port_; }
    QString database() const { return QStringLiteral("postgres"); }
    QString adminUser() const { return QStringLiteral("cutova_admin"); }
    const QString& adminPassword() const { return password_; }

    // Stops the server (as if it went away) and starts it again; for the fault tests.
    bool stop();
    bool start();

    ~PostgresCluster();

  private:
    explicit PostgresCluster(QString serverSettings = {});
    bool run(const QString& program, const QStringList& arguments, QString* output = nullptr) const;

    QString binDir_;
    QString root_;
    QString dataDir_;
    QString socketDir_;
    QString password_;
    QString runAs_;
    QString serverSettings_;
    int port_ = 5432;
    qint64 serverPid_ = 0;
    bool running_ = false;
    QString reason_;
};

} // namespace cutova::testing
