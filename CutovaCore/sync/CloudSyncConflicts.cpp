// The sync coordinator's conflicts: a track saved here while another device changed it, in a way
// the three-way merge cannot settle. The upload leaves such a track out (the others go on), the
// coordinator tries the engine's own merge of the two records once more, and what is still
// unsettled is published for the user, who keeps one of the two versions. Until then neither is
// overwritten, and the track's merge base stays the version both grew from.
//
// Every save made here answers a version of the server: a merge the one its upload met, the user's
// choice the one the user was shown. Each is written down before it is sent, like every save, and
// taken only while the server still holds that version; when another device saved meanwhile, the
// choice is decided again against the newer version (merged with it, or put to the user again),
// and "Use Other Version" takes the version the server holds when the choice is carried out.
#include "sync/CloudSyncCoordinator.h"

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "state/AppState.h"
#include "sync/CloudKitSchema.h"
#include "model/TrackMergeEngine.h"
#include "model/VectorClock.h"

#include <algorithm>
#include <variant>

namespace cutova {

namespace {

const Logger& conflictLog() {
    static const Logger logger(QStringLiteral("SyncCoordinator"));
    return logger;
}

QString recordNameOf(const CloudError& error) {
    return error.clientRecord ? error.clientRecord->recordID.recordName : QString();
}

// A track or text track read from a record, with the record's place in the track order.
struct DecodedTrack {
    std::optional<Track> track;
    std::optional<TextTrack> textTrack;
    std::int64_t sortOrder = 0;
    explicit operator bool() const { return track || textTrack; }
};

DecodedTrack decode(const CloudRecord& record) {
    DecodedTrack d;
    d.sortOrder = record.integer(CloudKitSchema::TrackField::sortOrder).value_or(0);
    QString refusal;
    d.track = CloudKitSchema::trackFromRecord(record, &refusal);
    if (!d.track && refusal.isEmpty()) d.textTrack = CloudKitSchema::textTrackFromRecord(record, &refusal);
    return d;
}

template <class T> T withoutBookkeeping(T track) {
    track.vectorClock.clear();
    track.cloudRecordChangeTag.reset();
    track.lastModifiedBy.reset();
    return track;
}

// What became of a version the user kept.
struct KeptVersion {
    enum class Outcome {
        saved,    // the server took it
        merged,   // the server moved on meanwhile; it took the merge of the two
        askAgain, // the server moved on in a way that does not merge: `error` holds the newer version
        deleted,  // the other device deleted the track meanwhile
        failed,   // nothing was saved (`error`)
    };
    Outcome outcome = Outcome::failed;
    CloudError error;
};

// On the worker: saves the version the user kept (`mine`) over the server's version the user was
// shown (`against`), only while the server still holds that one. When the server moved on, the
// newer version is decided again: what the other device changed since the version the user saw
// is merged with the kept version and that is saved the same way, or, when the two changed the
// same thing, the conflict goes back to the user with the newer version.
KeptVersion keepVersion(CloudKitSyncEngine& engine, const QString& device, const Uuid& projectID, const DecodedTrack& mine,
                        CloudRecord against) {
    using TrackVersion = CloudKitSyncEngine::TrackVersion;
    const TrackVersion own = mine.track ? TrackVersion(*mine.track) : TrackVersion(*mine.textTrack);
    TrackVersion value = own;
    std::optional<TrackVersion> local; // set while `value` is a merge of this device's version
    CloudError last(CloudErrorCode::serverRecordChanged, QStringLiteral("The track kept changing on the server"));
    for (int attempt = 0; attempt < CloudKitSyncEngine::maximumSaveAttempts; ++attempt) {
        const DecodedTrack shown = decode(against);
        // Its clock counts the edits of both devices.
        std::visit(
            [&](auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Track>) {
                    if (shown.track) v.vectorClock = mergeClocks(v.vectorClock, shown.track->vectorClock);
                } else if (shown.textTrack) {
                    v.vectorClock = mergeClocks(v.vectorClock, shown.textTrack->vectorClock);
                }
                incrementClock(v.vectorClock, device);
            },
            value);
        const std::int64_t sortOrder = against.integer(CloudKitSchema::TrackField::sortOrder).value_or(mine.sortOrder);
        auto saved = engine.saveDecided(projectID, value, sortOrder, against.recordChangeTag, local);
        if (saved) return {local ? KeptVersion::Outcome::merged : KeptVersion::Outcome::saved, {}};
        const CloudError error = saved.error();
        if (CloudKitSyncEngine::isDeletion(error)) return {KeptVersion::Outcome::deleted, error};
        if (error.code != CloudErrorCode::serverRecordChanged) return {KeptVersion::Outcome::failed, error};
        last = error;
        if (!error.serverRecord) continue; // changed under a concurrent writer: try again
        const CloudRecord newer = *error.serverRecord;
        const DecodedTrack now = decode(newer);
        QString description;
        if (mine.track) {
            if (!now.track) {
                description = QStringLiteral("The other version of track '%1' cannot be read").arg(mine.track->name);
            } else if (withoutBookkeeping(*now.track) == withoutBookkeeping(*mine.track)) {
                value = *mine.track;
                local.reset();
            } else if (MergeResult result = TrackMergeEngine::mergeTrack(shown.track, *mine.track, *now.track); result.isConflict()) {
                description = result.description;
            } else {
                result.track.vectorClock = mergeClocks(mine.track->vectorClock, now.track->vectorClock);
                value = result.track;
                if (withoutBookkeeping(result.track) == withoutBookkeeping(*mine.track)) local.reset();
                else local = own;
            }
        } else {
            if (!now.textTrack) {
                description = QStringLiteral("The other version of text track '%1' cannot be read").arg(mine.textTrack->name);
            } else if (withoutBookkeeping(*now.textTrack) == withoutBookkeeping(*mine.textTrack)) {
                value = *mine.textTrack;
                local.reset();
            } else if (TextTrackMergeResult result = TrackMergeEngine::mergeTextTrack(shown.textTrack, *mine.textTrack, *now.textTrack);
                       result.isConflict()) {
                description = result.description;
            } else {
                result.track.vectorClock = mergeClocks(mine.textTrack->vectorClock, now.textTrack->vectorClock);
                value = result.track;
                if (withoutBookkeeping(result.track) == withoutBookkeeping(*mine.textTrack)) local.reset();
                else local = own;
            }
        }
        if (!description.isEmpty()) {
            // Both versions, as an upload's conflict holds them: this device's against the newer one.
            const RecordID project = engine.projectRecordIDFor(projectID);
            const std::int64_t order = newer.integer(CloudKitSchema::TrackField::sortOrder).value_or(mine.sortOrder);
            auto record = mine.track ? CloudKitSchema::trackRecord(*mine.track, order, project, device, newer.recordID)
                                     : CloudKitSchema::textTrackRecord(*mine.textTrack, order, project, device, newer.recordID);
            if (!record) return {KeptVersion::Outcome::failed, error};
            record->recordChangeTag = newer.recordChangeTag;
            CloudError conflict(CloudErrorCode::serverRecordChanged, description);
            conflict.clientRecord = std::make_shared<const CloudRecord>(std::move(*record));
            conflict.serverRecord = std::make_shared<const CloudRecord>(newer);
            return {KeptVersion::Outcome::askAgain, conflict};
        }
        against = newer;
    }
    return {KeptVersion::Outcome::failed, last};
}

} // namespace

CloudResult<std::vector<CloudError>> CloudSyncCoordinator::settleConflicts(const Uuid& projectID) {
    const std::map<QString, CloudError> found = engine_.syncedState(projectID).conflicts;
    std::vector<CloudError> unsettled;
    std::optional<CloudError> retry;
    for (const auto& [name, error] : found) {
        auto pair = CloudKitSyncEngine::conflictRecords(error);
        if (pair) {
            std::optional<Track> merged, local;
            if (auto record = engine_.mergeRemoteTrack(pair->first, pair->second, projectID)) {
                merged = CloudKitSchema::trackFromRecord(*record);
                CloudKitSchema::removePayloadFiles(*record);
                local = CloudKitSchema::trackFromRecord(pair->first);
            }
            if (merged && local) {
                // Decided against the server's version the upload met: taken only if the server
                // still holds it, and this device's version stays the base until the merge is back.
                const std::int64_t sortOrder = pair->second.integer(CloudKitSchema::TrackField::sortOrder).value_or(0);
                auto saved = engine_.saveDecided(projectID, *merged, sortOrder, pair->second.recordChangeTag, *local);
                if (saved) {
                    CloudKitSchema::removePayloadFiles(pair->first);
                    continue; // the next fetch brings the merge back here
                }
                conflictLog().error("Failed to save the merge of %s: %s", name, saved.error().localizedDescription);
                // A merge the network or a busy server kept from the store is no conflict for the
                // user, nor is one that another device's save overtook: the upload is tried again,
                // and meets the versions the server holds then.
                if (saved.error().isWorthRetrying() || saved.error().code == CloudErrorCode::serverRecordChanged) {
                    CloudKitSchema::removePayloadFiles(pair->first);
                    retry = saved.error();
                    continue;
                }
            }
        }
        unsettled.push_back(error);
    }
    if (retry) return Failure{*retry};
    return unsettled;
}

bool CloudSyncCoordinator::noteConflicts(const Uuid& projectID, const std::vector<CloudError>& unsettled) {
    // The project's conflicts are those of its latest upload: the others were settled meanwhile.
    std::map<std::pair<Uuid, QString>, CloudError> kept;
    for (auto& [key, error] : conflictErrors_) {
        const bool current = key.first != projectID || std::any_of(unsettled.begin(), unsettled.end(), [&](const CloudError& e) {
                                 return recordNameOf(e) == key.second;
                             });
        if (current) kept[key] = error;
        else if (error.clientRecord) CloudKitSchema::removePayloadFiles(*error.clientRecord);
    }
    std::vector<CloudError> announced;
    for (const CloudError& error : unsettled) {
        const QString name = recordNameOf(error);
        auto known = kept.find({projectID, name});
        // Announced once for each version of the server's record it meets (a deletion is one).
        auto tagOf = [](const CloudError& e) { return e.serverRecord ? e.serverRecord->recordChangeTag : std::nullopt; };
        const bool isNew = known == kept.end() || bool(known->second.serverRecord) != bool(error.serverRecord) ||
                           tagOf(known->second) != tagOf(error);
        if (known != kept.end() && known->second.clientRecord && known->second.clientRecord != error.clientRecord)
            CloudKitSchema::removePayloadFiles(*known->second.clientRecord);
        kept[{projectID, name}] = error;
        if (isNew) announced.push_back(error);
    }
    conflictErrors_ = std::move(kept);
    std::vector<SyncConflict> listed;
    for (const auto& [key, error] : conflictErrors_) {
        QString trackName = error.clientRecord ? error.clientRecord->string(CloudKitSchema::TrackField::name).value_or(QString())
                                               : QString();
        listed.push_back(SyncConflict{key.first, key.second, trackName, error.localizedDescription});
    }
    // Listed before they are announced, so whoever the announcement reaches finds them.
    conflicts = std::move(listed);
    for (const CloudError& error : announced) handleSyncError(error, projectID);
    if (unsettled.empty()) return false;
    // A conflict is "detected" once; while it waits, the state says what it holds back.
    if (announced.empty()) publishSettled(projectID);
    else syncState = SyncState{SyncState::Kind::error, QStringLiteral("Conflict detected")};
    return true;
}

void CloudSyncCoordinator::resolveConflict(const Uuid& projectID, const QString& recordName, ConflictChoice choice) {
    auto found = conflictErrors_.find({projectID, recordName});
    if (found == conflictErrors_.end()) return;
    // The versions as the user was shown them: the choice is decided against this server version.
    const CloudError error = found->second;
    if (!error.serverRecord) return resolveDeletionConflict(projectID, recordName, choice);
    if (choice == ConflictChoice::useOtherVersion) return takeOtherVersion(projectID, recordName, error.serverRecord->recordID);
    enqueue([this, projectID, recordName, error]() -> Work {
        // Chosen twice: the first choice settled it.
        if (!conflictErrors_.count({projectID, recordName})) return {};
        auto pair = CloudKitSyncEngine::conflictRecords(error);
        if (!pair) return {};
        // This device's version as it is now: edits made since the conflict go with it.
        auto mine = std::make_shared<DecodedTrack>(decode(pair->first));
        const bool isOpen = app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID;
        if (isOpen) {
            const Timeline& t = app_->currentProject.get()->timeline;
            for (const auto* list : {&t.videoTracks, &t.audioTracks})
                for (const Track& track : *list)
                    if (uuidString(track.id) == recordName) mine->track = track;
            for (const TextTrack& track : t.textTracks)
                if (uuidString(track.id) == recordName) mine->textTrack = track;
        }
        if (!*mine) return {};
        return [this, projectID, recordName, server = pair->second, mine]() -> Finish {
            auto kept = std::make_shared<KeptVersion>(keepVersion(engine_, identity_.deviceID(), projectID, *mine, server));
            const QString trackName = mine->track ? mine->track->name : mine->textTrack->name;
            return [this, projectID, recordName, kept, trackName, zone = server.recordID.zoneID] {
                switch (kept->outcome) {
                case KeptVersion::Outcome::saved:
                    return finishConflict(projectID, recordName);
                case KeptVersion::Outcome::merged:
                    finishConflict(projectID, recordName);
                    // What was saved holds the other device's later edit too: fetched back here.
                    return syncNow();
                case KeptVersion::Outcome::deleted:
                    return becameDeletionConflict(projectID, recordName, trackName, zone);
                case KeptVersion::Outcome::askAgain:
                    return putConflictAgain(projectID, recordName, kept->error);
                case KeptVersion::Outcome::failed:
                    // Nothing was decided: the conflict stays for the user.
                    conflictLog().error("Failed to keep this version of %s: %s", recordName, kept->error.localizedDescription);
                    return handleSyncError(kept->error, projectID);
                }
            };
        };
    });
}

void CloudSyncCoordinator::takeOtherVersion(const Uuid& projectID, const QString& recordName, const RecordID& recordID) {
    enqueue([this, projectID, recordName, recordID]() -> Work {
        if (!conflictErrors_.count({projectID, recordName})) return {};
        return [this, projectID, recordName, recordID]() -> Finish {
            // The newest version: the other device may have gone on with the track since.
            auto newest = std::make_shared<CloudResult<CloudRecord>>(engine_.databaseFor(projectID).fetchRecord(recordID));
            auto theirs = std::make_shared<DecodedTrack>();
            if (*newest) *theirs = decode(newest->value());
            return [this, projectID, recordName, newest, theirs] {
                if (!*newest) {
                    if (newest->error().code == CloudErrorCode::unknownItem) return takeDeletion(projectID, recordName);
                    // Nothing was decided: the conflict stays for the user.
                    conflictLog().error("Failed to fetch the other version of %s: %s", recordName, newest->error().localizedDescription);
                    return handleSyncError(newest->error(), projectID);
                }
                if (!*theirs) {
                    conflictLog().error("The other version of %s cannot be read", recordName);
                    lastSyncError = QStringLiteral("The other version of the track cannot be read");
                    return;
                }
                const QString tag = newest->value().recordChangeTag.value_or(QString());
                const Uuid trackID = theirs->track ? theirs->track->id : theirs->textTrack->id;
                auto note = [this, projectID, theirs, tag, trackID] {
                    engine_.noteTrackBack(projectID, trackID);
                    if (theirs->track) engine_.noteApplied(projectID, *theirs->track, tag, theirs->sortOrder);
                    else engine_.noteApplied(projectID, *theirs->textTrack, tag, theirs->sortOrder);
                };
                finishConflict(projectID, recordName);
                if (!app_ || !app_->currentProject.get() || app_->currentProject.get()->id != projectID) return note();
                Project project = *app_->currentProject.get();
                auto replace = [](auto& list, const auto& track) {
                    for (auto& t : list)
                        if (t.id == track.id) t = track;
                };
                if (theirs->track)
                    replace(theirs->track->type == TrackType::video ? project.timeline.videoTracks : project.timeline.audioTracks,
                            *theirs->track);
                else replace(project.timeline.textTracks, *theirs->textTrack);
                applyRemote(project);
                // Noted as synced once the project as taken is on the disk, before any other cloud
                // work: a base that is the other version beside a project still holding this
                // device's would send this device's version over it after a crash.
                jobs_.push_front([this, note]() -> Work {
                    return [this, note]() -> Finish {
                        queue_.flush();
                        note();
                        return {};
                    };
                });
            };
        };
    });
}

// A track another device deleted while it changed here: either this device's version is uploaded
// as a new track again (a save that names no version: the store refuses it when the track was
// made again meanwhile, and the upload puts that to the user), or the other device's version
// goes here too: its deletion, or the track as it is again if it was made anew since.
void CloudSyncCoordinator::resolveDeletionConflict(const Uuid& projectID, const QString& recordName, ConflictChoice choice) {
    const auto trackID = parseUuid(recordName);
    if (!trackID) return;
    if (choice == ConflictChoice::useOtherVersion)
        return takeOtherVersion(projectID, recordName, RecordID{recordName, engine_.zoneFor(projectID)});
    // In its turn among the cloud jobs: none of them is using the project's synced state then.
    enqueue([this, projectID, recordName, trackID = *trackID]() -> Work {
        if (!conflictErrors_.count({projectID, recordName})) return {};
        engine_.keepDeletedTrack(projectID, trackID);
        finishConflict(projectID, recordName);
        if (app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID)
            projectDidSave(*app_->currentProject.get()); // without a merge base it goes up as a new track
        return {};
    });
}

// The other device deleted the track: it goes here too.
void CloudSyncCoordinator::takeDeletion(const Uuid& projectID, const QString& recordName) {
    const auto trackID = parseUuid(recordName);
    if (!trackID) return;
    const bool isOpen = app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID;
    // The base goes once the project without the track is on the disk.
    if (isOpen) holdAppliedBases(projectID);
    engine_.forgetDeletedTrack(projectID, *trackID);
    finishConflict(projectID, recordName);
    if (!isOpen) return;
    Project project = *app_->currentProject.get();
    Timeline& t = project.timeline;
    auto drop = [&](auto& list) { std::erase_if(list, [&](const auto& track) { return track.id == *trackID; }); };
    drop(t.videoTracks);
    drop(t.audioTracks);
    drop(t.textTracks);
    applyRemote(project);
    writeDownApplied();
}

// The track of a conflict the user settled was deleted on another device meanwhile: the conflict
// becomes one between this device's version and the deletion, and is put to the user again.
void CloudSyncCoordinator::becameDeletionConflict(const Uuid& projectID, const QString& recordName, const QString& trackName,
                                                  const RecordZoneID& zone) {
    if (!conflictErrors_.count({projectID, recordName})) return;
    if (auto id = parseUuid(recordName)) engine_.noteDeletedOnServer(projectID, *id);
    conflictLog().info("The track of the conflict %s was deleted on another device", recordName);
    putConflictAgain(projectID, recordName, CloudKitSyncEngine::deletionConflict(recordName, trackName, zone));
}

void CloudSyncCoordinator::putConflictAgain(const Uuid& projectID, const QString& recordName, const CloudError& error) {
    auto found = conflictErrors_.find({projectID, recordName});
    if (found == conflictErrors_.end()) {
        if (error.clientRecord) CloudKitSchema::removePayloadFiles(*error.clientRecord);
        return;
    }
    if (found->second.clientRecord && found->second.clientRecord != error.clientRecord)
        CloudKitSchema::removePayloadFiles(*found->second.clientRecord);
    found->second = error;
    const QString trackName = error.clientRecord ? error.clientRecord->string(CloudKitSchema::TrackField::name).value_or(QString()) : QString();
    auto listed = conflicts.get();
    for (SyncConflict& c : listed)
        if (c.projectID == projectID && c.recordName == recordName) {
            c.trackName = trackName;
            c.description = error.localizedDescription;
        }
    conflicts = listed;
    conflictLog().info("The conflict of %s is put again: %s", recordName, error.localizedDescription);
    handleSyncError(error, projectID);
}

void CloudSyncCoordinator::finishConflict(const Uuid& projectID, const QString& recordName) {
    auto found = conflictErrors_.find({projectID, recordName});
    if (found == conflictErrors_.end()) return;
    if (found->second.clientRecord) CloudKitSchema::removePayloadFiles(*found->second.clientRecord);
    conflictErrors_.erase(found);
    auto listed = conflicts.get();
    std::erase_if(listed, [&](const SyncConflict& c) { return c.projectID == projectID && c.recordName == recordName; });
    conflicts = listed;
    conflictLog().info("Settled the conflict of %s", recordName);
    const SyncState::Kind kind = syncState.get().kind;
    if (kind == SyncState::Kind::error || kind == SyncState::Kind::unsent) publishSettled(projectID);
}

} // namespace cutova
