#include "sync/CloudKitSyncEngine.h"

#include "foundation/Json.h"
#include "foundation/Log.h"
#include "sync/CloudKitSchema.h"
#include "model/TrackMergeEngine.h"
#include "model/VectorClock.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>

namespace cutova {

namespace {

const Logger& engineLog() {
    static const Logger logger(QStringLiteral("CloudKitSyncEngine"));
    return logger;
}

// A track as far as the cloud sees it: without the bookkeeping that is not part of the edit.
template <class T> T comparable(T track) {
    track.vectorClock.clear();
    track.cloudRecordChangeTag.reset();
    track.lastModifiedBy.reset();
    return track;
}
Track comparableTrack(Track track) {
    track = comparable(std::move(track));
    track.blendMode = BlendMode::normal; // not stored in the cloud
    return track;
}

// Local markers with the markers the server gained since the base, less those removed here.
std::vector<Marker> mergeMarkers(const std::optional<std::vector<Marker>>& base, const std::vector<Marker>& local,
                                 const std::vector<Marker>& remote) {
    auto has = [](const std::vector<Marker>& list, const Uuid& id) {
        return std::any_of(list.begin(), list.end(), [&](const Marker& m) { return m.id == id; });
    };
    std::vector<Marker> merged = local;
    for (const Marker& m : remote)
        if (!has(merged, m.id) && !(base && has(*base, m.id))) merged.push_back(m);
    return merged;
}

} // namespace

struct CloudKitSyncEngine::Outgoing {
    using Value = std::variant<Track, TextTrack, std::vector<Marker>>;
    Value value;
    std::int64_t sortOrder = 0;
    CloudRecord record;
    std::optional<Value> local; // this device's version, once `value` became a merge
};

CloudKitSyncEngine::CloudKitSyncEngine(CloudContainer& container, SyncIdentity& identity, UserDefaults& defaults,
                                       SyncBaseStore* baseStore)
    : container_(container), identity_(identity), defaults_(defaults), baseStore_(baseStore) {
    const QJsonObject owners =
        QJsonDocument::fromJson(defaults_.string(QString::fromLatin1(sharedProjectOwnersKey)).value_or(QString()).toUtf8()).object();
    for (auto it = owners.begin(); it != owners.end(); ++it)
        if (auto id = parseUuid(it.key()); id && !it.value().toString().isEmpty()) sharedOwners_[*id] = it.value().toString();
}

std::optional<Track> CloudKitSyncEngine::trackBase(const Uuid& projectID, const Uuid& trackID) {
    const SyncedProjectState& state = stateOf(projectID);
    if (auto it = state.tracks.find(trackID); it != state.tracks.end()) return it->second;
    return baseStore_ ? baseStore_->loadTrackBase(projectID, trackID) : std::nullopt;
}

std::optional<TextTrack> CloudKitSyncEngine::textTrackBase(const Uuid& projectID, const Uuid& trackID) {
    const SyncedProjectState& state = stateOf(projectID);
    if (auto it = state.textTracks.find(trackID); it != state.textTracks.end()) return it->second;
    return baseStore_ ? baseStore_->loadTextTrackBase(projectID, trackID) : std::nullopt;
}

std::optional<std::vector<Marker>> CloudKitSyncEngine::markersBase(const Uuid& projectID) {
    const SyncedProjectState& state = stateOf(projectID);
    if (state.markers) return state.markers;
    return baseStore_ ? baseStore_->loadMarkersBase(projectID) : std::nullopt;
}

SyncedProjectState& CloudKitSyncEngine::stateOf(const Uuid& projectID) {
    const std::lock_guard lock(stateMutex_);
    return synced_[projectID]; // a map's element stays where it is while others come and go
}

void CloudKitSyncEngine::restoreSynced(const Uuid& projectID) {
    SyncedProjectState& state = stateOf(projectID);
    if (!baseStore_ || std::exchange(state.restored, true)) return;
    const QString markersName = uuidString(projectID) + QStringLiteral("_markers");
    // A record is taken with its base only, which is what the tag stands for; what this session
    // synced already is newer and stays.
    const QString projectName = projectRecordIDFor(projectID).recordName;
    for (const auto& [name, record] : baseStore_->loadSyncedRecords(projectID)) {
        if (state.changeTags.count(name)) continue;
        if (name == projectName) {
            restoreProjectFields(projectID, record.changeTag, record.merged);
            continue;
        }
        bool known = false;
        if (name == markersName) {
            if (state.markers) continue;
            if (auto markers = baseStore_->loadMarkersBase(projectID)) {
                state.markers = std::move(*markers);
                known = true;
            }
        } else if (auto id = parseUuid(name)) {
            if (state.tracks.count(*id) || state.textTracks.count(*id)) continue;
            if (auto track = baseStore_->loadTrackBase(projectID, *id)) {
                state.tracks[*id] = std::move(*track);
                known = true;
            } else if (auto text = baseStore_->loadTextTrackBase(projectID, *id)) {
                state.textTracks[*id] = std::move(*text);
                known = true;
            }
            if (known) state.sortOrders[*id] = record.sortOrder;
        }
        if (!known) continue;
        state.changeTags[name] = record.changeTag;
        if (record.merged) state.mergedRecords.insert(name);
    }
}

void CloudKitSyncEngine::persistSynced(const Uuid& projectID) {
    if (!baseStore_) return;
    const SyncedProjectState& state = stateOf(projectID);
    std::map<QString, SyncBaseStore::SyncedRecord> records;
    for (const auto& [name, tag] : state.changeTags) {
        SyncBaseStore::SyncedRecord& record = records[name];
        record.changeTag = tag;
        record.merged = state.mergedRecords.count(name) != 0;
        if (auto id = parseUuid(name))
            if (auto order = state.sortOrders.find(*id); order != state.sortOrders.end()) record.sortOrder = order->second;
    }
    baseStore_->saveSyncedRecords(projectID, std::move(records));
}

void CloudKitSyncEngine::forgetProject(const Uuid& projectID) {
    const std::lock_guard lock(stateMutex_);
    synced_.erase(projectID);
}

void CloudKitSyncEngine::setProjectOwner(const Uuid& projectID, const QString& ownerName) {
    const std::lock_guard lock(ownersMutex_);
    const auto before = sharedOwners_;
    if (ownerName.isEmpty() || ownerName == container_.userName()) sharedOwners_.erase(projectID);
    else sharedOwners_[projectID] = ownerName;
    if (sharedOwners_ == before) return;
    QJsonObject owners;
    for (const auto& [id, owner] : sharedOwners_) owners[uuidString(id)] = owner;
    defaults_.set(QString::fromLatin1(sharedProjectOwnersKey), QString::fromUtf8(QJsonDocument(owners).toJson(QJsonDocument::Compact)));
}

std::optional<QString> CloudKitSyncEngine::sharedProjectOwner(const Uuid& projectID) const {
    const std::lock_guard lock(ownersMutex_);
    auto it = sharedOwners_.find(projectID);
    return it == sharedOwners_.end() ? std::nullopt : std::optional<QString>(it->second);
}

CloudDatabase& CloudKitSyncEngine::databaseFor(const Uuid& projectID) {
    return sharedProjectOwner(projectID) ? sharedDatabase() : privateDatabase();
}

RecordZoneID CloudKitSyncEngine::zoneFor(const Uuid& projectID) const {
    RecordZoneID zone = CloudKitSchema::projectZoneID(projectID);
    if (auto owner = sharedProjectOwner(projectID)) zone.ownerName = *owner;
    return zone;
}

RecordID CloudKitSyncEngine::projectRecordIDFor(const Uuid& projectID) const {
    return RecordID{uuidString(projectID), zoneFor(projectID)};
}

CloudResult<void> CloudKitSyncEngine::ensureZone(const Uuid& projectID) {
    SyncedProjectState& state = stateOf(projectID);
    if (state.zoneReady) return {};
    // A shared project's zone is its owner's, made when it was shared.
    if (sharedProjectOwner(projectID)) return {};
    // A project this device synced before has its zone, unless another device switched its sync
    // off meanwhile: that zone is not made again here (the saves then meet its absence).
    const bool syncedBefore = !state.changeTags.empty() || (baseStore_ && !baseStore_->loadSyncedRecords(projectID).empty());
    if (state.switchedOn || !syncedBefore) {
        if (auto saved = privateDatabase().saveZone(CloudKitSchema::projectZoneID(projectID)); !saved) return saved;
    }
    state.zoneReady = true;
    return {};
}

void CloudKitSyncEngine::startSyncing(const Uuid& projectID) {
    forgetProject(projectID);
    if (baseStore_) baseStore_->deleteBase(projectID);
    stateOf(projectID).switchedOn = true;
}

bool CloudKitSyncEngine::isZoneGone(const CloudError& error) {
    if (error.code == CloudErrorCode::zoneNotFound) return true;
    if (error.code != CloudErrorCode::partialFailure || error.partialErrors.empty()) return false;
    return std::all_of(error.partialErrors.begin(), error.partialErrors.end(),
                       [](const auto& item) { return item.second.code == CloudErrorCode::zoneNotFound; });
}

// The records of the tracks, text tracks and markers that changed since they were last synced,
// each with its value as it goes up (its vector clock moved on for this device).
std::vector<CloudKitSyncEngine::Outgoing> CloudKitSyncEngine::changedRecords(const Project& project) {
    SyncedProjectState& state = stateOf(project.id);
    const QString device = identity_.deviceID();
    std::vector<Outgoing> outgoing;
    auto addTrack = [&](const Track& track, std::int64_t order) {
        auto base = state.tracks.find(track.id);
        if (base != state.tracks.end() && comparableTrack(base->second) == comparableTrack(track) &&
            state.sortOrders[track.id] == order)
            return;
        Track sent = track;
        if (base != state.tracks.end()) sent.vectorClock = mergeClocks(sent.vectorClock, base->second.vectorClock);
        incrementClock(sent.vectorClock, device);
        outgoing.push_back({sent, order, {}});
    };
    auto addTextTrack = [&](const TextTrack& track, std::int64_t order) {
        auto base = state.textTracks.find(track.id);
        if (base != state.textTracks.end() && comparable(base->second) == comparable(track) && state.sortOrders[track.id] == order)
            return;
        TextTrack sent = track;
        if (base != state.textTracks.end()) sent.vectorClock = mergeClocks(sent.vectorClock, base->second.vectorClock);
        incrementClock(sent.vectorClock, device);
        outgoing.push_back({sent, order, {}});
    };
    const Timeline& timeline = project.timeline;
    for (std::size_t i = 0; i < timeline.videoTracks.size(); ++i) addTrack(timeline.videoTracks[i], std::int64_t(i));
    for (std::size_t i = 0; i < timeline.audioTracks.size(); ++i) addTrack(timeline.audioTracks[i], 1000 + std::int64_t(i));
    for (std::size_t i = 0; i < timeline.textTracks.size(); ++i) addTextTrack(timeline.textTracks[i], 2000 + std::int64_t(i));
    if (state.markers != timeline.markers) outgoing.push_back({timeline.markers, 0, {}});
    return outgoing;
}

// Builds the record of an outgoing value, replacing the one built before (whose payload files go);
// false when it cannot be built.
bool CloudKitSyncEngine::buildRecord(const Uuid& projectID, Outgoing& o, QString* failure) {
    const RecordID project = projectRecordIDFor(projectID);
    const QString device = identity_.deviceID();
    std::optional<CloudRecord> record;
    if (const auto* t = std::get_if<Track>(&o.value))
        record = CloudKitSchema::trackRecord(*t, o.sortOrder, project, device, std::nullopt, failure);
    else if (const auto* x = std::get_if<TextTrack>(&o.value))
        record = CloudKitSchema::textTrackRecord(*x, o.sortOrder, project, device, std::nullopt, failure);
    else record = CloudKitSchema::markersRecord(std::get<std::vector<Marker>>(o.value), project, std::nullopt, failure);
    if (!record) return false;
    if (!o.record.recordID.recordName.isEmpty()) CloudKitSchema::removePayloadFiles(o.record);
    record->recordChangeTag = o.record.recordChangeTag ? o.record.recordChangeTag : sentTag(projectID, record->recordID.recordName);
    o.record = std::move(*record);
    return true;
}

// Writes down what is about to be sent: a merge goes with the version of this device it grew
// from, which is the merge base once the save is noted.
void CloudKitSyncEngine::noteSendingTracks(const Uuid& projectID, const std::vector<Outgoing>& outgoing) {
    std::map<QString, SyncBaseStore::SendingRecord> records;
    for (const Outgoing& o : outgoing) {
        QByteArray base;
        if (o.local) {
            auto encoded = std::visit([](const auto& v) { return encodeJson(v); }, *o.local);
            if (encoded) base = encoded.value();
        }
        records[o.record.recordID.recordName] = sendingRecord(o.record, o.local.has_value(), std::move(base));
    }
    noteSending(projectID, std::move(records));
}

CloudResult<int> CloudKitSyncEngine::uploadTracks(const Project& project) {
    if (auto zone = ensureZone(project.id); !zone) return Failure{zone.error()};
    restoreSynced(project.id);
    SyncedProjectState& state = stateOf(project.id);
    // Found again by this upload when they still stand.
    state.conflicts.clear();
    std::vector<Outgoing> outgoing = changedRecords(project);
    if (auto held = holdBackDeletedTracks(project.id, outgoing); !held) return Failure{held.error()};

    // Tracks synced before and removed here since: their records go, or they would come back.
    std::set<Uuid> present;
    for (const auto* list : {&project.timeline.videoTracks, &project.timeline.audioTracks})
        for (const Track& track : *list) present.insert(track.id);
    for (const TextTrack& track : project.timeline.textTracks) present.insert(track.id);
    std::vector<RecordID> removed;
    const RecordZoneID zone = zoneFor(project.id);
    for (const auto& [id, track] : state.tracks)
        if (!present.count(id)) removed.push_back(RecordID{uuidString(id), zone});
    for (const auto& [id, track] : state.textTracks)
        if (!present.count(id)) removed.push_back(RecordID{uuidString(id), zone});

    // A record that cannot be built is left out, and kept in words for the caller; the others
    // are still sent. (Its merge base stays, so the next upload builds it again.)
    state.unbuilt.clear();
    std::erase_if(outgoing, [&](Outgoing& o) {
        QString failure;
        if (buildRecord(project.id, o, &failure)) return false;
        QString what;
        if (const auto* t = std::get_if<Track>(&o.value)) what = QStringLiteral("the track '%1'").arg(t->name);
        else if (const auto* x = std::get_if<TextTrack>(&o.value)) what = QStringLiteral("the text track '%1'").arg(x->name);
        else what = QStringLiteral("the markers");
        const QString name = std::visit([](const auto& v) -> QString {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::vector<Marker>>) return QString();
            else return uuidString(v.id);
        }, o.value);
        state.unbuilt[name.isEmpty() ? QStringLiteral("markers") : name] =
            failure.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, failure);
        return true;
    });
    if (outgoing.empty() && removed.empty()) return 0;

    for (int attempt = 0;; ++attempt) {
        std::vector<CloudRecord> records;
        for (const Outgoing& o : outgoing) records.push_back(o.record);
        noteSendingTracks(project.id, outgoing);
        auto saved = databaseFor(project.id).modifyRecords(records, removed, SavePolicy::ifServerRecordUnchanged);
        if (saved) {
            noteUploaded(project.id, outgoing, saved.value(), removed);
            for (const Outgoing& o : outgoing) CloudKitSchema::removePayloadFiles(o.record);
            engineLog().info("Uploaded %ld track records", long(outgoing.size()));
            return int(outgoing.size());
        }
        const CloudError error = saved.error();
        if (!settleFailedSaves(project.id, outgoing, error, attempt)) {
            for (const Outgoing& o : outgoing) CloudKitSchema::removePayloadFiles(o.record);
            engineLog().error("Failed to upload tracks: %s", error.localizedDescription);
            return Failure{error};
        }
        if (outgoing.empty() && removed.empty()) return 0;
    }
}

void CloudKitSyncEngine::noteUploaded(const Uuid& projectID, const std::vector<Outgoing>& outgoing,
                                      const std::vector<CloudRecord>& saved, const std::vector<RecordID>& removed) {
    SyncedProjectState& state = stateOf(projectID);
    std::vector<Track> sentTracks;
    std::vector<TextTrack> sentTextTracks;
    std::optional<std::vector<Marker>> sentMarkers;
    std::vector<QString> names;
    for (std::size_t i = 0; i < outgoing.size(); ++i) {
        const QString& name = outgoing[i].record.recordID.recordName;
        const QString tag = *saved[i].recordChangeTag;
        names.push_back(name);
        state.changeTags[name] = tag;
        // A merged record's base stays this device's version, so that applying the merge later
        // takes it as it is. It carries the version saved, so that a save after a relaunch still
        // names the version it grew from.
        Outgoing::Value synced = outgoing[i].local ? *outgoing[i].local : outgoing[i].value;
        if (outgoing[i].local) state.mergedRecords.insert(name);
        if (auto* t = std::get_if<Track>(&synced)) {
            t->cloudRecordChangeTag = tag;
            state.keptAfterDeletion.erase(t->id);
            state.tracks[t->id] = *t;
            state.sortOrders[t->id] = outgoing[i].sortOrder;
            sentTracks.push_back(*t);
        } else if (auto* x = std::get_if<TextTrack>(&synced)) {
            x->cloudRecordChangeTag = tag;
            state.keptAfterDeletion.erase(x->id);
            state.textTracks[x->id] = *x;
            state.sortOrders[x->id] = outgoing[i].sortOrder;
            sentTextTracks.push_back(*x);
        } else {
            state.markers = std::get<std::vector<Marker>>(synced);
            sentMarkers = state.markers;
        }
    }
    // Only what was sent gets a new merge base on the disk; the rest keeps its own.
    if (baseStore_) baseStore_->saveBases(projectID, std::move(sentTracks), std::move(sentTextTracks), std::move(sentMarkers));
    for (const RecordID& id : removed) {
        noteDeleted(projectID, id);
        if (auto trackID = parseUuid(id.recordName); trackID && baseStore_) baseStore_->removeTrackBase(projectID, *trackID);
    }
    persistSynced(projectID);
    noteSent(projectID, names);
}

// The records of a save that failed only because the server holds other versions of them: each is
// merged with the server's version (or taken out of the upload, as a conflict or a track deleted
// elsewhere) for another attempt. False when the save cannot be tried again.
bool CloudKitSyncEngine::settleFailedSaves(const Uuid& projectID, std::vector<Outgoing>& outgoing, const CloudError& error,
                                           int attempt) {
    if (error.code != CloudErrorCode::partialFailure || attempt + 1 >= maximumSaveAttempts) return false;
    SyncedProjectState& state = stateOf(projectID);
    std::set<RecordID> unsettled;
    for (const auto& [id, itemError] : error.partialErrors) {
        auto it = std::find_if(outgoing.begin(), outgoing.end(), [&](const Outgoing& o) { return o.record.recordID == id; });
        if (it == outgoing.end() || itemError.code != CloudErrorCode::serverRecordChanged) return false;
        forgetRefusedSend(projectID, id.recordName);
        if (isDeletion(itemError)) {
            // Another device deleted it since this device synced it: a track goes from this
            // upload (and is a conflict when changed here), the markers are made anew.
            if (noteDeletedWhileSending(projectID, *it)) unsettled.insert(id);
            continue;
        }
        if (!itemError.serverRecord) continue; // changed under a concurrent writer: simply try again
        // The server's version may be this device's own, sent before a crash kept the outcome
        // from it: sent again on that version, or merged with it as the base.
        if (adoptOwnSave(projectID, *itemError.serverRecord) == OwnSave::own && !it->local) {
            if (!sendAgainOnOwnVersion(projectID, *it, *itemError.serverRecord)) return false;
            continue;
        }
        if (auto merged = resolve(projectID, *it, *itemError.serverRecord); !merged) {
            // A conflict the merge cannot settle holds up this record only: it is kept for the
            // caller, neither side overwritten, and the other records go on.
            state.conflicts[id.recordName] = merged.error();
            unsettled.insert(id);
        } else if (!buildRecord(projectID, *it)) {
            return false;
        }
    }
    for (auto it = outgoing.begin(); it != outgoing.end();) {
        if (!unsettled.count(it->record.recordID)) {
            ++it;
            continue;
        }
        auto conflict = state.conflicts.find(it->record.recordID.recordName);
        if (conflict == state.conflicts.end()) {
            CloudKitSchema::removePayloadFiles(it->record); // deleted elsewhere, unchanged here
        } else {
            // Its payload files stay: the conflict's copy of this device's record names them.
            engineLog().error("Conflict in record %s: %s", it->record.recordID.recordName, conflict->second.localizedDescription);
        }
        it = outgoing.erase(it);
    }
    return true;
}

// The server holds this device's own version of the record: what is here now goes up on it, its
// vector clock past that version's; nothing goes when it is that version.
bool CloudKitSyncEngine::sendAgainOnOwnVersion(const Uuid& projectID, Outgoing& o, const CloudRecord& server) {
    const QString device = identity_.deviceID();
    if (auto* t = std::get_if<Track>(&o.value)) {
        if (auto base = trackBase(projectID, t->id)) t->vectorClock = mergeClocks(t->vectorClock, base->vectorClock);
        incrementClock(t->vectorClock, device);
    } else if (auto* x = std::get_if<TextTrack>(&o.value)) {
        if (auto base = textTrackBase(projectID, x->id)) x->vectorClock = mergeClocks(x->vectorClock, base->vectorClock);
        incrementClock(x->vectorClock, device);
    }
    o.record.recordChangeTag = server.recordChangeTag;
    return buildRecord(projectID, o);
}

std::optional<QString> CloudKitSyncEngine::knownTag(const Uuid& projectID, const QString& recordName) {
    const SyncedProjectState& state = stateOf(projectID);
    if (auto it = state.changeTags.find(recordName); it != state.changeTags.end()) return it->second;
    // After a relaunch: the version the merge base was synced at.
    const auto id = parseUuid(recordName);
    if (!id) return std::nullopt;
    if (auto base = trackBase(projectID, *id)) return base->cloudRecordChangeTag;
    if (auto base = textTrackBase(projectID, *id)) return base->cloudRecordChangeTag;
    return std::nullopt;
}

std::optional<QString> CloudKitSyncEngine::sentTag(const Uuid& projectID, const QString& recordName) {
    // Saved as a merge this device has yet to fetch back: the server holds more than the version
    // here, and naming the merge's tag would write over the other device's part of it. A tag the
    // server never gives makes the save meet the merge, which the edits here are then merged with
    // against the version it grew from (or meet its deletion, as a save naming the merge would).
    if (stateOf(projectID).mergedRecords.count(recordName)) return QString();
    return knownTag(projectID, recordName);
}

bool CloudKitSyncEngine::noteDeletedWhileSending(const Uuid& projectID, Outgoing& o) {
    SyncedProjectState& state = stateOf(projectID);
    const QString name = o.record.recordID.recordName;
    state.changeTags.erase(name);
    if (std::holds_alternative<std::vector<Marker>>(o.value)) {
        o.record.recordChangeTag.reset();
        return false;
    }
    const bool isTrack = std::holds_alternative<Track>(o.value);
    const Uuid id = isTrack ? std::get<Track>(o.value).id : std::get<TextTrack>(o.value).id;
    const QString trackName = isTrack ? std::get<Track>(o.value).name : std::get<TextTrack>(o.value).name;
    const Outgoing::Value& mine = o.local ? *o.local : o.value;
    bool changed = true;
    if (const auto* t = std::get_if<Track>(&mine)) {
        if (auto base = trackBase(projectID, id)) changed = comparableTrack(*base) != comparableTrack(*t);
    } else if (auto base = textTrackBase(projectID, id)) {
        changed = comparable(*base) != comparable(std::get<TextTrack>(mine));
    }
    if (state.deletedOnServer.insert(id).second) engineLog().info("The track %s was deleted on another device", name);
    if (changed) state.conflicts[name] = deletionConflict(name, trackName, o.record.recordID.zoneID);
    return true;
}

CloudError CloudKitSyncEngine::deletionConflict(const QString& recordName, const QString& trackName, const RecordZoneID& zone) {
    CloudError error(CloudErrorCode::serverRecordChanged,
                     QStringLiteral("The track '%1' was deleted on another device and changed here").arg(trackName));
    CloudRecord mine(CloudKitSchema::trackRecordType, RecordID{recordName, zone});
    mine.set(CloudKitSchema::TrackField::name, trackName);
    error.clientRecord = std::make_shared<const CloudRecord>(std::move(mine));
    return error;
}

CloudResult<void> CloudKitSyncEngine::resolve(const Uuid& projectID, Outgoing& o, const CloudRecord& server) {
    const QString device = identity_.deviceID();
    if (!o.local) o.local = o.value;
    auto conflict = [&](const QString& description) {
        CloudError error(CloudErrorCode::serverRecordChanged, description);
        error.serverRecord = std::make_shared<const CloudRecord>(server);
        error.clientRecord = std::make_shared<const CloudRecord>(o.record);
        return Failure{error};
    };
    if (auto* local = std::get_if<Track>(&o.value)) {
        auto remote = CloudKitSchema::trackFromRecord(server);
        if (!remote) return conflict(QStringLiteral("The server's version of track '%1' cannot be read").arg(local->name));
        auto base = trackBase(projectID, local->id);
        // The same content on both sides needs no merge, base or not.
        MergeResult result = comparableTrack(*local) == comparableTrack(*remote)
                                 ? MergeResult::kept(*local)
                                 : TrackMergeEngine::mergeTrack(base, *local, *remote);
        if (result.isConflict()) return conflict(result.description);
        Track merged = result.track;
        merged.vectorClock = mergeClocks(local->vectorClock, remote->vectorClock);
        incrementClock(merged.vectorClock, device);
        o.value = merged;
    } else if (auto* text = std::get_if<TextTrack>(&o.value)) {
        auto remote = CloudKitSchema::textTrackFromRecord(server);
        if (!remote) return conflict(QStringLiteral("The server's version of text track '%1' cannot be read").arg(text->name));
        auto base = textTrackBase(projectID, text->id);
        TextTrackMergeResult result = comparable(*text) == comparable(*remote)
                                          ? TextTrackMergeResult::kept(*text)
                                          : TrackMergeEngine::mergeTextTrack(base, *text, *remote);
        if (result.isConflict()) return conflict(result.description);
        TextTrack merged = result.track;
        merged.vectorClock = mergeClocks(text->vectorClock, remote->vectorClock);
        incrementClock(merged.vectorClock, device);
        o.value = merged;
    } else {
        auto remote = CloudKitSchema::markersFromRecord(server).value_or(std::vector<Marker>{});
        o.value = mergeMarkers(markersBase(projectID), std::get<std::vector<Marker>>(o.value), remote);
    }
    o.record.recordChangeTag = server.recordChangeTag;
    return {};
}

std::optional<std::pair<CloudRecord, CloudRecord>> CloudKitSyncEngine::conflictRecords(const CloudError& error) {
    if (error.code != CloudErrorCode::serverRecordChanged || !error.clientRecord || !error.serverRecord) return std::nullopt;
    return std::make_pair(*error.clientRecord, *error.serverRecord);
}

std::optional<CloudRecord> CloudKitSyncEngine::mergeRemoteTrack(const CloudRecord& local, const CloudRecord& server,
                                                                const Uuid& projectID) {
    auto localTrack = CloudKitSchema::trackFromRecord(local);
    if (!localTrack) return std::nullopt;
    auto remoteTrack = CloudKitSchema::trackFromRecord(server);
    if (!remoteTrack) return std::nullopt;
    MergeResult result = TrackMergeEngine::mergeTrack(trackBase(projectID, localTrack->id), *localTrack, *remoteTrack);
    if (result.isConflict()) return std::nullopt;
    Track merged = result.track;
    merged.vectorClock = mergeClocks(localTrack->vectorClock, remoteTrack->vectorClock);
    incrementClock(merged.vectorClock, identity_.deviceID());
    // The server's place in the track order stays: a merge moves no track.
    const std::int64_t sortOrder = server.integer(CloudKitSchema::TrackField::sortOrder).value_or(0);
    auto record = CloudKitSchema::trackRecord(merged, sortOrder, CloudKitSchema::projectRecordID(projectID), identity_.deviceID());
    if (!record) return std::nullopt;
    record->recordID = server.recordID;
    record->recordChangeTag = server.recordChangeTag;
    return record;
}

CloudResult<void> CloudKitSyncEngine::retrySave(const CloudRecord& record) {
    CloudDatabase& database = record.recordID.zoneID.ownerName.isEmpty() ? privateDatabase() : sharedDatabase();
    auto saved = database.modifyRecords({record}, {}, SavePolicy::changedKeys);
    if (!saved) return Failure{saved.error()};
    return {};
}

CloudResult<QString> CloudKitSyncEngine::saveDecided(const Uuid& projectID, const TrackVersion& value, std::int64_t sortOrder,
                                                     const std::optional<QString>& decidedAgainst,
                                                     const std::optional<TrackVersion>& local) {
    restoreSynced(projectID);
    auto asValue = [](const TrackVersion& v) { return std::visit([](const auto& t) { return Outgoing::Value(t); }, v); };
    Outgoing o{asValue(value), sortOrder, {}, local ? std::optional<Outgoing::Value>(asValue(*local)) : std::nullopt};
    if (!buildRecord(projectID, o)) {
        return Failure{CloudError{CloudErrorCode::invalidArguments,
                                  QStringLiteral("The record of the track could not be made")}};
    }
    o.record.recordChangeTag = decidedAgainst;
    const QString name = o.record.recordID.recordName;
    noteSendingTracks(projectID, {o});
    auto saved = databaseFor(projectID).modifyRecords({o.record}, {}, SavePolicy::ifServerRecordUnchanged);
    if (!saved) {
        CloudKitSchema::removePayloadFiles(o.record);
        CloudError error = saved.error();
        if (error.code == CloudErrorCode::partialFailure && error.partialErrors.size() == 1) error = error.partialErrors.begin()->second;
        // Refused: the server holds another version. Any other failure may have reached the
        // server all the same, and stays written down.
        if (error.code == CloudErrorCode::serverRecordChanged) forgetRefusedSend(projectID, name);
        return Failure{error};
    }
    // This device's version (or the merge the next fetch brings back) is what the server holds now.
    stateOf(projectID).mergedRecords.erase(name);
    noteUploaded(projectID, {o}, saved.value(), {});
    CloudKitSchema::removePayloadFiles(o.record);
    return *saved->front().recordChangeTag;
}

CloudResult<void> CloudKitSyncEngine::deleteProject(const Uuid& projectID) {
    auto deleted = privateDatabase().deleteZone(CloudKitSchema::projectZoneID(projectID));
    if (!deleted && deleted.error().code != CloudErrorCode::zoneNotFound) return deleted;
    forgetProject(projectID);
    engineLog().info("Deleted project from cloud: %s", uuidString(projectID));
    return {};
}

void CloudKitSyncEngine::noteApplied(const Uuid& projectID, const Track& track, const QString& changeTag,
                                     std::int64_t sortOrder) {
    SyncedProjectState& state = stateOf(projectID);
    state.tracks[track.id] = track;
    state.sortOrders[track.id] = sortOrder;
    // Made again on another device (a deletion undone there): its uploads go again.
    state.acceptedDeletions.erase(track.id);
    state.changeTags[uuidString(track.id)] = changeTag;
    // Kept on the disk too: after a restart it is still known that this device had this version.
    if (baseStore_) baseStore_->saveBases(projectID, {track}, {}, std::nullopt);
    persistSynced(projectID);
}

void CloudKitSyncEngine::noteApplied(const Uuid& projectID, const TextTrack& track, const QString& changeTag,
                                     std::int64_t sortOrder) {
    SyncedProjectState& state = stateOf(projectID);
    state.textTracks[track.id] = track;
    state.sortOrders[track.id] = sortOrder;
    // Made again on another device (a deletion undone there): its uploads go again.
    state.acceptedDeletions.erase(track.id);
    state.changeTags[uuidString(track.id)] = changeTag;
    if (baseStore_) baseStore_->saveBases(projectID, {}, {track}, std::nullopt);
    persistSynced(projectID);
}

void CloudKitSyncEngine::noteAppliedMarkers(const Uuid& projectID, const std::vector<Marker>& markers, const QString& changeTag) {
    SyncedProjectState& state = stateOf(projectID);
    const bool changed = state.markers != markers;
    state.markers = markers;
    state.changeTags[uuidString(projectID) + QStringLiteral("_markers")] = changeTag;
    if (baseStore_ && changed) baseStore_->saveBases(projectID, {}, {}, markers);
    persistSynced(projectID);
}

void CloudKitSyncEngine::noteDeleted(const Uuid& projectID, const RecordID& recordID) {
    SyncedProjectState& state = stateOf(projectID);
    state.changeTags.erase(recordID.recordName);
    if (auto id = parseUuid(recordID.recordName)) {
        state.tracks.erase(*id);
        state.textTracks.erase(*id);
        state.sortOrders.erase(*id);
    }
    persistSynced(projectID);
}

void CloudKitSyncEngine::forgetDeletedTrack(const Uuid& projectID, const Uuid& trackID) {
    noteDeleted(projectID, RecordID{uuidString(trackID), zoneFor(projectID)});
    SyncedProjectState& state = stateOf(projectID);
    state.deletedOnServer.erase(trackID);
    state.acceptedDeletions.insert(trackID);
    state.conflicts.erase(uuidString(trackID));
    if (baseStore_) baseStore_->removeTrackBase(projectID, trackID);
}

// Without a merge base the track is new to the server as far as uploads go: it is saved again.
void CloudKitSyncEngine::keepDeletedTrack(const Uuid& projectID, const Uuid& trackID) {
    forgetDeletedTrack(projectID, trackID);
    stateOf(projectID).acceptedDeletions.erase(trackID);
    stateOf(projectID).keptAfterDeletion.insert(trackID);
}

void CloudKitSyncEngine::noteTrackBack(const Uuid& projectID, const Uuid& trackID) {
    SyncedProjectState& state = stateOf(projectID);
    state.deletedOnServer.erase(trackID);
    state.acceptedDeletions.erase(trackID);
    state.keptAfterDeletion.erase(trackID);
    state.conflicts.erase(uuidString(trackID));
}

CloudResult<void> CloudKitSyncEngine::noteMissingOnServer(const Uuid& projectID, const std::map<Uuid, bool>& synced) {
    SyncedProjectState& state = stateOf(projectID);
    if (std::all_of(synced.begin(), synced.end(), [&](const auto& entry) { return state.deletedOnServer.count(entry.first) != 0; }))
        return {};
    auto found = fetchTrackRecords(projectID);
    if (!found) return Failure{found.error()};
    std::set<QString> held;
    for (const CloudRecord& r : found.value()) held.insert(r.recordID.recordName);
    for (const auto& [id, changed] : synced)
        if (!held.count(uuidString(id)) && !state.keptAfterDeletion.count(id) && state.deletedOnServer.insert(id).second)
            engineLog().info("The track %s was deleted on another device", uuidString(id));
    return {};
}

CloudResult<void> CloudKitSyncEngine::findTracksDeletedOnServer(const Project& project) {
    std::map<Uuid, bool> synced;
    const Timeline& t = project.timeline;
    for (const auto* list : {&t.videoTracks, &t.audioTracks})
        for (const Track& track : *list)
            if (auto base = trackBase(project.id, track.id)) synced[track.id] = comparableTrack(*base) != comparableTrack(track);
    for (const TextTrack& track : t.textTracks)
        if (auto base = textTrackBase(project.id, track.id)) synced[track.id] = comparable(*base) != comparable(track);
    if (synced.empty()) return {};
    return noteMissingOnServer(project.id, synced);
}

CloudResult<void> CloudKitSyncEngine::holdBackDeletedTracks(const Uuid& projectID, std::vector<Outgoing>& outgoing) {
    auto idOf = [](const Outgoing& o) {
        return std::holds_alternative<Track>(o.value)       ? std::get<Track>(o.value).id
               : std::holds_alternative<TextTrack>(o.value) ? std::get<TextTrack>(o.value).id
                                                            : Uuid{};
    };
    const std::set<Uuid> accepted = stateOf(projectID).acceptedDeletions;
    std::erase_if(outgoing, [&](const Outgoing& o) { return accepted.count(idOf(o)) != 0; });
    std::map<Uuid, bool> synced;
    std::map<Uuid, QString> names;
    bool untagged = false;
    for (const Outgoing& o : outgoing) {
        std::optional<bool> changed;
        Uuid id;
        if (const auto* t = std::get_if<Track>(&o.value)) {
            id = t->id;
            names[t->id] = t->name;
            if (auto base = trackBase(projectID, t->id)) changed = comparableTrack(*base) != comparableTrack(*t);
        } else if (const auto* x = std::get_if<TextTrack>(&o.value)) {
            id = x->id;
            names[x->id] = x->name;
            if (auto base = textTrackBase(projectID, x->id)) changed = comparable(*base) != comparable(*x);
        }
        if (!changed) continue;
        synced[id] = *changed;
        // A save that names the version it grew from is refused by the store itself when the
        // record is gone; only one synced without a known version is looked up first.
        if (!knownTag(projectID, uuidString(id))) untagged = true;
    }
    if (synced.empty()) return {};
    if (untagged) {
        if (auto noted = noteMissingOnServer(projectID, synced); !noted) return noted;
    }
    SyncedProjectState& state = stateOf(projectID);
    const RecordZoneID zone = zoneFor(projectID);
    std::erase_if(outgoing, [&](const Outgoing& o) {
        const Uuid id = idOf(o);
        if (!state.deletedOnServer.count(id)) return false;
        // Changed here since another device deleted it: the user decides which stands. A track
        // unchanged here is left for the coordinator to take away.
        auto edited = synced.find(id);
        if (edited != synced.end() && edited->second) state.conflicts[uuidString(id)] = deletionConflict(uuidString(id), names[id], zone);
        return true;
    });
    return {};
}

} // namespace cutova
