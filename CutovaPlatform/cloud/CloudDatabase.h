// The cloud database as the sync engine sees it: one user's private database or the database of
// zones other users share with them, on one of two backends (an embedded SQLite store in a folder,
// or a PostgreSQL server). The server side decides who may read and write what; the checks of
// this interface exist only to report errors early.
//
// Calls are synchronous and return the database's answer or a `CloudError` with the platform's
// code. A container is made, and its push handler set, on one thread (the main thread in the
// app); its databases may be called from any thread, and take such calls one at a time.
#pragma once

#include "cloud/CloudRecord.h"
#include "foundation/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace cutova {

template <class T> using CloudResult = Result<T, CloudError>;

enum class SavePolicy {
    ifServerRecordUnchanged = 0, // the record's change tag must equal the server's (none: new record)
    changedKeys = 1,             // the given fields are written over the server's, without a check
    allKeys = 2,                 // the record replaces the server's, without a check
};

// An opaque position in a database's or a zone's change history.
struct ServerChangeToken {
    QByteArray data;
    bool operator==(const ServerChangeToken&) const = default;
};

// One condition of a query: the field equals the value (a reference matches its record ID).
struct FieldEquals {
    QString key;
    CloudValue value;
};

struct SortDescriptor {
    QString key;
    bool ascending = true;
};

struct CloudQuery {
    QString recordType;
    std::vector<FieldEquals> predicate; // all must hold; empty = true
    std::vector<SortDescriptor> sortDescriptors;
    std::optional<RecordZoneID> zoneID; // none: the default zone
    int resultsLimit = 0;               // 0: the database's largest batch
};

struct QueryResult {
    std::vector<CloudRecord> records; // the first batch, in order
    bool hasMore = false;             // the batch was cut at the limit
};

struct DatabaseChanges {
    std::vector<RecordZoneID> changedZones;
    std::vector<RecordZoneID> deletedZones;
    ServerChangeToken token;
    bool moreComing = false;
};

struct DeletedRecord {
    RecordID recordID;
    QString recordType;
};

struct ZoneChanges {
    std::vector<CloudRecord> changedRecords; // in the order they last changed
    std::vector<DeletedRecord> deletedRecords;
    ServerChangeToken token;
};

// A database subscription: the database pushes its identifier after every change the user can see.
struct CloudSubscription {
    QString subscriptionID;
    bool contentAvailable = true;
    bool operator==(const CloudSubscription&) const = default;
};

enum class ZonePermission { readOnly, readWrite };

// Records of this type belong to the participant who made them: everyone a zone is shared with,
// read-only participants included, may save and delete their own (a collaborator's presence in
// a shared project lives beside the project's records), and nobody else's.
inline const QString participantOwnedRecordType = QStringLiteral("CutovaPresence");

// One user a zone is shared with, at a permission.
struct ZoneShare {
    QString participant;
    ZonePermission permission = ZonePermission::readOnly;
    bool operator==(const ZoneShare&) const = default;
};

// The zone a share link leads to, as the shared database of a participant names it, and the
// participant's permission there.
struct ShareLinkTarget {
    RecordZoneID zoneID;
    ZonePermission permission = ZonePermission::readOnly;
};

enum class CloudAccountStatus { couldNotDetermine, available, restricted, noAccount, temporarilyUnavailable };

class CloudDatabase {
  public:
    enum class Scope { privateScope, sharedScope };

    virtual ~CloudDatabase() = default;
    virtual Scope scope() const = 0;

    // --- zones
    virtual CloudResult<void> saveZone(const RecordZoneID& zone) = 0;
    // Removes the zone with its records and assets; other devices see it among deleted zones.
    virtual CloudResult<void> deleteZone(const RecordZoneID& zone) = 0;
    virtual CloudResult<std::vector<RecordZoneID>> fetchAllZones() = 0;
    // Lets another user read the zone, or read and write it (owner only; private database).
    virtual CloudResult<void> shareZone(const RecordZoneID& zone, const QString& participant,
                                        ZonePermission permission) = 0;
    virtual CloudResult<void> unshareZone(const RecordZoneID& zone, const QString& participant) = 0;
    // The users a zone is shared with: all of them for its owner; a participant sees only their
    // own entry (the owner is the zone's owner name).
    virtual CloudResult<std::vector<ZoneShare>> fetchZoneShares(const RecordZoneID& zone) {
        (void)zone;
        return Failure{CloudError{CloudErrorCode::invalidArguments, QStringLiteral("This database cannot share zones")}};
    }
    // The token of the zone's share link (owner only; private database), made on the first ask.
    // The token only names the zone: it grants nothing to anyone the zone is not shared with.
    virtual CloudResult<QString> shareLinkToken(const RecordZoneID& zone) {
        (void)zone;
        return Failure{CloudError{CloudErrorCode::invalidArguments, QStringLiteral("This database cannot share zones")}};
    }
    // The zone a share link token names, when it is shared with this user (shared database);
    // `unknownItem` for a token that names nothing this user may open.
    virtual CloudResult<ShareLinkTarget> resolveShareLink(const QString& token) {
        (void)token;
        return Failure{CloudError{CloudErrorCode::invalidArguments, QStringLiteral("This database cannot share zones")}};
    }

    // --- records
    virtual CloudResult<CloudRecord> fetchRecord(const RecordID& id) = 0;
    // A plain save: if-server-record-unchanged. Returns the record as stored (with its new tag).
    virtual CloudResult<CloudRecord> saveRecord(const CloudRecord& record) = 0;
    // Deletes the record and, through references with the delete-self action, the records that
    // point at it. A missing record is `unknownItem`.
    virtual CloudResult<void> deleteRecord(const RecordID& id) = 0;
    // Saves and deletes in one transaction: either all of it or none. When records fail, the
    // error is `partialFailure` with the error of each failed record (`serverRecordChanged`
    // carrying the server's record). Returns the saved records as stored, in the given order.
    virtual CloudResult<std::vector<CloudRecord>> modifyRecords(const std::vector<CloudRecord>& save,
                                                                const std::vector<RecordID>& remove,
                                                                SavePolicy policy) = 0;
    virtual CloudResult<QueryResult> query(const CloudQuery& query) = 0;

    // --- changes
    // The zones changed (and deleted) since the token (none: since the beginning).
    virtual CloudResult<DatabaseChanges> fetchDatabaseChanges(const std::optional<ServerChangeToken>& since) = 0;
    // The zone's records changed and deleted since the token (none: every record).
    virtual CloudResult<ZoneChanges> fetchZoneChanges(const RecordZoneID& zone,
                                                      const std::optional<ServerChangeToken>& since) = 0;

    // --- subscriptions
    virtual CloudResult<CloudSubscription> fetchSubscription(const QString& subscriptionID) = 0;
    virtual CloudResult<void> saveSubscription(const CloudSubscription& subscription) = 0;
    virtual CloudResult<void> deleteSubscription(const QString& subscriptionID) = 0;
};

// One user's view of a backend: the private and shared databases, the account status and the
// pushes of the user's subscriptions.
class CloudContainer {
  public:
    virtual ~CloudContainer() = default;
    virtual const QString& containerIdentifier() const = 0;
    // The user this container acts for.
    virtual const QString& userName() const = 0;
    virtual CloudDatabase& privateCloudDatabase() = 0;
    virtual CloudDatabase& sharedCloudDatabase() = 0;
    // Available when the store can be reached and the user signed in; a network error otherwise.
    virtual CloudResult<CloudAccountStatus> accountStatus() = 0;
    // Called on the container's thread with the subscription's identifier after changes other
    // devices made; the container watches for changes while a handler is set.
    virtual void setPushHandler(std::function<void(const QString& subscriptionID)> handler) = 0;
};

} // namespace cutova
