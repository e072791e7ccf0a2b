// The values the cloud database stores: zone and record identities, typed field values
// (text, integers, doubles, booleans, dates, references, file assets), records with their system
// fields, and the errors the database reports with the platform's error codes. Plain values; any
// thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace cutova {

// A zone of one user's records. An empty owner is the current user (the private database's own
// zones); the shared database names the owner of each zone shared with the user.
struct RecordZoneID {
    static constexpr const char* defaultZoneName = "_defaultZone";
    QString zoneName = QString::fromLatin1(defaultZoneName);
    QString ownerName;
    bool operator==(const RecordZoneID&) const = default;
    bool operator<(const RecordZoneID& o) const {
        return ownerName != o.ownerName ? ownerName < o.ownerName : zoneName < o.zoneName;
    }
};

struct RecordID {
    QString recordName;
    RecordZoneID zoneID;
    bool operator==(const RecordID&) const = default;
    bool operator<(const RecordID& o) const { return zoneID == o.zoneID ? recordName < o.recordName : zoneID < o.zoneID; }
};

enum class ReferenceAction { none = 0, deleteSelf = 1 };

struct CloudReference {
    RecordID recordID;
    ReferenceAction action = ReferenceAction::none;
    bool operator==(const CloudReference&) const = default;
};

// A file attached to a record. Saving reads the file at `filePath`; a fetched asset names a
// private local copy of the stored bytes.
struct CloudAsset {
    QString filePath;
    bool operator==(const CloudAsset&) const = default;
};

using CloudValue = std::variant<QString, std::int64_t, double, bool, QDateTime, CloudReference, CloudAsset>;

struct CloudRecord {
    QString recordType;
    RecordID recordID;
    std::map<QString, CloudValue> fields;
    // System fields, set by the database: the row version the next conditional save must carry,
    // the dates and the user who created the record. A record built by the client has none.
    std::optional<QString> recordChangeTag;
    std::optional<QDateTime> creationDate;
    std::optional<QDateTime> modificationDate;
    QString creatorUserName;

    CloudRecord() = default;
    CloudRecord(QString type, RecordID id) : recordType(std::move(type)), recordID(std::move(id)) {}

    bool has(const QString& key) const { return fields.count(key) != 0; }
    void set(const QString& key, CloudValue value) { fields[key] = std::move(value); }
    void remove(const QString& key) { fields.erase(key); }
    // The value under `key` when it holds that kind; absent when missing or of another kind.
    // A boolean reads from an integer 0/1 too, as stored numbers carry no kind of their own.
    std::optional<QString> string(const QString& key) const;
    std::optional<std::int64_t> integer(const QString& key) const;
    std::optional<double> number(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<CloudReference> reference(const QString& key) const;
    std::optional<CloudAsset> asset(const QString& key) const;

    bool operator==(const CloudRecord&) const = default;
};

// The error codes of the platform's cloud database that this layer reports.
enum class CloudErrorCode {
    internalError = 1,
    partialFailure = 2,
    networkUnavailable = 3,
    networkFailure = 4,
    serviceUnavailable = 6,
    notAuthenticated = 9,
    permissionFailure = 10,
    unknownItem = 11,
    invalidArguments = 12,
    serverRecordChanged = 14,
    changeTokenExpired = 21,
    quotaExceeded = 25,
    zoneNotFound = 26,
    limitExceeded = 27,
};

struct CloudError {
    CloudErrorCode code = CloudErrorCode::internalError;
    QString localizedDescription;
    // serverRecordChanged: the record as the client sent it and as the server holds it.
    std::shared_ptr<const CloudRecord> clientRecord;
    std::shared_ptr<const CloudRecord> serverRecord;
    // partialFailure: the error of each record that failed, by record.
    std::map<RecordID, CloudError> partialErrors;

    CloudError() = default;
    CloudError(CloudErrorCode c, QString text) : code(c), localizedDescription(std::move(text)) {}
    bool isNetworkError() const {
        return code == CloudErrorCode::networkUnavailable || code == CloudErrorCode::networkFailure;
    }
    // The store could not be reached, or was too busy to answer in time (another session held a
    // lock past the lock timeout, a statement ran past its timeout): the same call later may work.
    bool isWorthRetrying() const { return isNetworkError() || code == CloudErrorCode::serviceUnavailable; }
};

// "CKErrorDomain" style summary for logs: "<description> (code <n>)".
QString describe(const CloudError& error);

} // namespace cutova
