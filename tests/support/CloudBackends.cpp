#include "support/CloudBackends.h"

#include "cloud/PostgresCloudContainer.h"
#include "cloud/SqliteCloudContainer.h"
#include "support/PostgresCluster.h"

#include <set>

#include <QTemporaryDir>

namespace cutova::testing {

namespace {

class SqliteBackend : public CloudBackend {
  public:
    QString name() const override { return QStringLiteral("sqlite"); }
    std::unique_ptr<CloudContainer> open(const QString& user, CloudStoreOptions options) override {
        return std::make_unique<SqliteCloudContainer>(dir_.filePath(QStringLiteral("Cloud")), user, options);
    }
    SqlCloudDatabase& privateStore(CloudContainer& container) override {
        return static_cast<SqliteCloudContainer&>(container).privateStore();
    }

  private:
    QTemporaryDir dir_;
};

// Users of the one private cluster of this test process, each a role signing in with a password.
class PostgresBackend : public CloudBackend {
  public:
    QString name() const override { return QStringLiteral("postgresql"); }
    QString unavailableReason() const override {
        PostgresCluster& cluster = PostgresCluster::shared();
        if (!cluster.isRunning() && !cluster.unavailableReason().isEmpty()) return cluster.unavailableReason();
        if (!schemaReady()) return QStringLiteral("The cloud tables could not be made in the test cluster");
        return {};
    }
    std::unique_ptr<CloudContainer> open(const QString& user, CloudStoreOptions options) override {
        return std::make_unique<PostgresCloudContainer>(settingsFor(user), options);
    }
    SqlCloudDatabase& privateStore(CloudContainer& container) override {
        return static_cast<PostgresCloudContainer&>(container).privateStore();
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
            made.insert(user);
        }
        PostgresConnectionSettings s = admin();
        s.user = user;
        s.password = QStringLiteral("secret-") + user;
        return s;
    }

  private:
    static bool schemaReady() {
        static const bool ready = [] {
            auto installed = PostgresCloudContainer::installSchema(admin());
            if (!installed) qWarning("Installing the cloud schema failed: %s", qPrintable(installed.error().message));
            return installed.ok();
        }();
        return ready;
    }
};

} // namespace

PostgresConnectionSettings postgresSettingsFor(const QString& user) { return PostgresBackend::settingsFor(user); }
PostgresConnectionSettings postgresAdminSettings() { return PostgresBackend::admin(); }

std::unique_ptr<CloudBackend> makeBackend(const QString& name) {
    if (name == QLatin1String("sqlite")) return std::make_unique<SqliteBackend>();
    if (name == QLatin1String("postgresql")) return std::make_unique<PostgresBackend>();
    return nullptr;
}

} // namespace cutova::testing
