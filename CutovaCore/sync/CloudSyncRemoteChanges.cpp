// What the coordinator does with what other devices changed: fetches the changes (decoding the
// records on its worker), applies those of the open project's zone to it (merging each track, the
// markers and the project's own fields with the edits made here since the last sync), takes away
// the tracks other devices deleted, and looks for them when a cloud project opens.
#include "sync/CloudSyncCoordinator.h"

#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "state/AppState.h"
#include "state/ProjectStorageService.h"
#include "sync/CloudKitSchema.h"
#include "model/TrackMergeEngine.h"

#include <QFileInfo>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace cutova {

namespace {

const Logger& remoteLog() {
    static const Logger logger(QStringLiteral("SyncCoordinator"));
    return logger;
}

bool sameTracks(const Timeline& a, const Timeline& b) { return a == b; }

bool hasTrack(const Timeline& t, const Uuid& id) {
    auto has = [&](const auto& list) { return std::any_of(list.begin(), list.end(), [&](const auto& x) { return x.id == id; }); };
    return has(t.videoTracks) || has(t.audioTracks) || has(t.textTracks);
}

template <class T> T withoutBookkeeping(T track) {
    track.vectorClock.clear();
    track.cloudRecordChangeTag.reset();
    track.lastModifiedBy.reset();
    return track;
}

// Applies one fetched version of a track to the local list: taken as it is when the local track
// has not changed since the last sync, merged against that base otherwise. False on a conflict
// (the local track stays).
template <class T, class MergeFn>
bool applyTrack(std::vector<T>& list, const T& remote, const std::optional<T>& base, bool& changed, bool& merged,
                QString& conflict, MergeFn merge) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T& t) { return t.id == remote.id; });
    if (it == list.end()) {
        // Removed here since the last sync: the removal wins and is uploaded next.
        if (base) return true;
        list.push_back(remote);
        changed = true;
        return true;
    }
    if (withoutBookkeeping(*it) == withoutBookkeeping(remote)) {
        it->vectorClock = remote.vectorClock;
        return true;
    }
    if (base && withoutBookkeeping(*it) == withoutBookkeeping(*base)) {
        *it = remote;
        changed = true;
        return true;
    }
    auto result = merge(base, *it, remote);
    if (result.isConflict()) {
        conflict = result.description;
        return false;
    }
    *it = result.track;
    changed = merged = true;
    return true;
}

// The markers to take from a fetched markers record: the server's, or, when the markers changed
// here since the last sync, the local ones with the server's additions (`merged` then).
std::vector<Marker> mergedMarkers(const std::optional<std::vector<Marker>>& base, const std::vector<Marker>& local,
                                  const std::vector<Marker>& remote, bool& merged) {
    if (!base || local == *base) return remote;
    // Local marker edits since the last sync stay; the server's additions join them.
    std::vector<Marker> result = local;
    auto has = [](const std::vector<Marker>& list, const Uuid& id) {
        return std::any_of(list.begin(), list.end(), [&](const Marker& x) { return x.id == id; });
    };
    for (const Marker& m : remote)
        if (!has(result, m.id) && !has(*base, m.id)) result.push_back(m);
    merged = merged || result != remote;
    return result;
}

// Where each track stands among its kind: its sort order, then its id's text, as the server
// lists them. A track without a sort order has no place known.
using TrackPlaces = std::map<Uuid, std::int64_t>;
bool placedBefore(const TrackPlaces& places, const Uuid& a, const Uuid& b) {
    const std::int64_t pa = places.at(a), pb = places.at(b);
    return pa != pb ? pa < pb : uuidString(a) < uuidString(b);
}

template <class T> std::vector<Uuid> idsOf(const std::vector<T>& list) {
    std::vector<Uuid> ids;
    for (const T& t : list) ids.push_back(t.id);
    return ids;
}

// Puts the tracks of one kind in the order the server holds them in once the fetched records are
// in: `synced` is where each stood as this device last synced it, `server` where each stands now,
// `before` the list's order here before the changes came. When the tracks here were moved since
// they were last synced, that order stays (its upload is to come, and the server takes it); the
// tracks that arrived now join it where the server has them. Otherwise the server's order is
// taken, and a track the server does not hold yet (added here) keeps the track before it. True
// when the order changed.
template <class T>
bool takeServerOrder(std::vector<T>& list, const std::vector<Uuid>& before, const TrackPlaces& synced, const TrackPlaces& server) {
    std::vector<Uuid> known;
    for (const Uuid& id : before)
        if (synced.count(id)) known.push_back(id);
    std::vector<Uuid> syncedOrder = known;
    std::stable_sort(syncedOrder.begin(), syncedOrder.end(), [&](const Uuid& a, const Uuid& b) { return placedBefore(synced, a, b); });
    const bool movedHere = syncedOrder != known;
    const std::set<Uuid> was(before.begin(), before.end());

    std::vector<Uuid> order;
    if (!movedHere) {
        for (const T& t : list)
            if (server.count(t.id)) order.push_back(t.id);
        std::stable_sort(order.begin(), order.end(), [&](const Uuid& a, const Uuid& b) { return placedBefore(server, a, b); });
        // Tracks the server does not hold yet follow the track before them here.
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (server.count(list[i].id)) continue;
            auto at = order.begin();
            if (i > 0) at = std::next(std::find(order.begin(), order.end(), list[i - 1].id));
            order.insert(at, list[i].id);
        }
    } else {
        std::vector<Uuid> arrived;
        for (const T& t : list) {
            if (was.count(t.id) || !server.count(t.id)) order.push_back(t.id);
            else arrived.push_back(t.id);
        }
        std::stable_sort(arrived.begin(), arrived.end(), [&](const Uuid& a, const Uuid& b) { return placedBefore(server, a, b); });
        // Each after the last track here that the server places before it.
        for (const Uuid& id : arrived) {
            auto at = order.begin();
            for (auto it = order.begin(); it != order.end(); ++it)
                if (server.count(*it) && placedBefore(server, *it, id)) at = std::next(it);
            order.insert(at, id);
        }
    }
    if (order == idsOf(list)) return false;
    std::map<Uuid, std::size_t> index;
    for (std::size_t i = 0; i < list.size(); ++i) index[list[i].id] = i;
    std::vector<T> sorted;
    sorted.reserve(list.size());
    for (const Uuid& id : order) sorted.push_back(std::move(list[index.at(id)]));
    list = std::move(sorted);
    return true;
}

// Notes the fetched deletions of the project's track records: each track of the project is
// deleted on the server.
void noteTrackDeletions(CloudKitSyncEngine& engine, const Project& project, const FetchedChanges& changes, const RecordZoneID& zone) {
    for (std::size_t index = 0; index < changes.deletedRecordIDs.size(); ++index) {
        const RecordID& id = changes.deletedRecordIDs[index];
        if (id.zoneID != zone) continue;
        // Only the deletion of a track record takes a track away: another record (a
        // collaborator's presence) may carry the same name.
        if (index >= changes.deletedRecordTypes.size() || changes.deletedRecordTypes[index] != CloudKitSchema::trackRecordType)
            continue;
        const auto trackID = parseUuid(id.recordName);
        if (!trackID) continue;
        engine.noteDeleted(project.id, id);
        if (hasTrack(project.timeline, *trackID)) engine.noteDeletedOnServer(project.id, *trackID);
    }
}

} // namespace

// What one fetched record holds, read from its fields and payload on the worker, so the main
// thread only merges.
struct CloudSyncCoordinator::DecodedRecord {
    std::optional<CloudKitSchema::ProjectFields> project;
    std::optional<Track> track;
    std::optional<TextTrack> textTrack;
    std::optional<std::vector<Marker>> markers;
    QString refusal; // why a track record's payload could not be used
    bool ownSave = false; // this device's own save, fetched back: nothing to apply (not decoded)
};

bool CloudSyncCoordinator::isOwnSave(const CloudRecord& record) {
    const auto projectID = CloudKitSchema::projectIDForZone(record.recordID.zoneID);
    if (!projectID) return false;
    const SyncedProjectState& state = engine_.syncedState(*projectID);
    const QString& name = record.recordID.recordName;
    auto known = state.changeTags.find(name);
    return known != state.changeTags.end() && known->second == record.recordChangeTag.value_or(QString()) &&
           !state.mergedRecords.count(name);
}

void CloudSyncCoordinator::performIncrementalSync() {
    if (!isAccountAvailable()) {
        syncState = SyncState{SyncState::Kind::offline, {}};
        return;
    }
    if (isPerformingSync_) {
        // The fetch under way may have read the server before the change this call was made
        // for: one more follows it (however many calls came meanwhile).
        fetchAgain_ = true;
        return;
    }
    isPerformingSync_ = true;
    enqueue([this]() -> Work {
        return [this]() -> Finish {
            auto changes = std::make_shared<CloudResult<FetchedChanges>>(engine_.fetchChanges(CloudKitSyncEngine::TokenStoring::afterApplying));
            auto decoded = std::make_shared<std::vector<DecodedRecord>>();
            if (*changes) {
                for (const CloudRecord& r : (*changes)->changedRecords) {
                    DecodedRecord& d = decoded->emplace_back();
                    // This device's own save comes back with the tag it was saved at: there is
                    // nothing to read of it (at 10,000 clips, reading and freeing it is work).
                    if ((d.ownSave = isOwnSave(r))) continue;
                    if (r.recordType == CloudKitSchema::projectRecordType) {
                        d.project = CloudKitSchema::projectFromRecord(r);
                    } else if (r.recordType == CloudKitSchema::trackRecordType) {
                        d.track = CloudKitSchema::trackFromRecord(r, &d.refusal);
                        if (!d.track && d.refusal.isEmpty()) d.textTrack = CloudKitSchema::textTrackFromRecord(r, &d.refusal);
                    } else if (r.recordType == CloudKitSchema::markersRecordType) {
                        d.markers = CloudKitSchema::markersFromRecord(r);
                    }
                }
            }
            // Applied to the project open when the fetch comes back, within its own zone only:
            // another project opened meanwhile takes nothing of the one it replaced.
            return [this, changes, decoded] {
                isPerformingSync_ = false;
                if (std::exchange(fetchAgain_, false)) syncNow();
                if (!*changes) {
                    remoteLog().error("Incremental sync failed: %s", changes->error().localizedDescription);
                    return;
                }
                if (!(*changes)->isEmpty()) handleRemoteChanges(changes->value(), *decoded);
                // The changes are behind the tokens only once the open project holding them is on
                // the disk, and the versions synced with them too: a process killed before then
                // fetches them again.
                writeDownApplied(std::move((*changes)->storeTokens));
                lastSyncTime = QDateTime::currentDateTimeUtc();
                // The server answered: nothing is known to be missing here any more, unless the
                // open project has records left to send.
                const SyncState::Kind kind = syncState.get().kind;
                if (kind == SyncState::Kind::idle || kind == SyncState::Kind::offline) {
                    const auto& open = app_ ? app_->currentProject.get() : std::nullopt;
                    if (open && open->isCloudEnabled) publishSettled(open->id);
                    else syncState = SyncState{SyncState::Kind::synced, {}};
                }
                // The server answered: what waited for the network can go now.
                if (queue_.hasPendingOperations()) drainOfflineUploads();
            };
        };
    });
}

void CloudSyncCoordinator::handleRemoteChanges(const FetchedChanges& changes, const std::vector<DecodedRecord>& decoded) {
    QStringList projects, tracks, markers, deleted;
    for (const CloudRecord& r : changes.changedRecords) {
        if (r.recordType == CloudKitSchema::projectRecordType) projects << r.recordID.recordName;
        else if (r.recordType == CloudKitSchema::trackRecordType) tracks << r.recordID.recordName;
        else if (r.recordType == CloudKitSchema::markersRecordType) markers << r.recordID.recordName;
    }
    for (const RecordID& id : changes.deletedRecordIDs) deleted << id.recordName;
    // A zone of this user's deleted: another device switched that project's sync off.
    for (const RecordZoneID& zone : changes.deletedZones)
        if (auto projectID = CloudKitSchema::projectIDForZone(zone); projectID && zone.ownerName.isEmpty()) projectLeftTheCloud(*projectID);
    applyToOpenProject(changes, decoded);
    NotificationCenter::defaultCenter().post(SyncNotification::remoteChangesReceived,
                                             {{QStringLiteral("projectRecords"), projects},
                                              {QStringLiteral("trackRecords"), tracks},
                                              {QStringLiteral("markerRecords"), markers},
                                              {QStringLiteral("deletedRecordIDs"), deleted}});
}

// The open project takes the changes of its zone: the project's fields as the server has them,
// each track taken or merged with the local edits since the last sync, removed tracks removed
// unless edited here since. Applied as a remote update, so it is not an undo step of this device.
void CloudSyncCoordinator::applyToOpenProject(const FetchedChanges& changes, const std::vector<DecodedRecord>& decoded) {
    if (!app_ || !app_->currentProject.get() || !app_->currentProject.get()->isCloudEnabled) return;
    const Uuid projectID = app_->currentProject.get()->id;
    const RecordZoneID zone = engine_.zoneFor(projectID);
    const SyncedProjectState& state = engine_.syncedState(projectID);
    // Only this device's own saves came back, and no track went: the project is not copied.
    bool anything = !state.deletedOnServer.empty();
    for (std::size_t index = 0; !anything && index < changes.changedRecords.size(); ++index)
        anything = changes.changedRecords[index].recordID.zoneID == zone && !decoded[index].ownSave;
    for (std::size_t index = 0; !anything && index < changes.deletedRecordIDs.size(); ++index)
        anything = changes.deletedRecordIDs[index].zoneID == zone;
    if (!anything) return;
    // What is noted below as synced is written once the project taking it is on the disk.
    holdAppliedBases(projectID);
    Project project = *app_->currentProject.get();
    bool changed = false, merged = false;
    QString conflict;
    Timeline& timeline = project.timeline;
    // The order here before the changes, and where this device last synced each track.
    const std::vector<Uuid> videoBefore = idsOf(timeline.videoTracks), audioBefore = idsOf(timeline.audioTracks),
                            textBefore = idsOf(timeline.textTracks);
    const TrackPlaces syncedPlaces = state.sortOrders;
    TrackPlaces fetchedPlaces;
    for (std::size_t index = 0; index < changes.changedRecords.size(); ++index) {
        const CloudRecord& r = changes.changedRecords[index];
        const DecodedRecord& d = decoded[index];
        if (r.recordID.zoneID != zone) continue;
        const QString tag = r.recordChangeTag.value_or(QString());
        if (d.ownSave) continue;
        engine_.noteMergeApplied(project.id, r.recordID.recordName);
        if (r.recordType == CloudKitSchema::projectRecordType) {
            // Fields changed here since the last sync stay: their upload is still to come.
            if (const auto fields = d.project ? engine_.mergedProjectFields(project, r) : std::nullopt) {
                if (project.name != fields->name || !(project.settings == fields->settings)) {
                    project.name = fields->name;
                    project.settings = fields->settings;
                    changed = true;
                }
                engine_.noteAppliedProject(project.id, r);
            }
        } else if (r.recordType == CloudKitSchema::trackRecordType) {
            const std::int64_t sortOrder = r.integer(CloudKitSchema::TrackField::sortOrder).value_or(0);
            if (const auto id = parseUuid(r.recordID.recordName)) fetchedPlaces[*id] = sortOrder;
            if (!d.refusal.isEmpty()) {
                refuseTrackRecord(project, r, d.refusal);
            } else if (const auto& track = d.track) {
                auto base = engine_.trackBase(project.id, track->id);
                auto& list = track->type == TrackType::video ? timeline.videoTracks : timeline.audioTracks;
                if (applyTrack(list, *track, base, changed, merged, conflict, TrackMergeEngine::mergeTrack))
                    engine_.noteApplied(project.id, *track, tag, sortOrder);
            } else if (const auto& text = d.textTrack) {
                auto base = engine_.textTrackBase(project.id, text->id);
                if (applyTrack(timeline.textTracks, *text, base, changed, merged, conflict, TrackMergeEngine::mergeTextTrack))
                    engine_.noteApplied(project.id, *text, tag, sortOrder);
            }
        } else if (r.recordType == CloudKitSchema::markersRecordType) {
            if (const auto& remote = d.markers) {
                const std::vector<Marker> result = mergedMarkers(engine_.markersBase(project.id), timeline.markers, *remote, merged);
                if (result != timeline.markers) {
                    timeline.markers = result;
                    changed = true;
                }
                engine_.noteAppliedMarkers(project.id, *remote, tag);
            }
        }
    }
    noteTrackDeletions(engine_, project, changes, zone);
    bool heldBack = false;
    if (removeTracksDeletedElsewhere(project, heldBack)) changed = true;
    // The tracks stand in the server's order: a track made again (a deletion undone) or moved on
    // another device takes its place there, not the end of the list.
    TrackPlaces serverPlaces = state.sortOrders;
    for (const auto& [id, place] : fetchedPlaces) serverPlaces[id] = place;
    if (takeServerOrder(timeline.videoTracks, videoBefore, syncedPlaces, serverPlaces)) changed = true;
    if (takeServerOrder(timeline.audioTracks, audioBefore, syncedPlaces, serverPlaces)) changed = true;
    if (takeServerOrder(timeline.textTracks, textBefore, syncedPlaces, serverPlaces)) changed = true;
    if (changed) applyRemote(project);
    // What was merged holds edits of both sides: the server gets the merged version too. A track
    // that could not be merged is sent as it is here: the save meets the server's version, and the
    // conflict is kept with both versions for the user to settle.
    if (!conflict.isEmpty()) remoteLog().info("A fetched track conflicts with the edits here: %s", conflict);
    // A track deleted elsewhere but changed here goes up as a conflict for the user to settle.
    if (merged || !conflict.isEmpty() || (heldBack && !heldBackListed(project))) projectDidSave(project);
}

// Each track another device deleted goes here too unless it changed here since this device last
// synced it: that one stays, held back from uploads, as a conflict. False when none went.
bool CloudSyncCoordinator::removeTracksDeletedElsewhere(Project& project, bool& heldBack) {
    const std::set<Uuid> deleted = engine_.syncedState(project.id).deletedOnServer;
    // A base gone before the project without the track is on the disk would make the track there
    // pass for one added here, and bring it back.
    if (!deleted.empty()) holdAppliedBases(project.id);
    bool removed = false;
    auto take = [&](auto& list, const Uuid& id, auto base) {
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t.id == id; });
        if (it == list.end()) return false;
        if (base && withoutBookkeeping(*it) == withoutBookkeeping(*base)) {
            list.erase(it);
            engine_.forgetDeletedTrack(project.id, id);
            removed = true;
        } else {
            heldBack = true;
        }
        return true;
    };
    Timeline& t = project.timeline;
    for (const Uuid& id : deleted) {
        if (take(t.videoTracks, id, engine_.trackBase(project.id, id)) || take(t.audioTracks, id, engine_.trackBase(project.id, id)) ||
            take(t.textTracks, id, engine_.textTrackBase(project.id, id)))
            continue;
        engine_.forgetDeletedTrack(project.id, id); // gone here already
    }
    return removed;
}

void CloudSyncCoordinator::takeAwayTracksDeletedElsewhere(const Uuid& projectID) {
    if (!app_ || !app_->currentProject.get() || app_->currentProject.get()->id != projectID) return;
    if (engine_.syncedState(projectID).deletedOnServer.empty()) return;
    Project project = *app_->currentProject.get();
    bool heldBack = false;
    if (removeTracksDeletedElsewhere(project, heldBack)) applyRemote(project);
    writeDownApplied();
}

// A cloud project just opened may be older in its file than it was here (the file is written a
// while after each edit, the snapshot of the edit at once), and may have lost tracks on other
// devices while it was closed here, or while this editor was not running. The newer snapshot is
// taken and the lost tracks looked for at once, before any edit could send them back. Which is
// newer their modification times tell: each is when the project was as the file holds it, not
// when its writer got to it, so a late write of an older state does not pass for a newer one.
void CloudSyncCoordinator::projectOpened(const Project& opened, std::shared_ptr<const std::optional<Project>> kept) {
    if (!opened.isCloudEnabled) return;
    // Sync was switched on for it, and the process ended before its first upload was queued: it
    // goes up now.
    if (opened.syncStatus == SyncStatus::pendingUpload && !isUploadQueued(opened.id) && !queuedDeletion(opened.id))
        handOver(opened, std::make_shared<const Project>(opened));
    auto project = std::make_shared<const Project>(opened);
    const QString documentPath = storage_ ? storage_->documentPath(opened.id) : QString();
    enqueue([this, project, kept, documentPath]() -> Work {
        const bool online = isAccountAvailable();
        return [this, project, kept, documentPath, online]() -> Finish {
            queue_.flush();
            // The project's own fields (its name, its settings) come with the tracks: an edit of
            // them cut off by the end of the process is in the snapshot only, too.
            auto sameFields = [](const Project& a, const Project& b) { return a.name == b.name && a.settings == b.settings; };
            auto newer = std::make_shared<std::optional<Project>>();
            if (kept->has_value() && (*kept)->id == project->id &&
                (!sameTracks((*kept)->timeline, project->timeline) || !sameFields(**kept, *project)) &&
                (documentPath.isEmpty() ||
                 QFileInfo(queue_.snapshotPath(project->id)).lastModified() >= QFileInfo(documentPath).lastModified()))
                *newer = **kept;
            engine_.restoreSynced(project->id);
            Project basis = *project;
            if (*newer) basis.timeline = (*newer)->timeline;
            CloudResult<void> found = online ? engine_.findTracksDeletedOnServer(basis) : CloudResult<void>{};
            return [this, project, kept, newer, found] {
                if (!app_ || !app_->currentProject.get() || app_->currentProject.get()->id != project->id) return;
                Project current = *app_->currentProject.get();
                // Only onto the project as it was opened: an edit made since is newer still.
                if (*newer && sameTracks(current.timeline, project->timeline) && current.name == project->name &&
                    current.settings == project->settings) {
                    remoteLog().info("Took this device's newer snapshot of %s over its file", uuidString(project->id));
                    current.timeline = (*newer)->timeline;
                    current.name = (*newer)->name;
                    current.settings = (*newer)->settings;
                    applyRemote(current);
                } else if (!kept->has_value()) {
                    // The first snapshot holds every track; the edits after it write what they change.
                    queue_.keepSnapshot(std::make_shared<const Project>(current));
                }
                if (!found) {
                    remoteLog().error("Failed to look for deleted tracks: %s", found.error().localizedDescription);
                    if (CloudKitSyncEngine::isZoneGone(found.error()) && !engine_.sharedProjectOwner(project->id))
                        projectLeftTheCloud(project->id);
                    return;
                }
                bool heldBack = false;
                if (removeTracksDeletedElsewhere(current, heldBack)) applyRemote(current);
                writeDownApplied();
                if (heldBack) projectDidSave(current);
            };
        };
    });
}

// The open project changed by the sync, never as this device's edit; its snapshot follows.
void CloudSyncCoordinator::applyRemote(const Project& project) {
    if (!app_) return;
    app_->applyRemoteProject(project);
    const auto& now = app_->currentProject.get();
    if (!now || !now->isCloudEnabled) return;
    auto written = std::make_shared<const Project>(*now);
    queue_.keepSnapshot(written);
    // An upload still waiting for its turn sends the project as it is now: its older snapshot
    // holds the tracks as they were before this change, and would put them back on the server.
    if (auto waiting = pending_.find(now->id); waiting != pending_.end()) queue_.release(std::exchange(waiting->second, written));
}

void CloudSyncCoordinator::holdAppliedBases(const Uuid& projectID) {
    if (SyncBaseStore* bases = engine_.baseStore()) bases->holdWrites(projectID);
}

// A base that names another device's version beside a project on the disk still holding this
// device's older one would, after a crash, take that project for a local edit made on the other
// version and send it over it. So the project goes to the disk first, whatever moment ends the
// process; then the bases and synced records; then the tokens, so that a process ended before
// fetches the changes again.
void CloudSyncCoordinator::writeDownApplied(std::function<void()> then) {
    jobs_.push_front([this, then = std::move(then)]() -> Work {
        return [this, then]() -> Finish {
            queue_.flush();
            if (SyncBaseStore* bases = engine_.baseStore()) {
                bases->releaseWrites();
                bases->flush();
            }
            if (then) then();
            return {};
        };
    });
    if (!jobRunning_) startNextJob();
}

void CloudSyncCoordinator::setAppState(AppState* app) {
    app_ = app;
    openedProjectID_.reset();
    if (!app_) return;
    app_->currentProject.subscribe(
        this,
        [this](const std::optional<Project>& project) {
            const std::optional<Uuid> id = project ? std::optional<Uuid>(project->id) : std::nullopt;
            if (id == openedProjectID_) return;
            openedProjectID_ = id;
            // Read before any later write can replace it.
            if (project && project->isCloudEnabled) projectOpened(*project, queue_.readSnapshotInOrder(project->id));
        },
        Delivery::currentThenChanges);
}

// A track record whose clips cannot be used changes nothing here: the local track keeps its clips
// and this device's synced state of it stays as it was, so the record is reported once, when it
// arrives, and the next fetch does not bring it again.
void CloudSyncCoordinator::refuseTrackRecord(const Project& project, const CloudRecord& record, const QString& reason) {
    QString name;
    if (auto id = parseUuid(record.string(CloudKitSchema::TrackField::trackUUID).value_or(record.recordID.recordName))) {
        const Timeline& t = project.timeline;
        for (const auto* list : {&t.videoTracks, &t.audioTracks})
            for (const Track& track : *list)
                if (track.id == *id) name = track.name;
        for (const TextTrack& track : t.textTracks)
            if (track.id == *id) name = track.name;
    }
    const QString text = name.isEmpty() ? QStringLiteral("A change to a new track from the cloud could not be read")
                                         : QStringLiteral("A change to the track '%1' from the cloud could not be read").arg(name);
    remoteLog().error("Refused the record %s: %s", record.recordID.recordName, reason);
    syncState = SyncState{SyncState::Kind::error, text};
    lastSyncError = text;
}

} // namespace cutova
