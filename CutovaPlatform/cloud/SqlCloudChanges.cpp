// The SQL store's change history: change tokens, the change fetches of databases and zones, the
// subscriptions and what the push watchers ask of them.
//
// Writers of one zone take turns (on PostgreSQL they queue on the zone's row), but writers of
// different zones do not wait for each other, so change numbers of different zones may commit out
// of order. A token therefore holds, for every zone the user sees, the last change number seen in
// that zone, and a zone counts as changed when its number moved past the token's.
#include "cloud/SqlCloudDatabase.h"
#include "cloud/SqlCloudStatements.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cutova {

namespace {

// Part of the stored token format: after this number changes, tokenPosition refuses every token
// written before, and its holder has to fetch everything again.
constexpr int changeTokenVersion = 2;

CloudError expiredToken(const QString& why) {
    return CloudError(CloudErrorCode::changeTokenExpired, why + QStringLiteral("; fetch everything again"));
}

} // namespace

// Writes the position as compact JSON that tokenPosition reads back, so the two must change
// together. Change numbers travel as text because a JSON number is a double: 9007199254740993
// would come back as 9007199254740992.
ServerChangeToken SqlCloudDatabase::makeToken(const ChangePosition& position) const {
    QJsonArray zones;
    for (const auto& [key, seq] : position.zones)
        zones.append(QJsonArray{key.first, key.second, QString::number(seq)});
    const QJsonObject o{{QStringLiteral("v"), changeTokenVersion},
                        {QStringLiteral("store"), storeID_},
                        {QStringLiteral("floor"), QString::number(position.floor)},
                        {QStringLiteral("zones"), zones}};
    return {QJsonDocument(o).toJson(QJsonDocument::Compact)};
}

// Returns nothing and fills `error` when the token cannot be used; otherwise `error` is left
// alone. The numbers are checked only for form here, as whether they run ahead of the store can be
// told only against the zones table, which the fetches do.
std::optional<SqlCloudDatabase::ChangePosition> SqlCloudDatabase::tokenPosition(const std::optional<ServerChangeToken>& token,
                                                                                 CloudError& error) const {
    // Without a token the position names no zones, so a database fetch reports each visible zone
    // as changed and a zone fetch starts from 0.
    if (!token) return ChangePosition{};
    const QJsonObject o = QJsonDocument::fromJson(token->data).object();
    // Data that is not JSON parses to an empty object, whose version reads as 0, so it is refused
    // here too and not as a damaged token.
    if (o.value(QStringLiteral("v")).toInt() != changeTokenVersion || o.value(QStringLiteral("store")).toString() != storeID_) {
        error = expiredToken(QStringLiteral("The change token belongs to another cloud database"));
        return std::nullopt;
    }
    ChangePosition position;
    bool ok = false;
    position.floor = o.value(QStringLiteral("floor")).toString().toLongLong(&ok);
    if (!ok || position.floor < 0) {
        error = expiredToken(QStringLiteral("The change token is damaged"));
        return std::nullopt;
    }
    for (const QJsonValue& entry : o.value(QStringLiteral("zones")).toArray()) {
        const QJsonArray zone = entry.toArray();
        // Reading index 2 before the size check is harmless: past the end of a QJsonArray the
        // value is undefined, its text is empty and the conversion clears `ok`. A number stored as
        // a JSON number instead of text fails the same way.
        const std::int64_t seq = zone.at(2).toString().toLongLong(&ok);
        if (zone.size() != 3 || !ok || seq < 0) {
            error = expiredToken(QStringLiteral("The change token is damaged"));
            return std::nullopt;
        }
        position.zones[{zone.at(0).toString(), zone.at(1).toString()}] = seq;
    }
    return position;
}

CloudResult<DatabaseChanges> SqlCloudDatabase::fetchDatabaseChanges(const std::optional<ServerChangeToken>& since) {
    const std::lock_guard callGuard(*callLock_);
    CloudError tokenError;
    const auto from = tokenPosition(since, tokenError);
    if (!from) return Failure{tokenError};
    CLOUD_CONNECTION(db);
    Transaction tx(db);
    CLOUD_TRY(tx.beginRead());
    // Deleted zones are selected whoever owns them, because a deleted zone's shares are gone and
    // the visibility condition alone would miss it in the shared database. The loop below decides
    // which of them are reported.
    SQL_TRY(r, db.exec(QStringLiteral("SELECT z.owner, z.name, z.deleted, z.last_seq FROM zones z WHERE (z.deleted <> 0 OR ") +
                           visibleZoneCondition("z.owner", "z.name", 1) +
                           QStringLiteral(") ORDER BY z.last_seq, z.owner, z.name"),
                       {user_}));
    CLOUD_TRY(tx.commit());
    DatabaseChanges changes;
    ChangePosition next;
    // The floor starts from the old token's and is only ever raised, so a deletion already passed
    // is not reported again.
    next.floor = from->floor;
    for (const SqlRow& row : r->rows) {
        const std::pair<QString, QString> key{row.text(0), row.text(1)};
        const std::int64_t seq = row.integer(3);
        const auto known = from->zones.find(key);
        const RecordZoneID id = zoneIDFor(key.first, key.second);
        if (row.integer(2) != 0) {
            // A deleted zone leaves the token; the floor remembers its deletion was seen. It is
            // reported only to its owner: its shares went with it.
            const std::int64_t seen = known != from->zones.end() ? known->second : from->floor;
            // The zone's own number goes before the floor: with floor 40, a zone known at 30 and
            // deleted at 35 is still reported. A zone the token does not name is measured by the
            // floor: deleted at 52 it is reported, the floor becomes 52, and the next fetch stays
            // silent.
            if (seq > seen && scope_ == Scope::privateScope && key.first == user_) changes.deletedZones.push_back(id);
            next.floor = std::max(next.floor, seq);
            continue;
        }
        // The server's numbers only grow: a token past them did not come from this server.
        if (known != from->zones.end() && known->second > seq)
            return Failure{expiredToken(QStringLiteral("The change token is ahead of the cloud database"))};
        // With 10 in the token, a zone at 14 is changed and one at 10 is not. A zone missing from
        // the token counts as changed whatever its number, which covers one newly shared or made
        // again after its deletion.
        if (known == from->zones.end() || seq > known->second) changes.changedZones.push_back(id);
        // The new token is built from the rows alone, so a zone no longer shared with the user
        // drops out of it without a report, and counts as changed if it is shared again.
        next.zones[key] = seq;
    }
    changes.token = makeToken(next);
    return changes;
}

CloudResult<ZoneChanges> SqlCloudDatabase::fetchZoneChanges(const RecordZoneID& zoneID,
                                                            const std::optional<ServerChangeToken>& since) {
    const std::lock_guard callGuard(*callLock_);
    CloudError tokenError;
    const auto from = tokenPosition(since, tokenError);
    if (!from) return Failure{tokenError};
    auto zone = resolveZone(zoneID);
    if (!zone) return Failure{zone.error()};
    CLOUD_CONNECTION(db);
    Transaction tx(db);
    CLOUD_TRY(tx.beginRead());
    // A zone that never existed, one that was deleted and one the user may not see all end in the
    // same zoneNotFound error.
    SQL_TRY(z, db.exec(QStringLiteral("SELECT z.last_seq FROM zones z WHERE z.owner = $1 AND z.name = $2 AND z.deleted = 0 AND ") +
                           visibleZoneCondition("z.owner", "z.name", 3),
                       {zone->owner, zone->name, user_}));
    if (z->rows.empty())
        return Failure{CloudError{CloudErrorCode::zoneNotFound, QStringLiteral("The zone \"%1\" does not exist").arg(zone->name)}};
    // The key takes the owner from resolveZone, not from the caller's id, whose owner may be empty
    // in the private database. Database tokens name the real owner, so an empty one would never
    // match.
    const std::pair<QString, QString> key{zone->owner, zone->name};
    const auto known = from->zones.find(key);
    // The zone's number is read before its records and tombstones, so a change slipping in between
    // could at worst be delivered twice, not missed. A zone the token does not name starts from 0.
    const std::int64_t seen = known != from->zones.end() ? known->second : 0, latest = z->rows[0].integer(0);
    if (seen > latest) return Failure{expiredToken(QStringLiteral("The change token is ahead of the cloud database"))};
    ZoneChanges changes;
    ChangePosition next;
    next.zones[key] = latest;
    changes.token = makeToken(next);
    // A row carries only its latest change number, so three edits since the token arrive as one
    // record in its current state.
    SQL_TRY(r, db.exec(QStringLiteral("SELECT name, record_type, fields, version, created_at, modified_at, creator FROM records "
                                      "WHERE owner = $1 AND zone = $2 AND change_seq > $3 ORDER BY change_seq, name"),
                       {zone->owner, zone->name, seen}));
    for (const SqlRow& row : r->rows) {
        StoredRow stored{row.text(0), row.text(1), row.blob(2), row.integer(3), row.integer(4), row.integer(5), row.text(6)};
        // The new token moves past a skipped record as well, so it is not looked at again until
        // its next change.
        if (!withinBounds(stored)) continue;
        changes.changedRecords.push_back(recordFromRow(stored, zone.value()));
    }
    SQL_TRY(d, db.exec(QStringLiteral("SELECT name, record_type FROM tombstones WHERE owner = $1 AND zone = $2 AND seq > $3 "
                                      "ORDER BY seq, name"),
                       {zone->owner, zone->name, seen}));
    for (const SqlRow& row : d->rows) {
        changes.deletedRecords.push_back({RecordID{row.text(0), zoneIDFor(zone->owner, zone->name)}, row.text(1)});
        assetCache_->recordGone(zone->owner, zone->name, row.text(0));
    }
    CLOUD_TRY(tx.commit());
    // Fetching changes is how newer payloads arrive: the ones they replaced leave the cache.
    assetCache_->prune();
    return changes;
}

// Any change of any zone the user sees changes this sum (numbers only grow; a zone that appears
// or goes changes it too), which is all a push watcher needs to know.
CloudResult<std::int64_t> SqlCloudDatabase::visibleChangeState() {
    const std::lock_guard callGuard(*callLock_);
    CLOUD_CONNECTION(db);
    // There is no filter on deleted zones, so in the private database a deletion shows through the
    // zone's raised number. SUM over no rows is NULL, hence the COALESCE. The remainder stays
    // below 2^62, which leaves room for the one-bit shift in the free visibleChangeState.
    SQL_TRY(r, db.exec(QStringLiteral("SELECT CAST(COALESCE(SUM(z.last_seq), 0) % 4611686018427387903 AS BIGINT) "
                                      "FROM zones z WHERE ") +
                           visibleZoneCondition("z.owner", "z.name", 1),
                       {user_}));
    return r->rows.empty() ? std::int64_t(0) : r->rows[0].integer(0);
}

// --- subscriptions

namespace {
// These texts are part of the key of stored subscriptions: changing one would cut existing rows
// off from their database. They also let both databases hold a subscription of the same id.
QString subscriptionScopeText(CloudDatabase::Scope scope) {
    return scope == CloudDatabase::Scope::privateScope ? QStringLiteral("private") : QStringLiteral("shared");
}
} // namespace

CloudResult<CloudSubscription> SqlCloudDatabase::fetchSubscription(const QString& subscriptionID) {
    const std::lock_guard callGuard(*callLock_);
    CLOUD_CONNECTION(db);
    SQL_TRY(r, db.exec(QStringLiteral("SELECT content_available FROM subscriptions WHERE owner = $1 AND scope = $2 AND id = $3"),
                       {user_, subscriptionScopeText(scope_), subscriptionID}));
    if (r->rows.empty())
        return Failure{CloudError{CloudErrorCode::unknownItem, QStringLiteral("The subscription \"%1\" does not exist").arg(subscriptionID)}};
    return CloudSubscription{subscriptionID, r->rows[0].integer(0) != 0};
}

CloudResult<void> SqlCloudDatabase::saveSubscription(const CloudSubscription& subscription) {
    const std::lock_guard callGuard(*callLock_);
    if (subscription.subscriptionID.isEmpty())
        return Failure{CloudError{CloudErrorCode::invalidArguments, QStringLiteral("A subscription needs an identifier")}};
    CLOUD_CONNECTION(db);
    // Saving an id again only replaces its flag, so repeating a save is harmless and makes no
    // second row.
    SQL_TRY(r, db.exec(QStringLiteral("INSERT INTO subscriptions (owner, scope, id, content_available) VALUES ($1, $2, $3, $4) "
                                      "ON CONFLICT (owner, scope, id) DO UPDATE SET content_available = $4"),
                       {user_, subscriptionScopeText(scope_), subscription.subscriptionID,
                        std::int64_t(subscription.contentAvailable ? 1 : 0)}));
    return {};
}

CloudResult<void> SqlCloudDatabase::deleteSubscription(const QString& subscriptionID) {
    const std::lock_guard callGuard(*callLock_);
    CLOUD_CONNECTION(db);
    bool deleted = false;
    if (db.serverKeepsChangeLog()) {
        // This call passes no owner, unlike the DELETE below, so the account has to come from the
        // server's own session.
        SQL_TRY(r, db.exec(QStringLiteral("SELECT public.cutova_delete_subscription($1, $2)"),
                           {subscriptionScopeText(scope_), subscriptionID}));
        // The function's answer may read as the text "t" or as a nonzero integer; either counts as
        // deleted, and an empty result does not.
        deleted = !r->rows.empty() && (r->rows[0].text(0) == QLatin1String("t") || r->rows[0].integer(0) != 0);
    } else {
        SQL_TRY(r, db.exec(QStringLiteral("DELETE FROM subscriptions WHERE owner = $1 AND scope = $2 AND id = $3"),
                           {user_, subscriptionScopeText(scope_), subscriptionID}));
        deleted = r->affectedRows != 0;
    }
    if (!deleted)
        return Failure{CloudError{CloudErrorCode::unknownItem, QStringLiteral("The subscription \"%1\" does not exist").arg(subscriptionID)}};
    return {};
}

CloudResult<std::vector<QString>> SqlCloudDatabase::subscriptionIDs() {
    const std::lock_guard callGuard(*callLock_);
    CLOUD_CONNECTION(db);
    SQL_TRY(r, db.exec(QStringLiteral("SELECT id FROM subscriptions WHERE owner = $1 AND scope = $2 ORDER BY id"),
                       {user_, subscriptionScopeText(scope_)}));
    std::vector<QString> ids;
    for (const SqlRow& row : r->rows) ids.push_back(row.text(0));
    return ids;
}

// Combines both databases into one number to compare for equality. If either cannot be read there
// is no state at all, since half of one would look like a change.
std::optional<std::int64_t> visibleChangeState(SqlCloudDatabase& privateDB, SqlCloudDatabase& sharedDB) {
    auto mine = privateDB.visibleChangeState();
    auto shared = sharedDB.visibleChangeState();
    if (!mine || !shared) return std::nullopt;
    // The shift keeps equal sums from cancelling out: with both at 5 the result is 5 ^ 10 = 15,
    // where a plain XOR would give 0 for any equal pair.
    return mine.value() ^ (shared.value() << 1);
}

std::vector<QString> subscriptionsWithNewChanges(SqlCloudDatabase& privateDB, SqlCloudDatabase& sharedDB,
                                                 std::int64_t& lastSeen) {
    // A wake-up says nothing by itself (anyone may send one): only a changed state counts.
    const auto state = visibleChangeState(privateDB, sharedDB);
    // The test is for inequality because the combined number does not grow steadily: with the
    // shared sum at 3, a private sum going from 5 to 6 takes it from 3 to 0. On a failed read
    // `lastSeen` stays as it was, so the change is still noticed at the next wake-up.
    if (!state || *state == lastSeen) return {};
    lastSeen = *state;
    // The combined state does not tell which database moved, so the subscriptions of both are
    // returned.
    return allSubscriptionIDs(privateDB, sharedDB);
}

// A database whose list cannot be read adds nothing and the other's ids are still returned.
// Private ids come first, and an id used in both databases appears twice.
std::vector<QString> allSubscriptionIDs(SqlCloudDatabase& privateDB, SqlCloudDatabase& sharedDB) {
    std::vector<QString> ids;
    for (SqlCloudDatabase* db : {&privateDB, &sharedDB})
        if (auto s = db->subscriptionIDs()) ids.insert(ids.end(), s->begin(), s->end());
    return ids;
}

} // namespace cutova
