// The cloud database over a SQL store, shared by the SQLite and PostgreSQL backends: zones,
// records with a row version as change tag, a per-zone change log numbered from one store-wide
// sequence, assets in their own table, zone shares and subscriptions. Where the server enforces
// access itself (PostgreSQL's row-level security), the checks here only give early, readable
// errors. Calls may come from any thread: each holds the call lock, which the container shares
// between its databases and its own use of the connection, so only one runs at a time.
#pragma once

#include "cloud/AssetCache.h"
#include "cloud/CloudDatabase.h"
#include "cloud/SqlConnection.h"

#include <QString>

#include <cstdint>
#include <vector>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>

namespace cutova {

struct CloudStoreOptions {
    static constexpr std::int64_t defaultMaximumAssetSize = 50 * 1024 * 1024;
    static constexpr int defaultQueryBatchSize = 400;
    // The encoded fields of one record: a larger record is refused when saved and skipped when read.
    static constexpr std::int64_t maximumFieldsSize = 1024 * 1024;
    // One text value of a record (a track's name, say), in UTF-8 bytes: a longer one is refused.
    static constexpr qsizetype maximumTextSize = 32 * 1024;
    // A presence record's id lists are cut to this many bytes (at the end of an id), and its other
    // text values hold at most `maximumPresenceValueSize` bytes.
    static constexpr qsizetype maximumPresenceListSize = 32 * 1024;
    static constexpr qsizetype maximumPresenceValueSize = 256;
    static constexpr qsizetype maximumPresenceFieldsSize = 80 * 1024;
    // The devices of one account with a presence in one zone: a newer device's presence takes the
    // place of the one heard from least recently.
    static constexpr int maximumPresencesPerAccount = 4;
    // How long the embedded store waits for another instance's write lock before a call fails
    // as busy.
    int sqliteBusyTimeoutMilliseconds = 10000;
    std::int64_t maximumAssetSize = defaultMaximumAssetSize; // larger assets fail with limitExceeded
    int queryBatchSize = defaultQueryBatchSize;               // the largest batch a query returns
    QString assetCacheDirectory; // where fetched assets are written (a private 0700 folder)
    // A cached asset no record names is removed once it was not handed out for this long, by a
    // look at the cache at most this often.
    std::int64_t assetCacheGraceSeconds = 600;
    std::int64_t assetCachePruneIntervalSeconds = 60;
};

// Runs one statement group against the store; the store's connection may be replaced in between
// (a reconnect after the server came back).
using SqlConnectionProvider = std::function<Result<SqlConnection*, SqlError>()>;

class SqlCloudDatabase : public CloudDatabase {
  public:
    SqlCloudDatabase(Scope scope, QString userName, QString storeID, SqlConnectionProvider connection,
                     CloudStoreOptions options);

    Scope scope() const override { return scope_; }

    CloudResult<void> saveZone(const RecordZoneID& zone) override;
    CloudResult<void> deleteZone(const RecordZoneID& zone) override;
    CloudResult<std::vector<RecordZoneID>> fetchAllZones() override;
    CloudResult<void> shareZone(const RecordZoneID& zone, const QString& participant, ZonePermission permission) override;
    CloudResult<void> unshareZone(const RecordZoneID& zone, const QString& participant) override;
    CloudResult<std::vector<ZoneShare>> fetchZoneShares(const RecordZoneID& zone) override;
    CloudResult<QString> shareLinkToken(const RecordZoneID& zone) override;
    CloudResult<ShareLinkTarget> resolveShareLink(const QString& token) override;

    CloudResult<CloudRecord> fetchRecord(const RecordID& id) override;
    CloudResult<CloudRecord> saveRecord(const CloudRecord& record) override;
    CloudResult<void> deleteRecord(const RecordID& id) override;
    CloudResult<std::vector<CloudRecord>> modifyRecords(const std::vector<CloudRecord>& save,
                                                        const std::vector<RecordID>& remove,
                                                        SavePolicy policy) override;
    CloudResult<QueryResult> query(const CloudQuery& query) override;

    CloudResult<DatabaseChanges> fetchDatabaseChanges(const std::optional<ServerChangeToken>& since) override;
    CloudResult<ZoneChanges> fetchZoneChanges(const RecordZoneID& zone,
                                              const std::optional<ServerChangeToken>& since) override;

    CloudResult<CloudSubscription> fetchSubscription(const QString& subscriptionID) override;
    CloudResult<void> saveSubscription(const CloudSubscription& subscription) override;
    CloudResult<void> deleteSubscription(const QString& subscriptionID) override;

    // A number that changes whenever a zone this database sees changes (for the push watcher).
    CloudResult<std::int64_t> visibleChangeState();
    // Subscription identifiers this user saved in this database.
    CloudResult<std::vector<QString>> subscriptionIDs();

    // The store's identity, which change tokens carry (known once the store was reached).
    void setStoreID(QString storeID) { storeID_ = std::move(storeID); }

    // The lock every call holds; a container hands the same one to its two databases and takes it
    // itself around its own statements.
    std::recursive_mutex& callLock() { return *callLock_; }
    void shareCallLock(std::shared_ptr<std::recursive_mutex> lock) { callLock_ = std::move(lock); }

    // The cache of fetched assets; a container hands the same one to its two databases.
    const std::shared_ptr<AssetCache>& assetCache() const { return assetCache_; }
    void shareAssetCache(std::shared_ptr<AssetCache> cache) { assetCache_ = std::move(cache); }

    // Turns the early permission checks off, so tests can show that the server refuses by itself.
    void setClientChecksEnabled(bool enabled) { clientChecks_ = enabled; }

  private:
    struct Zone {
        QString owner;
        QString name;
    };
    struct StoredRow;
    class Transaction;
    struct Modification;

    // The parts of a modify operation.
    CloudResult<Zone> writableZone(Modification& m, const RecordZoneID& id);
    CloudResult<Zone> participantWritableZone(Modification& m, const CloudRecord& record);
    CloudResult<void> saveInModification(Modification& m, const CloudRecord& record, SavePolicy policy);
    CloudResult<void> writeRow(Modification& m, const Zone& zone, const CloudRecord& record, const CloudRecord& toStore,
                               const QByteArray& fields, const std::optional<StoredRow>& existing);

    CloudResult<Zone> resolveZone(const RecordZoneID& zone) const;
    RecordZoneID zoneIDFor(const QString& owner, const QString& name) const;
    CloudResult<SqlConnection*> connection();
    // Where the client checks permissions, fails with `refusal` unless the user owns the zone.
    CloudResult<void> requireOwner(const Zone& zone, const QString& refusal) const;
    // Fails with zoneNotFound unless the zone exists and the user may see it.
    CloudResult<void> requireZoneVisible(SqlConnection& sql, const Zone& zone);
    CloudResult<void> checkWritable(SqlConnection& sql, const Zone& zone);
    // A participant-owned record: any participant may write the ones they made.
    // `fresh`: the save makes the user's own record of the name (a presence sent without a change
    // tag), whoever else has one of that name.
    CloudResult<void> checkParticipantWritable(SqlConnection& sql, const Zone& zone, const QString& name, bool fresh = false);
    CloudResult<std::optional<StoredRow>> storedRow(SqlConnection& sql, const Zone& zone, const QString& name);
    CloudRecord recordFromRow(const StoredRow& row, const Zone& zone);
    // Stores the record's assets and encodes its fields; `hashes` gets the digests they are named by.
    CloudResult<void> storeAssets(SqlConnection& sql, const Zone& zone, const CloudRecord& record, QByteArray& fieldsJson,
                                  std::vector<QString>& hashes);
    static CloudError deletedOnServer(const CloudRecord& record);
    CloudError changedOnServer(const CloudRecord& record, const std::optional<StoredRow>& server, const Zone& zone);
    CloudResult<void> deleteInZone(SqlConnection& sql, const Zone& zone, const QString& name, std::int64_t seq,
                                   int depth);
    CloudResult<void> bumpZone(SqlConnection& sql, const Zone& zone, std::int64_t seq);
    CloudResult<void> dropUnnamedAssets(SqlConnection& sql, const Zone& zone);
    // Where the store keeps the change log itself: removes the user's presences of the zone beyond
    // the newest `maximumPresencesPerAccount - 1`, before another is made.
    CloudResult<void> makeRoomForPresence(SqlConnection& sql, const Zone& zone, std::int64_t seq);
    // Where a change token stands: the last change number seen in each zone, and the highest
    // number of a zone deletion seen (older deletions of zones not listed were seen).
    struct ChangePosition {
        std::map<std::pair<QString, QString>, std::int64_t> zones;
        std::int64_t floor = 0;
    };
    std::optional<ChangePosition> tokenPosition(const std::optional<ServerChangeToken>& token, CloudError& error) const;
    ServerChangeToken makeToken(const ChangePosition& position) const;
    // A stored row small enough to be read (a larger one is skipped and reported).
    bool withinBounds(const StoredRow& row) const;
    QString visibleZoneCondition(const char* ownerColumn, const char* zoneColumn, int userParameter) const;

    const Scope scope_;
    const QString user_;
    QString storeID_;
    SqlConnectionProvider connection_;
    CloudStoreOptions options_;
    bool clientChecks_ = true;
    std::shared_ptr<std::recursive_mutex> callLock_ = std::make_shared<std::recursive_mutex>();
    std::shared_ptr<AssetCache> assetCache_;
};

// The error a failed statement becomes.
CloudError cloudError(const SqlError& error);

// Holds a record to what either backend stores: text values of at most `maximumTextSize` bytes;
// a presence record named "<project>_<device>" by its "project" reference and "deviceID", its id
// lists cut to `maximumPresenceListSize` bytes and its other texts of at most
// `maximumPresenceValueSize`. The PostgreSQL server checks the same by itself.
CloudResult<void> keepWithinBounds(CloudRecord& record);

// The push watcher's two steps over a user's private and shared view of one store: the state of
// what either sees (none when the store cannot be reached), and, once it differs from `lastSeen`,
// the subscriptions saved in either, with `lastSeen` set to it (none while nothing changed).
std::optional<std::int64_t> visibleChangeState(SqlCloudDatabase& privateDB, SqlCloudDatabase& sharedDB);
std::vector<QString> subscriptionsWithNewChanges(SqlCloudDatabase& privateDB, SqlCloudDatabase& sharedDB,
                                                 std::int64_t& lastSeen);
// The subscriptions saved in either database.
std::vector<QString> allSubscriptionIDs(SqlCloudDatabase& privateDB, SqlCloudDatabase& sharedDB);

} // namespace cutova
