// Devices for the cloud sync tests: each has its own defaults and identity and its own container
// over one shared SQLite cloud folder, behind a database that can be made to fail (no network, or
// one zone's change fetch) and counts the modify operations it passes on.
#pragma once

#include "cloud/SqliteCloudContainer.h"
#include "state/SyncIdentity.h"
#include "support/WaitFor.h"
#include "sync/CloudKitSyncEngine.h"
#include "sync/CloudSyncCoordinator.h"

#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace cutova::testing {

class FaultyDatabase : public CloudDatabase {
  public:
    explicit FaultyDatabase(CloudDatabase& inner) : inner_(inner) {}
    // Set on the test's thread, read on the coordinator's worker.
    std::atomic<bool> networkDown = false;
    QString failingZone; // its change fetch fails
    std::atomic<int> modifyCount = 0;
    std::atomic<int> saveCount = 0; // single-record saves
    std::function<void()> beforeModify; // runs before each modify is passed on, on the caller's thread
    std::function<void(const std::vector<CloudRecord>&)> onSave; // sees each modify's records, likewise
    std::function<void()> beforeChangesFetch; // runs before each database change fetch, likewise
    // The database's change fetches fail (as a busy server's do) while writes go through.
    std::atomic<bool> changesUnreadable = false;
    std::optional<CloudError> modifyRefusal; // each modify and save fails with it
    // Run around each save and modify passed on to the store, on the caller's thread: before it
    // is passed on, and once the store answered (whatever the answer), before the caller hears it.
    std::function<void()> beforeWrite, afterWrite;
    // The next this many writes the store takes are answered as if the connection dropped first.
    std::atomic<int> answersToLose = 0;
    // Zones made and deleted count as writes too (around which `beforeWrite` and `afterWrite` run).
    std::atomic<bool> zoneWritesCount = false;

    Scope scope() const override { return inner_.scope(); }
#define FORWARD(call)                                                                                          \
    if (networkDown) return Failure{CloudError{CloudErrorCode::networkFailure, QStringLiteral("No network")}}; \
    return inner_.call
    CloudResult<void> saveZone(const RecordZoneID& z) override {
        if (zoneWritesCount) return aroundWrite([&] { return inner_.saveZone(z); });
        FORWARD(saveZone(z));
    }
    CloudResult<void> deleteZone(const RecordZoneID& z) override {
        if (zoneWritesCount) return aroundWrite([&] { return inner_.deleteZone(z); });
        FORWARD(deleteZone(z));
    }
    CloudResult<std::vector<RecordZoneID>> fetchAllZones() override { FORWARD(fetchAllZones()); }
    CloudResult<void> shareZone(const RecordZoneID& z, const QString& p, ZonePermission x) override { FORWARD(shareZone(z, p, x)); }
    CloudResult<void> unshareZone(const RecordZoneID& z, const QString& p) override { FORWARD(unshareZone(z, p)); }
    CloudResult<std::vector<ZoneShare>> fetchZoneShares(const RecordZoneID& z) override { FORWARD(fetchZoneShares(z)); }
    CloudResult<QString> shareLinkToken(const RecordZoneID& z) override { FORWARD(shareLinkToken(z)); }
    CloudResult<ShareLinkTarget> resolveShareLink(const QString& t) override { FORWARD(resolveShareLink(t)); }
    CloudResult<CloudRecord> fetchRecord(const RecordID& id) override { FORWARD(fetchRecord(id)); }
    CloudResult<CloudRecord> saveRecord(const CloudRecord& r) override {
        ++saveCount;
        if (modifyRefusal) return Failure{*modifyRefusal};
        return aroundWrite([&] { return inner_.saveRecord(r); });
    }
    CloudResult<void> deleteRecord(const RecordID& id) override { FORWARD(deleteRecord(id)); }
    CloudResult<std::vector<CloudRecord>> modifyRecords(const std::vector<CloudRecord>& s, const std::vector<RecordID>& r,
                                                        SavePolicy p) override {
        ++modifyCount;
        if (beforeModify) beforeModify();
        if (onSave) onSave(s);
        if (modifyRefusal) return Failure{*modifyRefusal};
        return aroundWrite([&] { return inner_.modifyRecords(s, r, p); });
    }
    CloudResult<QueryResult> query(const CloudQuery& q) override { FORWARD(query(q)); }
    CloudResult<DatabaseChanges> fetchDatabaseChanges(const std::optional<ServerChangeToken>& t) override {
        if (beforeChangesFetch) beforeChangesFetch();
        if (changesUnreadable) return Failure{CloudError{CloudErrorCode::serviceUnavailable, QStringLiteral("Changes cannot be read")}};
        FORWARD(fetchDatabaseChanges(t));
    }
    CloudResult<ZoneChanges> fetchZoneChanges(const RecordZoneID& z, const std::optional<ServerChangeToken>& t) override {
        if (z.zoneName == failingZone)
            return Failure{CloudError{CloudErrorCode::serviceUnavailable, QStringLiteral("Zone fetch failed")}};
        FORWARD(fetchZoneChanges(z, t));
    }
    CloudResult<CloudSubscription> fetchSubscription(const QString& id) override { FORWARD(fetchSubscription(id)); }
    CloudResult<void> saveSubscription(const CloudSubscription& s) override { FORWARD(saveSubscription(s)); }
    CloudResult<void> deleteSubscription(const QString& id) override { FORWARD(deleteSubscription(id)); }
#undef FORWARD

  private:
    template <class Call> auto aroundWrite(Call call) -> decltype(call()) {
        if (networkDown) return Failure{CloudError{CloudErrorCode::networkFailure, QStringLiteral("No network")}};
        if (beforeWrite) beforeWrite();
        auto result = call();
        if (afterWrite) afterWrite();
        int left = answersToLose;
        while (result && left > 0 && !answersToLose.compare_exchange_weak(left, left - 1)) {
        }
        if (result && left > 0)
            return Failure{
                CloudError{CloudErrorCode::networkFailure, QStringLiteral("The connection dropped")}};
        return result;
    }

    CloudDatabase& inner_;
};

class FaultyContainer : public CloudContainer {
  public:
    explicit FaultyContainer(std::unique_ptr<CloudContainer> inner)
        : inner_(std::move(inner)), private_(inner_->privateCloudDatabase()), shared_(inner_->sharedCloudDatabase()) {}
    const QString& containerIdentifier() const override { return inner_->containerIdentifier(); }
    const QString& userName() const override { return inner_->userName(); }
    CloudDatabase& privateCloudDatabase() override { return private_; }
    CloudDatabase& sharedCloudDatabase() override { return shared_; }
    CloudResult<CloudAccountStatus> accountStatus() override {
        if (private_.networkDown) return Failure{CloudError{CloudErrorCode::networkUnavailable, QStringLiteral("No network")}};
        return inner_->accountStatus();
    }
    void setPushHandler(std::function<void(const QString&)> handler) override { inner_->setPushHandler(std::move(handler)); }
    FaultyDatabase& faults() { return private_; }
    FaultyDatabase& sharedFaults() { return shared_; }

  private:
    std::unique_ptr<CloudContainer> inner_;
    FaultyDatabase private_;
    FaultyDatabase shared_;
};

// One device of one user over a cloud folder: its own defaults (so its own device id and change
// tokens) and its own connection to the shared store.
struct CloudDevice {
    explicit CloudDevice(const QString& cloudFolder)
        : container(std::make_unique<SqliteCloudContainer>(cloudFolder, QStringLiteral("alice"))),
          engine(container, identity, defaults) {
        identity.accountStatus = AccountStatus::available;
    }

    FaultyDatabase& faults() { return container.faults(); }
    FaultyDatabase& sharedFaults() { return container.sharedFaults(); }

    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    SyncIdentity identity{defaults};
    FaultyContainer container;
    CloudKitSyncEngine engine;
};

// Lets the coordinator's cloud work run to its end: the worker's jobs and their outcomes, which
// come back through the scheduler (virtual time does not move). False if it never settles.
inline bool settle(CloudSyncCoordinator& coordinator, Scheduler& scheduler, int deadlineMs = 60000) {
    return waitFor(
        [&] {
            scheduler.runDue();
            return !coordinator.hasCloudWorkInFlight();
        },
        deadlineMs);
}

} // namespace cutova::testing
