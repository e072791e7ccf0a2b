/*
 * Makes the backend that the cloud tests ask for by name, "sqlite" here and null for other names,
 * with its containers all opened on one temporary folder so that several devices or users can meet
 * in the same store.
 */
#include "CloudBackends.h"

#include "cloud/SqliteCloudContainer.h"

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
        // The cast is unchecked: pass a container that came from this backend's open().
        return static_cast<SqliteCloudContainer&>(container).privateStore();
    }

  private:
    QTemporaryDir dir_;
};

} // namespace

std::unique_ptr<CloudBackend> makeBackend(const QString& name) {
    if (name == QLatin1String("sqlite")) return std::make_unique<SqliteBackend>();
    return nullptr;
}

} // namespace cutova::testing
