// A device's own saves found on the server after a crash. Before each save the engine writes down
// what it is about to send of every record (a digest of the fields sent, and the merge base to
// take when the record went up as a merge) and waits until that is on the disk; once the save was
// noted with its bases, the entry goes. A device killed between the server taking a save and
// noting it finds the entry again at its next launch: a server version whose fields match it is
// the device's own, and takes the place of the stale change tag and merge base, instead of
// passing for another device's edit of the same record.
#include "sync/CloudKitSyncEngine.h"

#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "sync/CloudKitSchema.h"

#include <QCryptographicHash>

namespace cutova {

namespace {

const Logger& ownSaveLog() {
    static const Logger logger(QStringLiteral("CloudKitSyncEngine"));
    return logger;
}

// One field as the digest reads it. Numbers and booleans as the store reads them back (a stored
// number carries no kind), dates to the millisecond, references by record and zone name (the
// server fills in the owner), payloads by their bytes.
QByteArray digestValue(const CloudValue& value) {
    return std::visit(
        [](const auto& v) -> QByteArray {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) return "s" + v.toUtf8();
            else if constexpr (std::is_same_v<T, std::int64_t>) return "n" + QByteArray::number(qlonglong(v));
            else if constexpr (std::is_same_v<T, bool>) return "n" + QByteArray::number(v ? 1 : 0);
            else if constexpr (std::is_same_v<T, double>) return "d" + QByteArray::number(v, 'g', 17);
            else if constexpr (std::is_same_v<T, QDateTime>) return "t" + QByteArray::number(v.toMSecsSinceEpoch());
            else if constexpr (std::is_same_v<T, CloudReference>)
                return "r" + v.recordID.recordName.toUtf8() + '/' + v.recordID.zoneID.zoneName.toUtf8();
            else {
                auto bytes = readFile(v.filePath);
                if (!bytes) return "a?";
                return "a" + QCryptographicHash::hash(bytes.value(), QCryptographicHash::Sha256);
            }
        },
        value);
}

} // namespace

QString CloudKitSyncEngine::fieldsFingerprint(const CloudRecord& record, const QStringList& keys) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(record.recordType.toUtf8());
    auto add = [&](const QString& key) {
        auto it = record.fields.find(key);
        const QByteArray value = it == record.fields.end() ? QByteArray("-") : digestValue(it->second);
        for (const QByteArray& part : {key.toUtf8(), value}) {
            hash.addData(QByteArray::number(part.size()) + ':');
            hash.addData(part);
        }
    };
    if (keys.isEmpty()) {
        for (const auto& [key, value] : record.fields) add(key);
    } else {
        QStringList sorted = keys;
        sorted.sort();
        for (const QString& key : sorted) add(key);
    }
    return QString::fromLatin1(hash.result().toHex());
}

SyncBaseStore::SendingRecord CloudKitSyncEngine::sendingRecord(const CloudRecord& record, bool merged, QByteArray base) {
    SyncBaseStore::SendingRecord sent;
    for (const auto& [key, value] : record.fields) sent.keys << key;
    sent.fingerprint = fieldsFingerprint(record, sent.keys);
    sent.merged = merged;
    sent.base = std::move(base);
    return sent;
}

std::map<QString, SyncBaseStore::SendingRecord>& CloudKitSyncEngine::sendingOf(const Uuid& projectID) {
    SyncedProjectState& state = stateOf(projectID);
    if (!std::exchange(state.sendingLoaded, true) && baseStore_) state.sending = baseStore_->loadSendingRecords(projectID);
    return state.sending;
}

void CloudKitSyncEngine::noteSending(const Uuid& projectID, std::map<QString, SyncBaseStore::SendingRecord> records) {
    auto& sending = sendingOf(projectID);
    const auto before = sending;
    for (auto& [name, record] : records) {
        auto entry = sending.find(name);
        if (entry == sending.end()) {
            sending.emplace(name, std::move(record));
            continue;
        }
        // A send still noted was never heard back from: its process was killed first, or the
        // connection dropped before the answer. The server may hold it all the same, so it stays
        // this device's own beside the new one (the last few of them).
        SyncBaseStore::SendingRecord earlier = std::move(entry->second);
        record.earlier = std::move(earlier.earlier);
        if (earlier.fingerprint != record.fingerprint) record.earlier.push_back(std::move(earlier));
        constexpr std::size_t kept = 8;
        if (record.earlier.size() > kept)
            record.earlier.erase(record.earlier.begin(), record.earlier.end() - std::ptrdiff_t(kept));
        entry->second = std::move(record);
    }
    if (baseStore_ && sending != before) baseStore_->saveSendingRecords(projectID, sending, true);
}

void CloudKitSyncEngine::noteSent(const Uuid& projectID, const std::vector<QString>& names) {
    auto& sending = sendingOf(projectID);
    std::size_t erased = 0;
    for (const QString& name : names) erased += sending.erase(name);
    // Written after the bases and the synced records asked for before: until they are on the
    // disk, the entries still stand for the saves.
    if (baseStore_ && erased) baseStore_->saveSendingRecords(projectID, sending, false);
}

void CloudKitSyncEngine::forgetRefusedSend(const Uuid& projectID, const QString& name) {
    auto& sending = sendingOf(projectID);
    auto entry = sending.find(name);
    if (entry == sending.end()) return;
    std::vector<SyncBaseStore::SendingRecord> earlier = std::move(entry->second.earlier);
    if (earlier.empty()) {
        sending.erase(entry);
        return;
    }
    // Written with the next send; until then the one on the disk is merely one more to look for.
    SyncBaseStore::SendingRecord last = std::move(earlier.back());
    earlier.pop_back();
    last.earlier = std::move(earlier);
    entry->second = std::move(last);
}

CloudKitSyncEngine::OwnSave CloudKitSyncEngine::adoptOwnSave(const Uuid& projectID, const CloudRecord& server) {
    if (!server.recordChangeTag) return OwnSave::notOwn;
    const QString& name = server.recordID.recordName;
    auto& sending = sendingOf(projectID);
    auto entry = sending.find(name);
    if (entry == sending.end()) return OwnSave::notOwn;
    const QString tag = *server.recordChangeTag;
    if (knownTag(projectID, name) == tag) return OwnSave::notOwn;
    // The newest send first, then the ones before it whose outcome was never heard.
    const auto matches = [&](const SyncBaseStore::SendingRecord& send) {
        return fieldsFingerprint(server, send.keys) == send.fingerprint;
    };
    const SyncBaseStore::SendingRecord* found = matches(entry->second) ? &entry->second : nullptr;
    for (auto it = entry->second.earlier.rbegin(); !found && it != entry->second.earlier.rend(); ++it)
        if (matches(*it)) found = &*it;
    if (!found) return OwnSave::notOwn;
    // A copy: the entry goes once the save is noted.
    const SyncBaseStore::SendingRecord sent{found->fingerprint, found->keys, found->merged, found->base, {}};
    SyncedProjectState& state = stateOf(projectID);
    if (server.recordType == CloudKitSchema::projectRecordType) {
        if (!adoptOwnProjectSave(projectID, server, sent)) return OwnSave::notOwn;
    } else if (server.recordType == CloudKitSchema::trackRecordType) {
        const std::int64_t sortOrder = server.integer(CloudKitSchema::TrackField::sortOrder).value_or(0);
        if (server.string(CloudKitSchema::TrackField::trackType) == CloudKitSchema::TrackField::textTrackType) {
            std::optional<TextTrack> base;
            if (sent.merged) {
                if (auto decoded = decodeJson<TextTrack>(sent.base)) base = std::move(decoded).value();
            } else {
                base = CloudKitSchema::textTrackFromRecord(server);
            }
            if (!base) return OwnSave::notOwn;
            base->cloudRecordChangeTag = tag;
            state.textTracks[base->id] = *base;
            state.sortOrders[base->id] = sortOrder;
            state.keptAfterDeletion.erase(base->id);
            if (baseStore_) baseStore_->saveBases(projectID, {}, {*base}, std::nullopt);
        } else {
            std::optional<Track> base;
            if (sent.merged) {
                if (auto decoded = decodeJson<Track>(sent.base)) base = std::move(decoded).value();
            } else {
                base = CloudKitSchema::trackFromRecord(server);
            }
            if (!base) return OwnSave::notOwn;
            base->cloudRecordChangeTag = tag;
            state.tracks[base->id] = *base;
            state.sortOrders[base->id] = sortOrder;
            state.keptAfterDeletion.erase(base->id);
            if (baseStore_) baseStore_->saveBases(projectID, {*base}, {}, std::nullopt);
        }
    } else if (server.recordType == CloudKitSchema::markersRecordType) {
        std::optional<std::vector<Marker>> base;
        if (sent.merged) {
            if (auto decoded = decodeJson<std::vector<Marker>>(sent.base)) base = std::move(decoded).value();
        } else {
            base = CloudKitSchema::markersFromRecord(server);
        }
        if (!base) return OwnSave::notOwn;
        state.markers = *base;
        if (baseStore_) baseStore_->saveBases(projectID, {}, {}, *base);
    } else {
        return OwnSave::notOwn;
    }
    state.changeTags[name] = tag;
    if (server.recordType != CloudKitSchema::projectRecordType) {
        if (sent.merged) state.mergedRecords.insert(name);
        else state.mergedRecords.erase(name);
    }
    persistSynced(projectID);
    noteSent(projectID, {name});
    ownSaveLog().info("The server's version %s of %s is this device's own save", tag, name);
    return state.mergedRecords.count(name) ? OwnSave::mergedOwn : OwnSave::own;
}

void CloudKitSyncEngine::adoptOwnSaves(const std::vector<CloudRecord>& changed) {
    for (const CloudRecord& r : changed)
        if (auto projectID = CloudKitSchema::projectIDForZone(r.recordID.zoneID)) (void)adoptOwnSave(*projectID, r);
}

} // namespace cutova
