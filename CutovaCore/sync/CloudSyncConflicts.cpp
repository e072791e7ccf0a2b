// The sync coordinator's conflicts: a track saved here while another device changed it, in a way
// the three-way merge cannot settle. The upload leaves such a track out (the others go on), the
// coordinator tries the engine's own merge of the two records once more, and what is still
// unsettled is published for the user, who keeps one of the two versions. Until then neither is
// overwritten, and the track's merge base stays the version both grew from.
#include "sync/CloudSyncCoordinator.h"

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "state/AppState.h"
#include "sync/CloudKitSchema.h"
#include "model/VectorClock.h"

#include <algorithm>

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

} // namespace

CloudResult<std::vector<CloudError>> CloudSyncCoordinator::settleConflicts(const Uuid& projectID) {
    const std::map<QString, CloudError> found = engine_.syncedState(projectID).conflicts;
    std::vector<CloudError> unsettled;
    std::optional<CloudError> retry;
    for (const auto& [name, error] : found) {
        auto pair = CloudKitSyncEngine::conflictRecords(error);
        if (pair) {
            if (auto merged = engine_.mergeRemoteTrack(pair->first, pair->second, projectID)) {
                auto saved = engine_.retrySave(*merged);
                CloudKitSchema::removePayloadFiles(*merged);
                if (saved) {
                    CloudKitSchema::removePayloadFiles(pair->first);
                    continue; // the next fetch brings the merge back here
                }
                conflictLog().error("Failed to save the merge of %s: %s", name, saved.error().localizedDescription);
                // A merge the network or a busy server kept from the store is no conflict for the
                // user: the upload is tried again, and meets the same versions.
                if (saved.error().isWorthRetrying()) {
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
    const CloudError error = found->second;
    if (!error.serverRecord) return resolveDeletionConflict(projectID, recordName, choice);
    enqueue([this, projectID, recordName, choice, error]() -> Work {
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
        return [this, projectID, recordName, choice, pair = *pair, mine]() -> Finish {
            const CloudRecord& server = pair.second;
            if (choice == ConflictChoice::useOtherVersion) {
                auto theirs = std::make_shared<DecodedTrack>(decode(server));
                return [this, projectID, recordName, server, theirs] {
                    if (!*theirs) {
                        conflictLog().error("The other version of %s cannot be read", recordName);
                        lastSyncError = QStringLiteral("The other version of the track cannot be read");
                        return;
                    }
                    const QString tag = server.recordChangeTag.value_or(QString());
                    if (theirs->track) engine_.noteApplied(projectID, *theirs->track, tag, theirs->sortOrder);
                    else engine_.noteApplied(projectID, *theirs->textTrack, tag, theirs->sortOrder);
                    if (app_ && app_->currentProject.get() && app_->currentProject.get()->id == projectID) {
                        Project project = *app_->currentProject.get();
                        auto replace = [](auto& list, const auto& track) {
                            for (auto& t : list)
                                if (t.id == track.id) t = track;
                        };
                        if (theirs->track)
                            replace(theirs->track->type == TrackType::video ? project.timeline.videoTracks
                                                                             : project.timeline.audioTracks,
                                    *theirs->track);
                        else replace(project.timeline.textTracks, *theirs->textTrack);
                        applyRemote(project);
                    }
                    finishConflict(projectID, recordName);
                };
            }
            if (!*mine) return [] {};
            // Saved over the server's version, with the edits of both devices counted in its clock.
            const QString device = identity_.deviceID();
            const RecordID project = engine_.projectRecordIDFor(projectID);
            const std::int64_t sortOrder = server.integer(CloudKitSchema::TrackField::sortOrder).value_or(mine->sortOrder);
            const DecodedTrack theirs = decode(server);
            std::optional<CloudRecord> record;
            if (mine->track) {
                Track sent = *mine->track;
                if (theirs.track) sent.vectorClock = mergeClocks(sent.vectorClock, theirs.track->vectorClock);
                incrementClock(sent.vectorClock, device);
                mine->track = sent;
                record = CloudKitSchema::trackRecord(sent, sortOrder, project, device, server.recordID);
            } else {
                TextTrack sent = *mine->textTrack;
                if (theirs.textTrack) sent.vectorClock = mergeClocks(sent.vectorClock, theirs.textTrack->vectorClock);
                incrementClock(sent.vectorClock, device);
                mine->textTrack = sent;
                record = CloudKitSchema::textTrackRecord(sent, sortOrder, project, device, server.recordID);
            }
            if (!record) return [] {};
            // It names the version it answers: a track deleted on the server since is not made again.
            record->recordChangeTag = server.recordChangeTag;
            auto saved = engine_.retrySave(*record);
            CloudKitSchema::removePayloadFiles(*record);
            std::optional<QString> tag;
            if (saved) {
                if (auto stored = engine_.databaseFor(projectID).fetchRecord(server.recordID)) tag = stored->recordChangeTag;
            }
            const QString trackName = mine->track ? mine->track->name : mine->textTrack->name;
            return [this, projectID, recordName, saved, tag, mine, sortOrder, trackName, zone = server.recordID.zoneID] {
                if (!saved) {
                    const CloudError& error = saved.error();
                    const bool one = error.code == CloudErrorCode::partialFailure && error.partialErrors.size() == 1;
                    if (CloudKitSyncEngine::isDeletion(one ? error.partialErrors.begin()->second : error))
                        return becameDeletionConflict(projectID, recordName, trackName, zone);
                    return handleSyncError(saved.error(), projectID);
                }
                if (mine->track) engine_.noteApplied(projectID, *mine->track, tag.value_or(QString()), sortOrder);
                else engine_.noteApplied(projectID, *mine->textTrack, tag.value_or(QString()), sortOrder);
                finishConflict(projectID, recordName);
            };
        };
    });
}

// A track another device deleted while it changed here: either it goes here too, or this
// device's version is uploaded as a new track again.
void CloudSyncCoordinator::resolveDeletionConflict(const Uuid& projectID, const QString& recordName, ConflictChoice choice) {
    const auto trackID = parseUuid(recordName);
    if (!trackID) return;
    // In its turn among the cloud jobs: none of them is using the project's synced state then.
    enqueue([this, projectID, recordName, choice, trackID = *trackID]() -> Work {
        if (choice == ConflictChoice::keepThisVersion) engine_.keepDeletedTrack(projectID, trackID);
        else engine_.forgetDeletedTrack(projectID, trackID);
        finishConflict(projectID, recordName);
        if (!app_ || !app_->currentProject.get() || app_->currentProject.get()->id != projectID) return {};
        Project project = *app_->currentProject.get();
        if (choice == ConflictChoice::keepThisVersion) {
            projectDidSave(project); // without a merge base it goes up as a new track
            return {};
        }
        Timeline& t = project.timeline;
        auto drop = [&](auto& list) { std::erase_if(list, [&](const auto& track) { return track.id == trackID; }); };
        drop(t.videoTracks);
        drop(t.audioTracks);
        drop(t.textTracks);
        applyRemote(project);
        return {};
    });
}

// The track of a conflict the user settled was deleted on another device meanwhile: the conflict
// becomes one between this device's version and the deletion, and is put to the user again.
void CloudSyncCoordinator::becameDeletionConflict(const Uuid& projectID, const QString& recordName, const QString& trackName,
                                                  const RecordZoneID& zone) {
    auto found = conflictErrors_.find({projectID, recordName});
    if (found == conflictErrors_.end()) return;
    if (auto id = parseUuid(recordName)) engine_.noteDeletedOnServer(projectID, *id);
    if (found->second.clientRecord) CloudKitSchema::removePayloadFiles(*found->second.clientRecord);
    const CloudError deletion = CloudKitSyncEngine::deletionConflict(recordName, trackName, zone);
    found->second = deletion;
    auto listed = conflicts.get();
    for (SyncConflict& c : listed)
        if (c.projectID == projectID && c.recordName == recordName) {
            c.trackName = trackName;
            c.description = deletion.localizedDescription;
        }
    conflicts = listed;
    conflictLog().info("The track of the conflict %s was deleted on another device", recordName);
    handleSyncError(deletion, projectID);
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
