// The engine's reads: the queries of a project's records and the change fetches since the stored
// tokens (one per database and one per zone), and the push subscription.
#include "sync/CloudKitSyncEngine.h"

#include "foundation/Log.h"
#include "sync/CloudKitSchema.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <utility>

namespace cutova {

namespace {

const Logger& fetchLog() {
    static const Logger logger(QStringLiteral("CloudKitSyncEngine"));
    return logger;
}

} // namespace

CloudResult<std::vector<CloudRecord>> CloudKitSyncEngine::fetchProjectRecords() {
    auto zones = privateDatabase().fetchAllZones();
    if (!zones) return Failure{zones.error()};
    std::vector<CloudRecord> records;
    for (const RecordZoneID& zone : zones.value()) {
        if (!CloudKitSchema::projectIDForZone(zone)) continue;
        auto found = privateDatabase().query(CloudQuery{CloudKitSchema::projectRecordType, {}, {}, zone});
        if (!found) return Failure{found.error()};
        for (CloudRecord& r : found->records) records.push_back(std::move(r));
    }
    std::stable_sort(records.begin(), records.end(), [](const CloudRecord& a, const CloudRecord& b) {
        const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        return a.date(CloudKitSchema::ProjectField::projectModifiedAt).value_or(epoch) >
               b.date(CloudKitSchema::ProjectField::projectModifiedAt).value_or(epoch);
    });
    return records;
}

CloudResult<std::vector<CloudRecord>> CloudKitSyncEngine::fetchTrackRecords(const Uuid& projectID) {
    const RecordID project = projectRecordIDFor(projectID);
    auto found = databaseFor(projectID).query(
        CloudQuery{CloudKitSchema::trackRecordType,
                   {{CloudKitSchema::TrackField::project, CloudReference{project, ReferenceAction::deleteSelf}}},
                   // Tracks that two devices gave one place stand in the order of their ids.
                   {{CloudKitSchema::TrackField::sortOrder, true}, {CloudKitSchema::TrackField::trackUUID, true}},
                   project.zoneID});
    if (!found) return Failure{found.error()};
    return std::move(found->records);
}

CloudResult<std::vector<Marker>> CloudKitSyncEngine::fetchMarkers(const Uuid& projectID) {
    const RecordID project = projectRecordIDFor(projectID);
    auto found = databaseFor(projectID).query(
        CloudQuery{CloudKitSchema::markersRecordType,
                   {{CloudKitSchema::MarkersField::project, CloudReference{project, ReferenceAction::deleteSelf}}},
                   {},
                   project.zoneID});
    if (!found) return Failure{found.error()};
    for (const CloudRecord& r : found->records)
        if (auto markers = CloudKitSchema::markersFromRecord(r)) return std::move(*markers);
    return std::vector<Marker>{};
}

std::optional<ServerChangeToken> CloudKitSyncEngine::loadChangeToken() const {
    auto stored = defaults_.string(QString::fromLatin1(changeTokenKey));
    if (!stored || stored->isEmpty()) return std::nullopt;
    return ServerChangeToken{QByteArray::fromBase64(stored->toLatin1())};
}

// The tokens are written to the settings file off the calling thread, the writes of one fetch
// together: a token a crash loses only brings the same changes again.
void CloudKitSyncEngine::saveChangeToken(const ServerChangeToken& token) {
    defaults_.setLater(QString::fromLatin1(changeTokenKey), QString::fromLatin1(token.data.toBase64()));
}

std::map<QString, ServerChangeToken> CloudKitSyncEngine::loadZoneTokens() const {
    std::map<QString, ServerChangeToken> tokens;
    const QJsonObject o =
        QJsonDocument::fromJson(defaults_.string(QString::fromLatin1(zoneChangeTokensKey)).value_or(QString()).toUtf8()).object();
    for (auto it = o.begin(); it != o.end(); ++it)
        tokens[it.key()] = ServerChangeToken{QByteArray::fromBase64(it.value().toString().toLatin1())};
    return tokens;
}

void CloudKitSyncEngine::saveZoneTokens(const std::map<QString, ServerChangeToken>& tokens) {
    QJsonObject o;
    for (const auto& [zone, token] : tokens) o[zone] = QString::fromLatin1(token.data.toBase64());
    defaults_.setLater(QString::fromLatin1(zoneChangeTokensKey), QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

CloudResult<FetchedChanges> CloudKitSyncEngine::fetchChanges(TokenStoring storing) {
    auto changes = fetchChangesSinceStoredTokens(storing);
    // A token the server does not know, or one ahead of it, was forgotten: everything is fetched
    // again at once rather than at the next push.
    if (!changes && changes.error().code == CloudErrorCode::changeTokenExpired) {
        fetchLog().info("The stored change tokens expired; fetching all changes again");
        for (const char* key : {changeTokenKey, zoneChangeTokensKey, sharedChangeTokenKey, sharedZoneChangeTokensKey})
            defaults_.removeLater(QString::fromLatin1(key));
        changes = fetchChangesSinceStoredTokens(storing);
    }
    return changes;
}

CloudResult<FetchedChanges> CloudKitSyncEngine::fetchChangesSinceStoredTokens(TokenStoring storing) {
    auto database = privateDatabase().fetchDatabaseChanges(loadChangeToken());
    if (!database) {
        // A token the server no longer knows: start again from nothing rather than never sync.
        if (database.error().code == CloudErrorCode::changeTokenExpired) {
            defaults_.removeLater(QString::fromLatin1(changeTokenKey));
            defaults_.removeLater(QString::fromLatin1(zoneChangeTokensKey));
        }
        return Failure{database.error()};
    }
    std::map<QString, ServerChangeToken> tokens = loadZoneTokens();
    FetchedChanges changes;
    for (const RecordZoneID& zone : database->changedZones) {
        auto it = tokens.find(zone.zoneName);
        auto zoneChanges = privateDatabase().fetchZoneChanges(
            zone, it == tokens.end() ? std::nullopt : std::optional<ServerChangeToken>(it->second));
        // Nothing is stored before every zone succeeded: the next fetch asks again from the old
        // tokens, so a failure loses no change.
        if (!zoneChanges) return Failure{zoneChanges.error()};
        for (CloudRecord& r : zoneChanges->changedRecords) changes.changedRecords.push_back(std::move(r));
        for (const DeletedRecord& d : zoneChanges->deletedRecords) {
            changes.deletedRecordIDs.push_back(d.recordID);
            changes.deletedRecordTypes.push_back(d.recordType);
        }
        tokens[zone.zoneName] = zoneChanges->token;
    }
    for (const RecordZoneID& zone : database->deletedZones) {
        tokens.erase(zone.zoneName);
        changes.deletedZones.push_back(zone);
    }
    // The shared database's changes come with the private ones: the tokens of both are stored
    // only once both were fetched, so a failure of either loses nothing of the other.
    std::function<void()> storeSharedTokens;
    if (auto shared = fetchSharedChanges(changes, storeSharedTokens); !shared) return Failure{shared.error()};
    // This device's own saves whose outcome it never learnt come back among the changes: they are
    // taken as its own, not applied as another device's edits.
    adoptOwnSaves(changes.changedRecords);
    changes.storeTokens = [this, tokens, token = database->token, storeSharedTokens] {
        saveZoneTokens(tokens);
        saveChangeToken(token);
        storeSharedTokens();
    };
    if (storing == TokenStoring::now) std::exchange(changes.storeTokens, {})();
    return changes;
}

CloudResult<void> CloudKitSyncEngine::fetchSharedChanges(FetchedChanges& changes, std::function<void()>& storeTokens) {
    const QString tokenKey = QString::fromLatin1(sharedChangeTokenKey), zonesKey = QString::fromLatin1(sharedZoneChangeTokensKey);
    const auto stored = defaults_.string(tokenKey);
    auto database = sharedDatabase().fetchDatabaseChanges(
        stored && !stored->isEmpty() ? std::optional<ServerChangeToken>(ServerChangeToken{QByteArray::fromBase64(stored->toLatin1())})
                                     : std::nullopt);
    if (!database) {
        if (database.error().code == CloudErrorCode::changeTokenExpired) {
            defaults_.removeLater(tokenKey);
            defaults_.removeLater(zonesKey);
        }
        return Failure{database.error()};
    }
    QJsonObject tokens = QJsonDocument::fromJson(defaults_.string(zonesKey).value_or(QString()).toUtf8()).object();
    for (const RecordZoneID& zone : database->changedZones) {
        const QString key = zone.ownerName + QLatin1Char('/') + zone.zoneName;
        const QString token = tokens.value(key).toString();
        auto zoneChanges = sharedDatabase().fetchZoneChanges(
            zone, token.isEmpty() ? std::nullopt : std::optional<ServerChangeToken>(ServerChangeToken{QByteArray::fromBase64(token.toLatin1())}));
        if (!zoneChanges) return Failure{zoneChanges.error()};
        for (CloudRecord& r : zoneChanges->changedRecords) changes.changedRecords.push_back(std::move(r));
        for (const DeletedRecord& d : zoneChanges->deletedRecords) {
            changes.deletedRecordIDs.push_back(d.recordID);
            changes.deletedRecordTypes.push_back(d.recordType);
        }
        tokens[key] = QString::fromLatin1(zoneChanges->token.data.toBase64());
    }
    storeTokens = [this, tokenKey, zonesKey, tokens, token = database->token] {
        defaults_.setLater(zonesKey, QString::fromUtf8(QJsonDocument(tokens).toJson(QJsonDocument::Compact)));
        defaults_.setLater(tokenKey, QString::fromLatin1(token.data.toBase64()));
    };
    return {};
}

CloudResult<void> CloudKitSyncEngine::setupSubscription() {
    if (privateDatabase().fetchSubscription(QString::fromLatin1(subscriptionID))) {
        fetchLog().info("Database subscription already exists");
        return {};
    }
    if (auto saved = privateDatabase().saveSubscription(CloudSubscription{QString::fromLatin1(subscriptionID), true}); !saved)
        return saved;
    fetchLog().info("Created database subscription for push notifications");
    return {};
}

} // namespace cutova
