// The backends the contract tests run against: each makes containers for named users over one
// store (one SQLite folder, or one private PostgreSQL cluster the tests start themselves).
#pragma once

#include "cloud/CloudDatabase.h"
#include "cloud/PostgresCloudContainer.h"
#include "cloud/SqlCloudDatabase.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace cutova::testing {

class CloudBackend {
  public:
    virtual ~CloudBackend() = default;
    virtual QString name() const = 0;
    // Empty when the backend can run here; else why it cannot.
    virtual QString unavailableReason() const { return {}; }
    // A container for `user` over this backend's one store (made on the first call).
    virtual std::unique_ptr<CloudContainer> open(const QString& user, CloudStoreOptions options = {}) = 0;
    // The SQL store behind a container of this backend.
    virtual SqlCloudDatabase& privateStore(CloudContainer& container) = 0;
    // The assets the store keeps for a zone, as its administrator sees them.
    struct StoredAssets {
        std::int64_t count = 0;
        std::int64_t bytes = 0;
    };
    virtual StoredAssets storedAssets(const QString& owner, const QString& zone) = 0;
};

std::unique_ptr<CloudBackend> makeBackend(const QString& name);

// Told why a backend that is installed here cannot run (its server did not start, its schema did
// not install). The tests' main makes it fail the running test, so that such a fault turns the
// tests red instead of skipping them; a backend that is not installed at all is only skipped.
void setBackendFaultReporter(std::function<void(const QString&)> reporter);

// The connection settings of a user of the test cluster (the role is made on first use).
PostgresConnectionSettings postgresSettingsFor(const QString& user);
// The test cluster's administrator (who installed the store's schema).
PostgresConnectionSettings postgresAdminSettings();

} // namespace cutova::testing
