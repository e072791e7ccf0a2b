#include "cloud/SqlCloudDatabase.h"
#include "cloud/SqlCloudStatements.h"

#include "foundation/Files.h"
#include "foundation/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <set>

namespace cutova {

namespace {

const Logger& storeLog() {
    static const Logger logger(QStringLiteral("CloudDatabase"));
    return logger;
}

constexpr int maximumCascadeDepth = 16;

std::int64_t msecs(const QDateTime& date) { return date.toMSecsSinceEpoch(); }
QDateTime dateFromMsecs(std::int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

// Field values as stored: {"key": {"s": text} | {"i": "123"} | {"d": 1.5} | {"b": true} |
// {"t": ms} | {"r": {...}} | {"a": {"h": sha256, "n": size}}}. Integers travel as text so that
// 64-bit values survive the JSON number type.
QJsonObject encodeValue(const CloudValue& value, const QString& zoneOwner) {
    QJsonObject out;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) out[QStringLiteral("s")] = v;
            else if constexpr (std::is_same_v<T, std::int64_t>) out[QStringLiteral("i")] = QString::number(v);
            else if constexpr (std::is_same_v<T, double>) out[QStringLiteral("d")] = v;
            else if constexpr (std::is_same_v<T, bool>) out[QStringLiteral("b")] = v;
            else if constexpr (std::is_same_v<T, QDateTime>) out[QStringLiteral("t")] = QString::number(msecs(v));
            else if constexpr (std::is_same_v<T, CloudReference>) {
                QJsonObject r;
                r[QStringLiteral("n")] = v.recordID.recordName;
                r[QStringLiteral("z")] = v.recordID.zoneID.zoneName;
                r[QStringLiteral("o")] = v.recordID.zoneID.ownerName.isEmpty() ? zoneOwner : v.recordID.zoneID.ownerName;
                r[QStringLiteral("x")] = int(v.action);
                out[QStringLiteral("r")] = r;
            } else if constexpr (std::is_same_v<T, CloudAsset>) {
                out[QStringLiteral("a")] = QJsonObject{}; // filled in by storeAssets
            }
        },
        value);
    return out;
}

struct DecodedValue {
    std::optional<CloudValue> value;
    QString assetHash;
};

DecodedValue decodeValue(const QJsonObject& o) {
    if (o.contains(QStringLiteral("s"))) return {o.value(QStringLiteral("s")).toString(), {}};
    if (o.contains(QStringLiteral("i"))) return {std::int64_t(o.value(QStringLiteral("i")).toString().toLongLong()), {}};
    if (o.contains(QStringLiteral("d"))) return {o.value(QStringLiteral("d")).toDouble(), {}};
    if (o.contains(QStringLiteral("b"))) return {o.value(QStringLiteral("b")).toBool(), {}};
    if (o.contains(QStringLiteral("t")))
        return {dateFromMsecs(o.value(QStringLiteral("t")).toString().toLongLong()), {}};
    if (o.contains(QStringLiteral("r"))) {
        const QJsonObject r = o.value(QStringLiteral("r")).toObject();
        CloudReference ref;
        ref.recordID.recordName = r.value(QStringLiteral("n")).toString();
        ref.recordID.zoneID.zoneName = r.value(QStringLiteral("z")).toString();
        ref.recordID.zoneID.ownerName = r.value(QStringLiteral("o")).toString();
        ref.action = r.value(QStringLiteral("x")).toInt() == 1 ? ReferenceAction::deleteSelf : ReferenceAction::none;
        return {ref, {}};
    }
    if (o.contains(QStringLiteral("a")))
        return {CloudAsset{}, o.value(QStringLiteral("a")).toObject().value(QStringLiteral("h")).toString()};
    return {};
}

QString tagText(std::int64_t version) { return QString::number(version); }

// Sort order of two field values: numbers by value (integers and doubles together), texts and
// dates by their natural order; values of different kinds by kind.
bool valueLess(const CloudValue& a, const CloudValue& b) {
    auto number = [](const CloudValue& v) -> std::optional<double> {
        if (const auto* i = std::get_if<std::int64_t>(&v)) return double(*i);
        if (const auto* d = std::get_if<double>(&v)) return *d;
        if (const auto* f = std::get_if<bool>(&v)) return *f ? 1.0 : 0.0;
        return std::nullopt;
    };
    if (auto na = number(a), nb = number(b); na && nb) return *na < *nb;
    if (a.index() != b.index()) return a.index() < b.index();
    if (const auto* s = std::get_if<QString>(&a)) return *s < std::get<QString>(b);
    if (const auto* d = std::get_if<QDateTime>(&a)) return *d < std::get<QDateTime>(b);
    if (const auto* r = std::get_if<CloudReference>(&a)) return r->recordID < std::get<CloudReference>(b).recordID;
    return false;
}

} // namespace

CloudError cloudError(const SqlError& error) {
    switch (error.kind) {
    case SqlError::Kind::unreachable:
        return {CloudErrorCode::networkUnavailable, QStringLiteral("The cloud database cannot be reached: %1").arg(error.message)};
    case SqlError::Kind::connectionLost:
        return {CloudErrorCode::networkFailure, QStringLiteral("The connection to the cloud database was lost: %1").arg(error.message)};
    case SqlError::Kind::permissionDenied:
        return {CloudErrorCode::permissionFailure, QStringLiteral("You do not have permission to change this: %1").arg(error.message)};
    case SqlError::Kind::uniqueViolation:
        return {CloudErrorCode::serverRecordChanged, QStringLiteral("The record was changed on the server meanwhile")};
    case SqlError::Kind::busy:
        return {CloudErrorCode::serviceUnavailable, QStringLiteral("The cloud database is busy: %1").arg(error.message)};
    case SqlError::Kind::invalidArgument:
        return {CloudErrorCode::invalidArguments, error.message};
    case SqlError::Kind::zoneMissing:
        return {CloudErrorCode::zoneNotFound, error.message};
    case SqlError::Kind::serverShortOfResources:
        return {CloudErrorCode::serviceUnavailable, error.message};
    case SqlError::Kind::tooLarge:
        return {CloudErrorCode::limitExceeded, QStringLiteral("The cloud database refused a value as too large: %1").arg(error.message)};
    case SqlError::Kind::other:
        break;
    }
    return {CloudErrorCode::internalError, QStringLiteral("The cloud database failed: %1").arg(error.message)};
}

SqlCloudDatabase::SqlCloudDatabase(Scope scope, QString userName, QString storeID, SqlConnectionProvider connection,
                                   CloudStoreOptions options)
    : scope_(scope), user_(std::move(userName)), storeID_(std::move(storeID)), connection_(std::move(connection)),
      options_(std::move(options)),
      assetCache_(std::make_shared<AssetCache>(options_.assetCacheDirectory, std::chrono::seconds(options_.assetCacheGraceSeconds),
                                               std::chrono::seconds(options_.assetCachePruneIntervalSeconds))) {}

CloudResult<SqlConnection*> SqlCloudDatabase::connection() {
    auto c = connection_();
    if (!c) return Failure{cloudError(c.error())};
    return c.value();
}

CloudResult<SqlCloudDatabase::Zone> SqlCloudDatabase::resolveZone(const RecordZoneID& zone) const {
    if (zone.zoneName.isEmpty())
        return Failure{CloudError{CloudErrorCode::invalidArguments, QStringLiteral("A zone needs a name")}};
    if (scope_ == Scope::privateScope) {
        if (!zone.ownerName.isEmpty() && zone.ownerName != user_)
            return Failure{CloudError{CloudErrorCode::zoneNotFound,
                                      QStringLiteral("The private database holds only your own zones")}};
        return Zone{user_, zone.zoneName};
    }
    if (zone.ownerName.isEmpty() || zone.ownerName == user_)
        return Failure{CloudError{CloudErrorCode::zoneNotFound,
                                  QStringLiteral("The shared database holds only zones others share with you")}};
    return Zone{zone.ownerName, zone.zoneName};
}

RecordZoneID SqlCloudDatabase::zoneIDFor(const QString& owner, const QString& name) const {
    return RecordZoneID{name, scope_ == Scope::privateScope ? QString() : owner};
}

// The zones this database sees: the user's own in the private database, those shared with the
// user in the shared database.
QString SqlCloudDatabase::visibleZoneCondition(const char* ownerColumn, const char* zoneColumn, int userParameter) const {
    const QString owner = QString::fromLatin1(ownerColumn), zone = QString::fromLatin1(zoneColumn);
    const QString me = QStringLiteral("$%1").arg(userParameter);
    if (scope_ == Scope::privateScope) return QStringLiteral("%1 = %2").arg(owner, me);
    return QStringLiteral("(%1 <> %3 AND EXISTS (SELECT 1 FROM zone_shares s WHERE s.owner = %1 AND s.zone = %2 "
                          "AND s.participant = %3))")
        .arg(owner, zone, me);
}

CloudResult<void> SqlCloudDatabase::requireOwner(const Zone& zone, const QString& refusal) const {
    if (clientChecks_ && zone.owner != user_) return Failure{CloudError{CloudErrorCode::permissionFailure, refusal}};
    return {};
}

CloudResult<void> SqlCloudDatabase::requireZoneVisible(SqlConnection& sql, const Zone& zone) {
    SQL_TRY(r, sql.exec(QStringLiteral("SELECT 1 FROM zones z WHERE z.owner = $1 AND z.name = $2 AND z.deleted = 0 AND ") +
                            visibleZoneCondition("z.owner", "z.name", 3),
                        {zone.owner, zone.name, user_}));
    if (r->rows.empty())
        return Failure{CloudError{CloudErrorCode::zoneNotFound, QStringLiteral("The zone \"%1\" does not exist").arg(zone.name)}};
    return {};
}

CloudResult<void> SqlCloudDatabase::checkWritable(SqlConnection& sql, const Zone& zone) {
    if (zone.owner == user_ && zone.name == QLatin1String(RecordZoneID::defaultZoneName)) {
        SQL_TRY(r, sql.exec(QStringLiteral("INSERT INTO zones (owner, name, last_seq, deleted) VALUES ($1, $2, 0, 0) "
                                           "ON CONFLICT (owner, name) DO UPDATE SET deleted = 0 WHERE zones.deleted <> 0"),
                            {zone.owner, zone.name}));
        return {};
    }
    CLOUD_TRY(requireZoneVisible(sql, zone));
    if (!clientChecks_ || zone.owner == user_) return {};
    SQL_TRY(r, sql.exec(QStringLiteral("SELECT permission FROM zone_shares WHERE owner = $1 AND zone = $2 AND participant = $3"),
                        {zone.owner, zone.name, user_}));
    if (r->rows.empty() || r->rows[0].text(0) != QLatin1String("readWrite"))
        return Failure{CloudError{CloudErrorCode::permissionFailure,
                                  QStringLiteral("The zone \"%1\" is shared with you read-only").arg(zone.name)}};
    return {};
}

// Participant-owned records (a collaborator's presence): every participant of a shared zone,
// read-only ones included, may write the ones they made; a record another user made needs the
// zone's write permission. On PostgreSQL the server's row rules say the same by themselves.
CloudResult<void> SqlCloudDatabase::checkParticipantWritable(SqlConnection& sql, const Zone& zone, const QString& name,
                                                            bool fresh) {
    if (zone.owner == user_) return checkWritable(sql, zone);
    CLOUD_TRY(requireZoneVisible(sql, zone));
    if (!clientChecks_) return {};
    SQL_TRY(r, sql.exec(QStringLiteral("SELECT creator, record_type FROM records WHERE owner = $1 AND zone = $2 AND name = $3 "
                                       "AND (record_type <> $4 OR creator = $5 OR $6 = 0) "
                                       "ORDER BY (record_type = $4 AND creator = $5) DESC LIMIT 1"),
                        {zone.owner, zone.name, name, participantOwnedRecordType, user_, std::int64_t(fresh ? 1 : 0)}));
    if (!r->rows.empty() && (r->rows[0].text(0) != user_ || r->rows[0].text(1) != participantOwnedRecordType))
        return checkWritable(sql, zone);
    return {};
}

CloudResult<std::optional<SqlCloudDatabase::StoredRow>> SqlCloudDatabase::storedRow(SqlConnection& sql, const Zone& zone,
                                                                                    const QString& name) {
    // A presence record's name is its author's: the store may keep several accounts' presences
    // of one name, and the user's own is the one this user reads and writes.
    SQL_TRY(r, sql.exec(QStringLiteral("SELECT name, record_type, fields, version, created_at, modified_at, creator "
                                       "FROM records WHERE owner = $1 AND zone = $2 AND name = $3 "
                                       "ORDER BY (record_type = $4 AND creator = $5) DESC, record_type = $4 LIMIT 1"),
                        {zone.owner, zone.name, name, participantOwnedRecordType, user_}));
    if (r->rows.empty()) return std::optional<StoredRow>{};
    const SqlRow& row = r->rows[0];
    return std::optional<StoredRow>{StoredRow{row.text(0), row.text(1), row.blob(2), row.integer(3), row.integer(4),
                                              row.integer(5), row.text(6)}};
}

CloudRecord SqlCloudDatabase::recordFromRow(const StoredRow& row, const Zone& zone) {
    CloudRecord record(row.recordType, RecordID{row.name, zoneIDFor(zone.owner, zone.name)});
    record.recordChangeTag = tagText(row.version);
    record.creationDate = dateFromMsecs(row.createdAt);
    record.modificationDate = dateFromMsecs(row.modifiedAt);
    record.creatorUserName = row.creator;
    const QJsonObject fields = QJsonDocument::fromJson(row.fields).object();
    std::vector<QString> named;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        DecodedValue decoded = decodeValue(it.value().toObject());
        if (!decoded.value) continue;
        if (auto* ref = std::get_if<CloudReference>(&*decoded.value)) {
            // References are stored with their zone's owner; in the private database the user's
            // own zones carry no owner name.
            if (scope_ == Scope::privateScope && ref->recordID.zoneID.ownerName == user_)
                ref->recordID.zoneID.ownerName.clear();
        }
        if (std::holds_alternative<CloudAsset>(*decoded.value)) {
            // Fetched assets are written once into the private cache, named by their digest.
            const QString hash = decoded.assetHash;
            const QString path = assetCache_->pathFor(zone.owner, zone.name, hash);
            if (path.isEmpty()) continue;
            named.push_back(hash);
            if (!assetCache_->handOut(zone.owner, zone.name, hash)) {
                auto sql = connection();
                if (!sql) continue;
                // An asset over the size a record may carry is never fetched.
                auto data = sql.value()->exec(
                    QStringLiteral("SELECT data FROM assets WHERE owner = $1 AND zone = $2 AND hash = $3 AND size <= $4"),
                    {zone.owner, zone.name, hash, std::max(options_.maximumAssetSize, CloudStoreOptions::defaultMaximumAssetSize)});
                if (!data || data->rows.empty()) continue;
                // Bytes that do not match their digest are refused by the cache and the field
                // stays out of the record: its reader finds the payload missing.
                if (!assetCache_->store(zone.owner, zone.name, hash, data->rows[0].blob(0))) {
                    storeLog().error("Failed to cache an asset in %s", options_.assetCacheDirectory);
                    continue;
                }
            }
            decoded.value = CloudAsset{path};
        }
        record.fields[it.key()] = std::move(*decoded.value);
    }
    assetCache_->recordNames(zone.owner, zone.name, row.name, std::move(named));
    return record;
}

CloudResult<void> SqlCloudDatabase::storeAssets(SqlConnection& sql, const Zone& zone, const CloudRecord& record,
                                                QByteArray& fieldsJson, std::vector<QString>& hashes) {
    QJsonObject fields;
    for (const auto& [key, value] : record.fields) {
        QJsonObject encoded = encodeValue(value, zone.owner);
        if (const auto* asset = std::get_if<CloudAsset>(&value)) {
            QFile file(asset->filePath);
            if (file.size() > options_.maximumAssetSize)
                return Failure{CloudError{CloudErrorCode::limitExceeded,
                                          QStringLiteral("The file of \"%1\" is larger than the %2 bytes a record may carry")
                                              .arg(key)
                                              .arg(options_.maximumAssetSize)}};
            if (!file.open(QIODevice::ReadOnly))
                return Failure{CloudError{CloudErrorCode::invalidArguments,
                                          QStringLiteral("The file of \"%1\" cannot be read: %2").arg(key, file.errorString())}};
            const QByteArray data = file.readAll();
            if (qint64(data.size()) > options_.maximumAssetSize)
                return Failure{CloudError{CloudErrorCode::limitExceeded,
                                          QStringLiteral("The file of \"%1\" is larger than the %2 bytes a record may carry")
                                              .arg(key)
                                              .arg(options_.maximumAssetSize)}};
            const QString hash = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
            // The server stores it under the zone's lock, so no concurrent write can remove it as
            // unnamed before this record names it.
            SQL_TRY(r, sql.serverKeepsChangeLog()
                           ? sql.exec(QStringLiteral("SELECT public.cutova_store_asset($1, $2, $3, $4)"),
                                      {zone.owner, zone.name, hash, data})
                           : sql.exec(QStringLiteral("INSERT INTO assets (owner, zone, hash, size, data) VALUES ($1, $2, $3, $4, $5) "
                                                     "ON CONFLICT (owner, zone, hash) DO UPDATE SET data = excluded.data, "
                                                     "size = excluded.size WHERE assets.data <> excluded.data"),
                                      {zone.owner, zone.name, hash, std::int64_t(data.size()), data}));
            encoded[QStringLiteral("a")] = QJsonObject{{QStringLiteral("h"), hash}, {QStringLiteral("n"), double(data.size())}};
            hashes.push_back(hash);
        }
        fields[key] = encoded;
    }
    fieldsJson = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    if (record.recordType == participantOwnedRecordType && fieldsJson.size() > CloudStoreOptions::maximumPresenceFieldsSize)
        return Failure{CloudError{CloudErrorCode::limitExceeded,
                                  QStringLiteral("A presence record holds at most %1 bytes of fields")
                                      .arg(CloudStoreOptions::maximumPresenceFieldsSize)}};
    if (fieldsJson.size() > CloudStoreOptions::maximumFieldsSize)
        return Failure{CloudError{CloudErrorCode::limitExceeded,
                                  QStringLiteral("The record \"%1\" holds more than the %2 bytes of fields a record may carry")
                                      .arg(record.recordID.recordName)
                                      .arg(CloudStoreOptions::maximumFieldsSize)}};
    return {};
}

bool SqlCloudDatabase::withinBounds(const StoredRow& row) const {
    if (row.fields.size() <= CloudStoreOptions::maximumFieldsSize) return true;
    storeLog().error("Skipped the record %s: its fields are larger than a record may carry", row.name.left(64));
    return false;
}

CloudResult<void> SqlCloudDatabase::bumpZone(SqlConnection& sql, const Zone& zone, std::int64_t seq) {
    // The server moves the zone on and wakes its watchers with every change it accepts.
    if (sql.serverKeepsChangeLog()) return {};
    SQL_TRY(r, sql.exec(QStringLiteral("UPDATE zones SET last_seq = $3 WHERE owner = $1 AND name = $2"),
                        {zone.owner, zone.name, seq}));
    if (r->affectedRows == 0)
        return Failure{CloudError{CloudErrorCode::permissionFailure,
                                  QStringLiteral("You do not have permission to change the zone \"%1\"").arg(zone.name)}};
    SQL_TRY(n, sql.notifyZoneChanged(zone.owner, zone.name));
    return {};
}

// --- zones

CloudResult<void> SqlCloudDatabase::saveZone(const RecordZoneID& zoneID) {
    const std::lock_guard callGuard(*callLock_);
    auto zone = resolveZone(zoneID);
    if (!zone) return Failure{zone.error()};
    if (zone->owner != user_)
        return Failure{CloudError{CloudErrorCode::permissionFailure, QStringLiteral("Only the owner can create a zone")}};
    CLOUD_CONNECTION(db);
    Transaction tx(db);
    CLOUD_TRY(tx.beginWrite());
    SQL_TRY(seq, db.nextSequence());
    SQL_TRY(r, db.exec(QStringLiteral("INSERT INTO zones (owner, name, last_seq, deleted) VALUES ($1, $2, $3, 0) "
                                      "ON CONFLICT (owner, name) DO UPDATE SET deleted = 0, last_seq = $3 "
                                      "WHERE zones.deleted <> 0"),
                       {zone->owner, zone->name, seq.value()}));
    return tx.commit();
}

CloudResult<void> SqlCloudDatabase::deleteZone(const RecordZoneID& zoneID) {
    const std::lock_guard callGuard(*callLock_);
    auto zone = resolveZone(zoneID);
    if (!zone) return Failure{zone.error()};
    CLOUD_TRY(requireOwner(zone.value(), QStringLiteral("Only the owner can delete a zone")));
    CLOUD_CONNECTION(db);
    Transaction tx(db);
    CLOUD_TRY(tx.beginWrite());
    CLOUD_TRY(requireZoneVisible(db, zone.value()));
    SQL_TRY(seq, db.nextSequence());
    // A server that keeps the change log clears the zone's contents and shares itself.
    if (!db.serverKeepsChangeLog()) {
        const std::vector<SqlValue> key{zone->owner, zone->name};
        for (const char* table : {"records", "tombstones", "assets", "zone_shares", "share_links"}) {
            SQL_TRY(r, db.exec(QStringLiteral("DELETE FROM %1 WHERE owner = $1 AND zone = $2").arg(QLatin1String(table)), key));
        }
    }
    SQL_TRY(u, db.exec(QStringLiteral("UPDATE zones SET deleted = 1, last_seq = $3 WHERE owner = $1 AND name = $2"),
                       {zone->owner, zone->name, seq.value()}));
    if (u->affectedRows == 0)
        return Failure{CloudError{CloudErrorCode::permissionFailure, QStringLiteral("Only the owner can delete a zone")}};
    if (!db.serverKeepsChangeLog()) {
        SQL_TRY(n, db.notifyZoneChanged(zone->owner, zone->name));
    }
    CLOUD_TRY(tx.commit());
    assetCache_->zoneGone(zone->owner, zone->name);
    return {};
}

CloudResult<std::vector<RecordZoneID>> SqlCloudDatabase::fetchAllZones() {
    const std::lock_guard callGuard(*callLock_);
    CLOUD_CONNECTION(db);
    SQL_TRY(r, db.exec(QStringLiteral("SELECT z.owner, z.name FROM zones z WHERE z.deleted = 0 AND ") +
                           visibleZoneCondition("z.owner", "z.name", 1) + QStringLiteral(" ORDER BY z.owner, z.name"),
                       {user_}));
    std::vector<RecordZoneID> zones;
    for (const SqlRow& row : r->rows) zones.push_back(zoneIDFor(row.text(0), row.text(1)));
    return zones;
}

CloudResult<CloudRecord> SqlCloudDatabase::fetchRecord(const RecordID& id) {
    const std::lock_guard callGuard(*callLock_);
    auto zone = resolveZone(id.zoneID);
    if (!zone) return Failure{zone.error()};
    CLOUD_CONNECTION(db);
    Transaction tx(db);
    CLOUD_TRY(tx.beginRead());
    CLOUD_TRY(requireZoneVisible(db, zone.value()));
    auto row = storedRow(db, zone.value(), id.recordName);
    if (!row) return Failure{row.error()};
    if (!row.value() || !withinBounds(*row.value()))
        return Failure{CloudError{CloudErrorCode::unknownItem, QStringLiteral("The record \"%1\" does not exist").arg(id.recordName)}};
    CloudRecord record = recordFromRow(*row.value(), zone.value());
    CLOUD_TRY(tx.commit());
    return record;
}

CloudResult<CloudRecord> SqlCloudDatabase::saveRecord(const CloudRecord& record) {
    const std::lock_guard callGuard(*callLock_);
    auto saved = modifyRecords({record}, {}, SavePolicy::ifServerRecordUnchanged);
    if (!saved) {
        // A single save reports its record's own error rather than the batch's.
        const CloudError& error = saved.error();
        if (error.code == CloudErrorCode::partialFailure && error.partialErrors.size() == 1)
            return Failure{error.partialErrors.begin()->second};
        return Failure{error};
    }
    return saved->front();
}

CloudResult<void> SqlCloudDatabase::deleteRecord(const RecordID& id) {
    const std::lock_guard callGuard(*callLock_);
    auto zone = resolveZone(id.zoneID);
    if (!zone) return Failure{zone.error()};
    CLOUD_CONNECTION(db);
    Transaction tx(db);
    CLOUD_TRY(tx.beginWrite());
    auto row = storedRow(db, zone.value(), id.recordName);
    if (!row) return Failure{row.error()};
    if (row.value() && row.value()->recordType == participantOwnedRecordType)
        CLOUD_TRY(checkParticipantWritable(db, zone.value(), id.recordName));
    else
        CLOUD_TRY(checkWritable(db, zone.value()));
    if (!row.value())
        return Failure{CloudError{CloudErrorCode::unknownItem, QStringLiteral("The record \"%1\" does not exist").arg(id.recordName)}};
    SQL_TRY(seq, db.nextSequence());
    CLOUD_TRY(deleteInZone(db, zone.value(), id.recordName, seq.value(), 0));
    // A row the server's access rules kept is a refusal, not a deletion (another account's
    // presence of the name is not the one deleted).
    auto kept = storedRow(db, zone.value(), id.recordName);
    if (!kept) return Failure{kept.error()};
    if (kept.value() && kept.value()->recordType == row.value()->recordType && kept.value()->creator == row.value()->creator)
        return Failure{CloudError{CloudErrorCode::permissionFailure,
                                  QStringLiteral("You do not have permission to delete \"%1\"").arg(id.recordName)}};
    CLOUD_TRY(bumpZone(db, zone.value(), seq.value()));
    CLOUD_TRY(dropUnnamedAssets(db, zone.value()));
    CLOUD_TRY(tx.commit());
    assetCache_->recordGone(zone->owner, zone->name, id.recordName);
    return {};
}

// Payloads are kept while a record of their zone names them. Where the server keeps the change
// log it removes the others itself, inside each write; here it happens in the writing
// transaction, which holds the store's write lock, so a payload stored for a record not yet
// committed is never taken.
CloudResult<void> SqlCloudDatabase::dropUnnamedAssets(SqlConnection& db, const Zone& zone) {
    if (db.serverKeepsChangeLog()) return {};
    SQL_TRY(r, db.exec(QStringLiteral("DELETE FROM assets WHERE owner = $1 AND zone = $2 AND NOT EXISTS "
                                      "(SELECT 1 FROM records r WHERE r.owner = $1 AND r.zone = $2 "
                                      "AND instr(r.fields, CAST(assets.hash AS BLOB)) > 0)"),
                       {zone.owner, zone.name}));
    return {};
}

CloudResult<void> SqlCloudDatabase::makeRoomForPresence(SqlConnection& db, const Zone& zone, std::int64_t seq) {
    if (db.serverKeepsChangeLog()) return {};
    SQL_TRY(older, db.exec(QStringLiteral("SELECT name FROM records WHERE owner = $1 AND zone = $2 AND record_type = $3 "
                                          "AND creator = $4 ORDER BY change_seq DESC LIMIT -1 OFFSET $5"),
                           {zone.owner, zone.name, participantOwnedRecordType, user_,
                            std::int64_t(CloudStoreOptions::maximumPresencesPerAccount - 1)}));
    for (const SqlRow& row : older->rows) CLOUD_TRY(deleteInZone(db, zone, row.text(0), seq, 0));
    return {};
}

// Deletes the record, leaves a tombstone for change fetches, and deletes the records whose
// delete-self reference points at it.
CloudResult<void> SqlCloudDatabase::deleteInZone(SqlConnection& db, const Zone& zone, const QString& name, std::int64_t seq,
                                                 int depth) {
    if (db.serverKeepsChangeLog()) {
        // The server checks the permission, deletes and leaves the tombstone.
        SQL_TRY(gone, db.exec(QStringLiteral("SELECT public.cutova_delete_record($1, $2, $3)"), {zone.owner, zone.name, name}));
        if (gone->rows.empty() || gone->rows[0].isNull(0)) return {};
    } else {
        // The user's own presence of the name goes if there is one; else the record of another
        // type, or the other accounts' presences of the name (as the server does it).
        SQL_TRY(found, db.exec(QStringLiteral("SELECT record_type, creator FROM records WHERE owner = $1 AND zone = $2 AND name = $3 "
                                              "ORDER BY (record_type = $4 AND creator = $5) DESC, record_type = $4 LIMIT 1"),
                               {zone.owner, zone.name, name, participantOwnedRecordType, user_}));
        if (found->rows.empty()) return {};
        const QString type = found->rows[0].text(0);
        const bool presence = type == participantOwnedRecordType, own = presence && found->rows[0].text(1) == user_;
        SQL_TRY(gone, db.exec(QStringLiteral("DELETE FROM records WHERE owner = $1 AND zone = $2 AND name = $3 "
                                             "AND (record_type = $4) = $5 AND ($6 = 0 OR creator = $7)"),
                              {zone.owner, zone.name, name, participantOwnedRecordType, std::int64_t(presence), std::int64_t(own), user_}));
        // A presence's tombstone never takes the place of another type's under the same name.
        SQL_TRY(t, db.exec(QStringLiteral("INSERT INTO tombstones (owner, zone, name, record_type, seq) VALUES ($1, $2, $3, $4, $5) "
                                          "ON CONFLICT (owner, zone, name) DO UPDATE SET record_type = $4, seq = $5 "
                                          "WHERE $4 <> $6 OR tombstones.record_type = $6"),
                           {zone.owner, zone.name, name, type, seq, participantOwnedRecordType}));
    }
    if (depth >= maximumCascadeDepth) return {};
    SQL_TRY(children, db.exec(QStringLiteral("SELECT name FROM records WHERE owner = $1 AND zone = $2 AND parent = $3"),
                              {zone.owner, zone.name, name}));
    for (const SqlRow& child : children->rows) CLOUD_TRY(deleteInZone(db, zone, child.text(0), seq, depth + 1));
    return {};
}

// The error of a save whose record the server no longer holds at the version it names: no
// server record, as there is none.
CloudError SqlCloudDatabase::deletedOnServer(const CloudRecord& record) {
    CloudError conflict(CloudErrorCode::serverRecordChanged,
                        QStringLiteral("The record \"%1\" was deleted on the server").arg(record.recordID.recordName));
    conflict.clientRecord = std::make_shared<const CloudRecord>(record);
    return conflict;
}

// The error of a save that met another writer's version of its record (none: deleted since).
CloudError SqlCloudDatabase::changedOnServer(const CloudRecord& record, const std::optional<StoredRow>& server,
                                             const Zone& zone) {
    if (!server) {
        if (record.recordChangeTag) return deletedOnServer(record);
        return CloudError{CloudErrorCode::serverRecordChanged, QStringLiteral("The record was changed on the server meanwhile")};
    }
    CloudError conflict(CloudErrorCode::serverRecordChanged,
                        QStringLiteral("The record \"%1\" was changed on the server").arg(record.recordID.recordName));
    conflict.clientRecord = std::make_shared<const CloudRecord>(record);
    if (withinBounds(*server)) conflict.serverRecord = std::make_shared<const CloudRecord>(recordFromRow(*server, zone));
    return conflict;
}

// One modify operation's transaction: the zones it may write and touched, the records saved and
// those that failed, and what the saved records name.
struct SqlCloudDatabase::Modification {
    SqlConnection& db;
    std::int64_t seq = 0;
    std::int64_t now = 0;
    std::map<std::pair<QString, QString>, Zone> touched;
    std::set<std::pair<QString, QString>> writableZones;
    std::map<RecordID, CloudError> failures;
    std::vector<CloudRecord> stored;
    struct Named {
        Zone zone;
        QString record;
        std::vector<QString> hashes;
    };
    std::vector<Named> named; // what the saved records name, once they are committed
};

CloudResult<SqlCloudDatabase::Zone> SqlCloudDatabase::writableZone(Modification& m, const RecordZoneID& id) {
    auto zone = resolveZone(id);
    if (!zone) return Failure{zone.error()};
    const auto key = std::make_pair(zone->owner, zone->name);
    if (!m.writableZones.count(key)) {
        CLOUD_TRY(checkWritable(m.db, zone.value()));
        m.writableZones.insert(key);
        m.touched[key] = zone.value();
    }
    return zone.value();
}

// A participant's own record needs only a zone shared with them.
CloudResult<SqlCloudDatabase::Zone> SqlCloudDatabase::participantWritableZone(Modification& m, const CloudRecord& record) {
    const RecordID& id = record.recordID;
    auto zone = resolveZone(id.zoneID);
    if (!zone) return Failure{zone.error()};
    const auto key = std::make_pair(zone->owner, zone->name);
    if (!m.writableZones.count(key)) CLOUD_TRY(checkParticipantWritable(m.db, zone.value(), id.recordName, !record.recordChangeTag));
    m.touched[key] = zone.value();
    return zone.value();
}

CloudResult<std::vector<CloudRecord>> SqlCloudDatabase::modifyRecords(const std::vector<CloudRecord>& save,
                                                                      const std::vector<RecordID>& remove,
                                                                      SavePolicy policy) {
    const std::lock_guard callGuard(*callLock_);
    if (save.empty() && remove.empty()) return std::vector<CloudRecord>{};
    CLOUD_CONNECTION(db);
    Transaction tx(db);
    CLOUD_TRY(tx.beginWrite());
    SQL_TRY(seq, db.nextSequence());
    Modification m{db, seq.value(), msecs(QDateTime::currentDateTimeUtc())};
    for (const CloudRecord& record : save) CLOUD_TRY(saveInModification(m, record, policy));
    if (!m.failures.empty()) {
        CloudError error(CloudErrorCode::partialFailure,
                         QStringLiteral("%1 of %2 records could not be saved").arg(m.failures.size()).arg(save.size()));
        error.partialErrors = std::move(m.failures);
        return Failure{error};
    }
    for (const RecordID& id : remove) {
        auto zone = writableZone(m, id.zoneID);
        if (!zone) return Failure{zone.error()};
        CLOUD_TRY(deleteInZone(db, zone.value(), id.recordName, m.seq, 0));
        m.named.push_back({zone.value(), id.recordName, {}});
    }
    for (const auto& [key, zone] : m.touched) {
        CLOUD_TRY(bumpZone(db, zone, m.seq));
        CLOUD_TRY(dropUnnamedAssets(db, zone));
    }
    CLOUD_TRY(tx.commit());
    for (Modification::Named& n : m.named) assetCache_->recordNames(n.zone.owner, n.zone.name, n.record, std::move(n.hashes));
    return std::move(m.stored);
}

// Saves one record of a modify operation; a record the server holds in another version is noted
// among the failures and the others go on. An error returned fails the whole operation.
CloudResult<void> SqlCloudDatabase::saveInModification(Modification& m, const CloudRecord& record, SavePolicy policy) {
    if (record.recordType.isEmpty() || record.recordID.recordName.isEmpty())
        return Failure{CloudError{CloudErrorCode::invalidArguments, QStringLiteral("A record needs a type and a name")}};
    auto zone = record.recordType == participantOwnedRecordType ? participantWritableZone(m, record)
                                                                : writableZone(m, record.recordID.zoneID);
    if (!zone) return Failure{zone.error()};
    auto existing = storedRow(m.db, zone.value(), record.recordID.recordName);
    if (!existing) return Failure{existing.error()};
    // A presence sent without a change tag is the user's own new one, beside another
    // account's of the same name.
    if (existing.value() && record.recordType == participantOwnedRecordType && !record.recordChangeTag &&
        existing.value()->recordType == participantOwnedRecordType && existing.value()->creator != user_)
        existing = std::optional<StoredRow>{};

    // A change tag names a version this device read: when the record is gone since, the save
    // is refused rather than making the record anew, which would undo another's deletion.
    if (!existing.value() && record.recordChangeTag) {
        m.failures.emplace(record.recordID, deletedOnServer(record));
        return {};
    }
    CloudRecord toStore = record;
    if (existing.value() && policy == SavePolicy::changedKeys) {
        // Only the given fields change; the server's others stay.
        CloudRecord server = recordFromRow(*existing.value(), zone.value());
        for (auto& [key, value] : record.fields) server.fields[key] = value;
        toStore.fields = std::move(server.fields);
    }
    if (existing.value() && policy == SavePolicy::ifServerRecordUnchanged &&
        record.recordChangeTag != tagText(existing.value()->version)) {
        CloudError conflict(CloudErrorCode::serverRecordChanged,
                            QStringLiteral("The record \"%1\" was changed on the server").arg(record.recordID.recordName));
        conflict.clientRecord = std::make_shared<const CloudRecord>(record);
        conflict.serverRecord = std::make_shared<const CloudRecord>(recordFromRow(*existing.value(), zone.value()));
        m.failures.emplace(record.recordID, conflict);
        return {};
    }
    // A presence shows its author by the account that wrote it, as the PostgreSQL server
    // makes it do: never by a name the client chose.
    if (toStore.recordType == participantOwnedRecordType && !m.db.serverKeepsChangeLog())
        toStore.fields[QStringLiteral("userName")] = user_;
    CLOUD_TRY(keepWithinBounds(toStore));
    if (!existing.value() && toStore.recordType == participantOwnedRecordType)
        CLOUD_TRY(makeRoomForPresence(m.db, zone.value(), m.seq));
    QByteArray fields;
    std::vector<QString> hashes;
    CLOUD_TRY(storeAssets(m.db, zone.value(), toStore, fields, hashes));
    m.named.push_back({zone.value(), record.recordID.recordName, std::move(hashes)});
    return writeRow(m, zone.value(), record, toStore, fields, existing.value());
}

// Writes the row of a record to save, as an update of the version read or a new row; a row
// another writer changed, deleted or made first meanwhile is a failure of this record.
CloudResult<void> SqlCloudDatabase::writeRow(Modification& m, const Zone& zone, const CloudRecord& record,
                                             const CloudRecord& toStore, const QByteArray& fields,
                                             const std::optional<StoredRow>& existing) {
    SqlConnection& db = m.db;
    QString parent;
    for (const auto& [key, value] : toStore.fields)
        if (const auto* ref = std::get_if<CloudReference>(&value);
            ref && ref->action == ReferenceAction::deleteSelf && ref->recordID.zoneID.zoneName == zone.name) {
            parent = ref->recordID.recordName;
            break;
        }
    const SqlValue parentSql = parent.isEmpty() ? SqlValue{} : SqlValue{parent};
    // A version is a number of the store-wide change counter, drawn for this write alone (the
    // server draws it itself where it keeps the change log): a record's versions never repeat,
    // not even across its deletion and making again, so a save naming an earlier incarnation
    // meets the new one as a change on the server. Counters started before versions were
    // drawn from them are past every version stored then.
    SQL_TRY(drawn, db.nextSequence());
    std::int64_t version = drawn.value(), created = m.now;
    QString creator = user_;
    if (existing) {
        // The version is checked in the update itself, so a writer that read the same version
        // concurrently cannot overwrite this one unseen; a presence is changed by its author
        // alone.
        version = std::max(version, existing->version + 1);
        created = existing->createdAt;
        creator = existing->creator;
        SQL_TRY(u, db.exec(QStringLiteral("UPDATE records SET record_type = $4, fields = $5, version = $6, modified_at = $7, "
                                          "modifier = $8, change_seq = $9, parent = $10 "
                                          "WHERE owner = $1 AND zone = $2 AND name = $3 AND version = $11 "
                                          "AND (record_type <> $12 OR creator = $8) RETURNING version"),
                           {zone.owner, zone.name, record.recordID.recordName, record.recordType, fields, version, m.now,
                            user_, m.seq, parentSql, existing->version, participantOwnedRecordType}));
        if (u->affectedRows == 0 || u->rows.empty()) {
            // The row was there at the version read: either the server's access rules refused
            // the write, or another writer changed or deleted it first (where writers do not
            // queue for the whole store, the update waited for that one and then found it).
            auto now = storedRow(db, zone, record.recordID.recordName);
            if (!now) return Failure{now.error()};
            if (now.value() && now.value()->version == existing->version)
                return Failure{CloudError{CloudErrorCode::permissionFailure,
                                          QStringLiteral("You do not have permission to change \"%1\"")
                                              .arg(record.recordID.recordName)}};
            m.failures.emplace(record.recordID, changedOnServer(record, now.value(), zone));
            return {};
        }
        version = u->rows.at(0).integer(0);
    } else {
        // Another writer making the same record at the same moment wins; this save then meets
        // its version like any other. (No conflict target: a record is named once in its zone
        // and a presence once for each author, by two partial unique indexes.)
        SQL_TRY(i, db.exec(QStringLiteral("INSERT INTO records (owner, zone, name, record_type, fields, version, created_at, "
                                          "modified_at, creator, modifier, change_seq, parent) "
                                          "VALUES ($1, $2, $3, $4, $5, $10, $6, $6, $7, $7, $8, $9) "
                                          "ON CONFLICT DO NOTHING RETURNING version"),
                           {zone.owner, zone.name, record.recordID.recordName, record.recordType, fields, m.now, user_,
                            m.seq, parentSql, version}));
        if (i->affectedRows == 0 || i->rows.empty()) {
            auto now = storedRow(db, zone, record.recordID.recordName);
            if (!now) return Failure{now.error()};
            m.failures.emplace(record.recordID, changedOnServer(record, now.value(), zone));
            return {};
        }
        version = i->rows.at(0).integer(0);
        if (!db.serverKeepsChangeLog()) {
            // A record made again ends its own deletion; a tombstone of another type stays.
            SQL_TRY(t, db.exec(QStringLiteral("DELETE FROM tombstones WHERE owner = $1 AND zone = $2 AND name = $3 "
                                              "AND record_type = $4"),
                               {zone.owner, zone.name, record.recordID.recordName, record.recordType}));
        }
    }
    CloudRecord result = toStore;
    result.recordID.zoneID = zoneIDFor(zone.owner, zone.name);
    result.recordChangeTag = tagText(version);
    result.creationDate = dateFromMsecs(created);
    result.modificationDate = dateFromMsecs(m.now);
    result.creatorUserName = creator;
    m.stored.push_back(std::move(result));
    return {};
}

CloudResult<QueryResult> SqlCloudDatabase::query(const CloudQuery& q) {
    const std::lock_guard callGuard(*callLock_);
    auto zone = resolveZone(q.zoneID.value_or(RecordZoneID{}));
    if (!zone) return Failure{zone.error()};
    CLOUD_CONNECTION(db);
    Transaction tx(db);
    CLOUD_TRY(tx.beginRead());
    if (zone->name != QLatin1String(RecordZoneID::defaultZoneName)) {
        CLOUD_TRY(requireZoneVisible(db, zone.value()));
    }
    SQL_TRY(r, db.exec(QStringLiteral("SELECT name, record_type, fields, version, created_at, modified_at, creator "
                                      "FROM records WHERE owner = $1 AND zone = $2 AND record_type = $3 AND ") +
                           visibleZoneCondition("owner", "zone", 4) + QStringLiteral(" ORDER BY change_seq, name"),
                       {zone->owner, zone->name, q.recordType, user_}));
    std::vector<CloudRecord> matches;
    for (const SqlRow& row : r->rows) {
        const StoredRow stored{row.text(0), row.text(1), row.blob(2), row.integer(3), row.integer(4), row.integer(5), row.text(6)};
        if (!withinBounds(stored)) continue;
        CloudRecord record = recordFromRow(stored, zone.value());
        const bool all = std::all_of(q.predicate.begin(), q.predicate.end(), [&](const FieldEquals& condition) {
            auto it = record.fields.find(condition.key);
            if (it == record.fields.end()) return false;
            if (const auto* want = std::get_if<CloudReference>(&condition.value)) {
                const auto* have = std::get_if<CloudReference>(&it->second);
                return have && have->recordID.recordName == want->recordID.recordName &&
                       have->recordID.zoneID.zoneName == want->recordID.zoneID.zoneName;
            }
            // Booleans and integers compare as numbers, as stored numbers carry no kind.
            if (const auto* b = std::get_if<bool>(&condition.value)) return record.boolean(condition.key) == *b;
            return it->second == condition.value;
        });
        if (all) matches.push_back(std::move(record));
    }
    CLOUD_TRY(tx.commit());
    for (auto it = q.sortDescriptors.rbegin(); it != q.sortDescriptors.rend(); ++it) {
        const SortDescriptor sort = *it;
        std::stable_sort(matches.begin(), matches.end(), [&](const CloudRecord& a, const CloudRecord& b) {
            auto va = a.fields.find(sort.key), vb = b.fields.find(sort.key);
            if (va == a.fields.end() || vb == b.fields.end()) return va != a.fields.end() && vb == b.fields.end();
            return sort.ascending ? valueLess(va->second, vb->second) : valueLess(vb->second, va->second);
        });
    }
    const int limit = q.resultsLimit > 0 ? std::min(q.resultsLimit, options_.queryBatchSize) : options_.queryBatchSize;
    QueryResult result;
    result.hasMore = int(matches.size()) > limit;
    if (result.hasMore) matches.resize(limit);
    result.records = std::move(matches);
    return result;
}

} // namespace cutova
