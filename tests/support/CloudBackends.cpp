/*
 * Runs the same cloud tests over a SQLite file or a PostgreSQL server. `makeBackend` picks the
 * backend by name, and `open` then gives a container for a user over the store that backend keeps.
 * The SQLite store lives in a temporary folder of its own backend object, while the PostgreSQL
 * backends share one cluster, its schema and its roles for the whole process. `unavailableReason`
 * is to be asked before `open`, as it is what installs the PostgreSQL schema.
 */
#include "support/CloudBackends.h"

#include "cloud/PostgresCloudContainer.h"
#include "cloud/SqliteCloudContainer.h"
#include "support/PostgresCluster.h"

#include <set>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace cutova::testing {

namespace {

// Empty until a reporter is set, so callers test it before calling it.
std::function<void(const QString&)>& faultReporter() {
    static std::function<void(const QString&)> reporter;
    return reporter;
}

class SqliteBackend : public CloudBackend {
  public:
    QString name() const override { return QStringLiteral("sqlite"); }
    std::unique_ptr<CloudContainer> open(const QString& user, CloudStoreOptions options) override {
        return std::make_unique<SqliteCloudContainer>(dir_.filePath(QStringLiteral("Cloud")), user, options);
    }
    // The cast is unchecked: the container must come from this backend's own `open`.
    SqlCloudDatabase& privateStore(CloudContainer& container) override {
        return static_cast<SqliteCloudContainer&>(container).privateStore();
    }
    StoredAssets storedAssets(const QString& owner, const QString& zone) override {
        StoredAssets stored;
        sqlite3* db = nullptr;
        const QByteArray path = QFile::encodeName(QDir(dir_.filePath(QStringLiteral("Cloud"))).filePath(QString::fromLatin1(SqliteCloudContainer::fileName)));
        // Opened read-only, a missing database is an error and is not created, so the counts stay
        // at zero.
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            const QByteArray o = owner.toUtf8(), z = zone.toUtf8();
            // An aggregate gives one row even when nothing matches, but its sum is then NULL;
            // COALESCE makes an empty zone read as 0 assets and 0 bytes.
            if (sqlite3_prepare_v2(db, "SELECT count(*), COALESCE(sum(size), 0) FROM assets WHERE owner = ?1 AND zone = ?2", -1,
                                   &stmt, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(stmt, 1, o.constData(), int(o.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(stmt, 2, z.constData(), int(z.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(stmt) == SQLITE_ROW) stored = {sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1)};
            }
            sqlite3_finalize(stmt);
        }
        // Closed outside the test because SQLite usually hands back a handle even when opening
        // fails.
        sqlite3_close(db);
        return stored;
    }

  private:
    // Deleted with the backend, so containers opened on it must not outlive it.
    QTemporaryDir dir_;
};

// Users of the one private cluster of this test process, each a role signing in with a password.
class PostgresBackend : public CloudBackend {
  public:
    QString name() const override { return QStringLiteral("postgresql"); }
    QString unavailableReason() const override {
        PostgresCluster& cluster = PostgresCluster::shared();
        QString reason;
        // A cluster that gives its own reason ends the check here, so the schema is not tried, and
        // its one result not spent, on a server that is down.
        if (!cluster.isRunning() && !cluster.unavailableReason().isEmpty()) reason = cluster.unavailableReason();
        else if (!schemaReady()) reason = QStringLiteral("The cloud tables could not be made in the test cluster");
        // The server is installed, so the tests must run: a cluster or schema that fails is a fault.
        if (!reason.isEmpty() && cluster.isInstalled() && faultReporter()) faultReporter()(reason);
        return reason;
    }
    std::unique_ptr<CloudContainer> open(const QString& user, CloudStoreOptions options) override {
        return std::make_unique<PostgresCloudContainer>(settingsFor(user), options);
    }
    SqlCloudDatabase& privateStore(CloudContainer& container) override {
        return static_cast<PostgresCloudContainer&>(container).privateStore();
    }
    StoredAssets storedAssets(const QString& owner, const QString& zone) override {
        PostgresCloudContainer administrator(admin());
        auto rows = administrator.runAsUser(
            QStringLiteral("SELECT count(*), COALESCE(sum(size), 0) FROM public.assets WHERE owner = $1 AND zone = $2"), {owner, zone});
        // A failed query reads as an empty zone, as in the SQLite backend.
        if (!rows || rows->empty()) return {};
        return {rows->at(0).at(0).toLongLong(), rows->at(0).at(1).toLongLong()};
    }

    static PostgresConnectionSettings admin() {
        PostgresCluster& cluster = PostgresCluster::shared();
        return {cluster.socketDirectory(), cluster.port(), cluster.database(), cluster.adminUser(), cluster.adminPassword()};
    }
    static PostgresConnectionSettings settingsFor(const QString& user) {
        static std::set<QString> made;
        if (!made.count(user)) {
            auto created = PostgresCloudContainer::createUser(admin(), user, QStringLiteral("secret-") + user);
            if (!created) qWarning("Creating the role %s failed: %s", qPrintable(user), qPrintable(created.error().message));
            // Noted even when creation failed, so each name is tried, and warned about, once per
            // process.
            made.insert(user);
        }
        // Host, port and database stay the administrator's; only the sign-in changes. The password
        // is derived from the name, so later calls give the same one without storing it.
        PostgresConnectionSettings s = admin();
        s.user = user;
        s.password = QStringLiteral("secret-") + user;
        return s;
    }

  private:
    static bool schemaReady() {
        // Run on the first call only; a failure is kept too, and later calls do not retry it.
        static const bool ready = [] {
            auto installed = PostgresCloudContainer::installSchema(admin());
            if (!installed) qWarning("Installing the cloud schema failed: %s", qPrintable(installed.error().message));
            return installed.ok();
        }();
        return ready;
    }
};

} // namespace

void setBackendFaultReporter(std::function<void(const QString&)> reporter) { faultReporter() = std::move(reporter); }

PostgresConnectionSettings postgresSettingsFor(const QString& user) { return PostgresBackend::settingsFor(user); }
PostgresConnectionSettings postgresAdminSettings() { return PostgresBackend::admin(); }

std::unique_ptr<CloudBackend> makeBackend(const QString& name) {
    if (name == QLatin1String("sqlite")) return std::make_unique<SqliteBackend>();
    if (name == QLatin1String("postgresql")) return std::make_unique<PostgresBackend>();
    // An unknown name gives null, which the caller must check.
    return nullptr;
}

} // namespace cutova::testing
