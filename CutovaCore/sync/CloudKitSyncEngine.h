// The one access point to the cloud database: uploads a project's records into the project's own
// zone, deletes a project, fetches the changes since the stored tokens and sets up the push
// subscription. It keeps, per project, the state last synced (each record's change tag and the
// tracks, text tracks and markers as they were uploaded or applied), which serves as the change
// tags of the next save and the base of the three-way merges when a save meets a newer server
// record. Database errors are passed on unchanged.
//
// The sync coordinator calls it from its worker thread while the sharing code calls it on the
// main thread: the table of owners and the map of synced states are locked around each look-up.
// One project's synced state is changed by one caller at a time (the coordinator, which hands
// its work over between threads, or the sharing code while it opens the project).
#pragma once

#include "cloud/CloudDatabase.h"
#include "foundation/UserDefaults.h"
#include "model/Project.h"
#include "state/SyncIdentity.h"
#include "sync/CloudKitSchema.h"
#include "sync/SyncBaseStore.h"

#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace cutova {

struct FetchedChanges {
    std::vector<CloudRecord> changedRecords;
    std::vector<RecordID> deletedRecordIDs;
    std::vector<QString> deletedRecordTypes; // the type of each deleted record, in the same order
    std::vector<RecordZoneID> deletedZones;
    // Stores the change tokens these changes reach, when the fetch left that to the caller.
    std::function<void()> storeTokens;
    bool isEmpty() const { return changedRecords.empty() && deletedRecordIDs.empty() && deletedZones.empty(); }
};

// What this device last synced of one project.
struct SyncedProjectState {
    bool zoneReady = false;
    std::map<QString, QString> changeTags; // record name -> the server's change tag
    std::map<Uuid, Track> tracks;          // as last uploaded or applied (the merge base)
    std::map<Uuid, TextTrack> textTracks;
    std::map<Uuid, std::int64_t> sortOrders;
    std::optional<std::vector<Marker>> markers;
    // Records saved as a merge of this device's and another's version: the server holds more
    // than the project here, so the next fetch applies them although the tag is this device's.
    std::set<QString> mergedRecords;
    // Records the last upload left out because this device's and the server's versions could not
    // be merged, by record name, each with its "server record changed" error (both versions; a
    // track another device deleted has no server version).
    std::map<QString, CloudError> conflicts;
    // Records the last upload left out because they could not be built (a payload file could not
    // be written), by record name, each with what was not sent and why, in words. Built again,
    // and sent, by the next upload.
    std::map<QString, QString> unbuilt;
    // Tracks and text tracks this device synced before whose records the server no longer holds:
    // another device deleted them. Saving one would bring it back, so none is uploaded again
    // unless the user keeps this device's version in the conflict (`keepDeletedTrack`).
    std::set<Uuid> deletedOnServer;
    // Tracks another device deleted that went here too: an upload of a snapshot taken before they
    // went never sends them back.
    std::set<Uuid> acceptedDeletions;
    // Tracks another device deleted that the user kept here: until this device has saved them
    // anew, a deletion fetched meanwhile is that same one, already answered.
    std::set<Uuid> keptAfterDeletion;
    // The project record's fields as this device last saved or applied them (the base of their
    // merge when a save meets another device's version).
    std::optional<std::map<QString, CloudValue>> projectFields;
    // The records this device is about to send, or sent without learning the outcome, by name:
    // written down before each save, so that a version of the server that is this device's own
    // is taken as such after a crash (`adoptOwnSave`). Read from the base store on first use.
    std::map<QString, SyncBaseStore::SendingRecord> sending;
    bool sendingLoaded = false;
    // Taken from the base store once in this process (`restoreSynced`).
    bool restored = false;
    // Sync was switched on for the project here, in this process: its zone may be made.
    bool switchedOn = false;
};

class CloudKitSyncEngine {
  public:
    static constexpr const char* changeTokenKey = "cutova_cloud_change_token";
    static constexpr const char* zoneChangeTokensKey = "cutova_cloud_zone_change_tokens";
    // The same two for the shared database (the projects others share with this user).
    static constexpr const char* sharedChangeTokenKey = "cutova_cloud_shared_change_token";
    static constexpr const char* sharedZoneChangeTokensKey = "cutova_cloud_shared_zone_change_tokens";
    // The owners of the projects shared with this user, kept so that a shared project opened at
    // the next launch, before the shared projects were listed again, still uploads to its owner.
    static constexpr const char* sharedProjectOwnersKey = "cutova_cloud_shared_project_owners";
    static constexpr const char* subscriptionID = "cutova-private-changes";
    // Saves that meet a newer server record are merged and retried this many times.
    static constexpr int maximumSaveAttempts = 6;

    // Without a base store the merge bases live in memory only and start empty at every launch.
    CloudKitSyncEngine(CloudContainer& container, SyncIdentity& identity, UserDefaults& defaults,
                       SyncBaseStore* baseStore = nullptr);

    CloudContainer& container() { return container_; }
    CloudDatabase& privateDatabase() { return container_.privateCloudDatabase(); }
    CloudDatabase& sharedDatabase() { return container_.sharedCloudDatabase(); }

    // Where a project's records live. A project another user shared with this user stays in its
    // owner's zone, reached through the shared database; every other project is this user's own
    // (its zone in the private database). Uploads and fetches of the project go there.
    void setProjectOwner(const Uuid& projectID, const QString& ownerName);
    // The owner of a project shared with this user; none for this user's own projects.
    std::optional<QString> sharedProjectOwner(const Uuid& projectID) const;
    CloudDatabase& databaseFor(const Uuid& projectID);
    RecordZoneID zoneFor(const Uuid& projectID) const;
    RecordID projectRecordIDFor(const Uuid& projectID) const;

    // Saves the project record, creating the project's zone first when needed; a record that is
    // as this device last synced it is not saved again. A save that meets another device's
    // version (or loses the race with one) takes that version's fields where this device left
    // them as they were, keeps its own changes, and tries again.
    CloudResult<void> uploadProject(const Project& project);
    // Saves the records of the tracks, text tracks and markers that changed since the last sync
    // and deletes those of tracks removed here, all in one operation. A track synced before whose
    // record the server no longer holds is not saved (it is noted in `deletedOnServer`, and a
    // conflict when it changed here since its merge base). A save that meets a newer
    // server record merges the two versions against the last synced one and tries again; a record
    // whose merge cannot decide is left out, its error kept in the synced state's `conflicts`,
    // and the others are saved. Returns the number of records sent. The payload files of the
    // records a conflict carries are the caller's to remove once it is done with them.
    CloudResult<int> uploadTracks(const Project& project);
    // Deletes the project's zone with every record in it.
    CloudResult<void> deleteProject(const Uuid& projectID);
    // Sync is switched on for the project here: what this device synced of it before is
    // forgotten (its merge bases too), and the next upload makes the project's zone. Only this
    // makes a zone that this device synced before: a zone that went since was deleted on
    // purpose (sync switched off on another device), and uploads then fail with `zoneNotFound`.
    void startSyncing(const Uuid& projectID);
    // The error says the zone the operation was meant for is gone from the server.
    static bool isZoneGone(const CloudError& error);

    // The project records of every project zone, newest change first (each zone's first batch).
    CloudResult<std::vector<CloudRecord>> fetchProjectRecords();
    // The project's track and text-track records by sort order.
    CloudResult<std::vector<CloudRecord>> fetchTrackRecords(const Uuid& projectID);
    // The project's markers: the first markers record that reads; empty when none does.
    CloudResult<std::vector<Marker>> fetchMarkers(const Uuid& projectID);

    // The private database's changes since the stored tokens, then those of the projects others
    // share with this user. The tokens (one for each database, one per zone) are stored only once
    // every changed zone of both databases was fetched: a failure anywhere stores none, and the
    // next fetch brings the same changes again. A caller that applies the changes elsewhere asks
    // for `afterApplying` and stores the tokens (`FetchedChanges::storeTokens`) once it has.
    enum class TokenStoring { now, afterApplying };
    CloudResult<FetchedChanges> fetchChanges(TokenStoring storing = TokenStoring::now);
    // Saves the push subscription unless it exists.
    CloudResult<void> setupSubscription();

    std::optional<ServerChangeToken> loadChangeToken() const;
    void saveChangeToken(const ServerChangeToken& token);

    // A "server record changed" error of a save that named a version of a record the server no
    // longer holds: another device deleted it.
    static bool isDeletion(const CloudError& error) {
        return error.code == CloudErrorCode::serverRecordChanged && error.clientRecord && !error.serverRecord;
    }
    // The conflict of a track deleted on the server and changed here: this device's version (its
    // name) and no server version.
    static CloudError deletionConflict(const QString& recordName, const QString& trackName, const RecordZoneID& zone);
    // Records that this device now holds the project record's fields as the server does.
    void noteAppliedProject(const Uuid& projectID, const CloudRecord& record);
    // The project's own fields (name, settings) to take from a fetched project record: each field
    // changed here since it was last synced keeps this device's value (its upload is still to
    // come), every other takes the fetched one. Without a last-synced version, the fetched fields.
    std::optional<CloudKitSchema::ProjectFields> mergedProjectFields(const Project& local, const CloudRecord& fetched);
    // The two versions of a record carried by a "server record changed" error: the one this
    // device tried to save and the one the server holds. None for any other error.
    static std::optional<std::pair<CloudRecord, CloudRecord>> conflictRecords(const CloudError& error);
    // The merge of a track's local and server records against the track's merge base, as a record
    // ready to save under the server record's ID, change tag and sort order. None when either
    // record is not a video or audio track, when the merge is a conflict (as it is without a base
    // whenever the clip lists differ), or when the record cannot be built. The caller removes the
    // record's payload files once it is saved.
    std::optional<CloudRecord> mergeRemoteTrack(const CloudRecord& local, const CloudRecord& server, const Uuid& projectID);
    // Saves one record again, writing its fields over the server's; errors are passed on unchanged.
    CloudResult<void> retrySave(const CloudRecord& record);
    // A version of a track or text track that sync decided on outside an upload (the user's choice
    // in a conflict, a merge that settles one), against one version of the server: the one whose
    // change tag `decidedAgainst` names (none: against no record at all). Like every save it is
    // written down before it is sent; it is taken only if the server still holds that version, and
    // once taken it is noted as synced. `local` is this device's version when `value` is a merge
    // of it with another device's: that stays the merge base until the merge is fetched back.
    // Returns the change tag saved. A save the server refused because it moved on is the record's
    // "server record changed" error, with the server's newer version (or none: the record is gone).
    using TrackVersion = std::variant<Track, TextTrack>;
    CloudResult<QString> saveDecided(const Uuid& projectID, const TrackVersion& value, std::int64_t sortOrder,
                                     const std::optional<QString>& decidedAgainst,
                                     const std::optional<TrackVersion>& local = std::nullopt);

    SyncBaseStore* baseStore() const { return baseStore_; }
    // The merge base of a track (text track, the markers): as last synced in this session, or
    // else as the base store kept it from an earlier one.
    std::optional<Track> trackBase(const Uuid& projectID, const Uuid& trackID);
    std::optional<TextTrack> textTrackBase(const Uuid& projectID, const Uuid& trackID);
    std::optional<std::vector<Marker>> markersBase(const Uuid& projectID);

    // The state last synced of a project (empty when none).
    const SyncedProjectState& syncedState(const Uuid& projectID) { return stateOf(projectID); }
    // Records that this device now holds the track (text track, markers) as the server does.
    void noteApplied(const Uuid& projectID, const Track& track, const QString& changeTag, std::int64_t sortOrder);
    void noteApplied(const Uuid& projectID, const TextTrack& track, const QString& changeTag, std::int64_t sortOrder);
    void noteAppliedMarkers(const Uuid& projectID, const std::vector<Marker>& markers, const QString& changeTag);
    void noteDeleted(const Uuid& projectID, const RecordID& recordID);
    // Notes which of the project's tracks this device synced before the server no longer holds
    // (in `deletedOnServer`); a failed look-up is passed on.
    CloudResult<void> findTracksDeletedOnServer(const Project& project);
    // The server's record of a track this device holds was deleted (fetched as a change).
    void noteDeletedOnServer(const Uuid& projectID, const Uuid& trackID) {
        SyncedProjectState& state = stateOf(projectID);
        if (!state.keptAfterDeletion.count(trackID)) state.deletedOnServer.insert(trackID);
    }
    // A track another device deleted: gone here too, its merge base with it.
    void forgetDeletedTrack(const Uuid& projectID, const Uuid& trackID);
    // The user keeps this device's version of a track another device deleted: it is uploaded as
    // a new track again.
    void keepDeletedTrack(const Uuid& projectID, const Uuid& trackID);
    // A track another device deleted is on the server again (its record made anew): it is no
    // longer taken for deleted here.
    void noteTrackBack(const Uuid& projectID, const Uuid& trackID);
    void forgetProject(const Uuid& projectID);
    void noteMergeApplied(const Uuid& projectID, const QString& recordName) { stateOf(projectID).mergedRecords.erase(recordName); }
    // What an earlier launch last synced of the project (each record's change tag, sort order and
    // merge base), taken once from the base store: an upload after a relaunch then sends only what
    // changed since, and the merge bases are in memory. Uploads take it themselves; the sync
    // worker takes it when a project opens, so the main thread never reads the bases from the disk.
    void restoreSynced(const Uuid& projectID);

    // Whether a record found on the server is a version this device sent (written down before
    // it was sent) whose outcome it never learnt, the process having ended first: then its change
    // tag and merge base are taken as if the save had been noted (`mergedOwn`: the version sent
    // was a merge with another device's, which the project here has yet to take), and it is no
    // change of another device. `notOwn` for every other version.
    enum class OwnSave { notOwn, own, mergedOwn };
    OwnSave adoptOwnSave(const Uuid& projectID, const CloudRecord& server);
    // The digest of the record's fields named in `keys` (every field when empty), payload files
    // by their bytes: the same for the record as built for a save and as the server returns it.
    static QString fieldsFingerprint(const CloudRecord& record, const QStringList& keys = {});

  private:
    struct Outgoing;
    // The parts of an upload of tracks.
    std::vector<Outgoing> changedRecords(const Project& project);
    // False when the record cannot be built; `failure` (when given) then says why.
    bool buildRecord(const Uuid& projectID, Outgoing& outgoing, QString* failure = nullptr);
    void noteSendingTracks(const Uuid& projectID, const std::vector<Outgoing>& outgoing);
    void noteUploaded(const Uuid& projectID, const std::vector<Outgoing>& outgoing, const std::vector<CloudRecord>& saved,
                      const std::vector<RecordID>& removed);
    bool settleFailedSaves(const Uuid& projectID, std::vector<Outgoing>& outgoing, const CloudError& error, int attempt);
    bool sendAgainOnOwnVersion(const Uuid& projectID, Outgoing& outgoing, const CloudRecord& server);
    std::map<QString, SyncBaseStore::SendingRecord>& sendingOf(const Uuid& projectID);
    // Writes down, and waits until it is on the disk, what is about to be sent of these records.
    void noteSending(const Uuid& projectID, std::map<QString, SyncBaseStore::SendingRecord> records);
    // The records' saves were noted (after the writes of their bases asked for before).
    void noteSent(const Uuid& projectID, const std::vector<QString>& names);
    // The server refused the newest send of the record: only the sends before it may be there.
    void forgetRefusedSend(const Uuid& projectID, const QString& name);
    static SyncBaseStore::SendingRecord sendingRecord(const CloudRecord& record, bool merged, QByteArray base);
    // Takes as this device's own the records of changes just fetched that it sent.
    void adoptOwnSaves(const std::vector<CloudRecord>& changed);
    // The project record's fields as synced now, kept for the next launch too.
    void keepProjectFields(const Uuid& projectID, std::map<QString, CloudValue> fields);
    // The project record's tag and fields as an earlier launch last synced them (`restoreSynced`).
    void restoreProjectFields(const Uuid& projectID, const QString& changeTag, bool merged);
    // The project record's part of `adoptOwnSave`: false when what was written down cannot be read.
    bool adoptOwnProjectSave(const Uuid& projectID, const CloudRecord& server, const SyncBaseStore::SendingRecord& sent);
    SyncedProjectState& stateOf(const Uuid& projectID);
    // Appends the shared database's changes; `storeTokens` then stores the tokens they reach.
    CloudResult<void> fetchSharedChanges(FetchedChanges& changes, std::function<void()>& storeTokens);
    CloudResult<FetchedChanges> fetchChangesSinceStoredTokens(TokenStoring storing);
    CloudResult<void> ensureZone(const Uuid& projectID);
    std::map<QString, ServerChangeToken> loadZoneTokens() const;
    void saveZoneTokens(const std::map<QString, ServerChangeToken>& tokens);
    // Takes out of an upload the tracks synced before that the server no longer holds.
    CloudResult<void> holdBackDeletedTracks(const Uuid& projectID, std::vector<Outgoing>& outgoing);
    // The ids of the given tracks synced before (with a merge base), each with whether it changed
    // since; the server's records are looked up for those not yet known deleted.
    CloudResult<void> noteMissingOnServer(const Uuid& projectID, const std::map<Uuid, bool>& synced);
    // The change tag of a record as last synced: this session's, or the one its merge base was
    // kept with.
    std::optional<QString> knownTag(const Uuid& projectID, const QString& recordName);
    // The change tag a save of the record names: the known one, unless the record was saved as a
    // merge not yet fetched back here (see there).
    std::optional<QString> sentTag(const Uuid& projectID, const QString& recordName);
    // A record of the upload the server no longer holds: a track is noted deleted on the server,
    // and a conflict when changed here since its base (true: it leaves the upload); the markers
    // record loses its tag and is made anew (false).
    bool noteDeletedWhileSending(const Uuid& projectID, Outgoing& outgoing);
    void persistSynced(const Uuid& projectID);
    // Rebuilds a failed record from the merge of the local and the server version.
    CloudResult<void> resolve(const Uuid& projectID, Outgoing& outgoing, const CloudRecord& server);

    CloudContainer& container_;
    SyncIdentity& identity_;
    UserDefaults& defaults_;
    SyncBaseStore* baseStore_;
    std::mutex stateMutex_; // guards the map synced_, not the states in it
    std::map<Uuid, SyncedProjectState> synced_;
    mutable std::mutex ownersMutex_;
    std::map<Uuid, QString> sharedOwners_; // projects shared with this user, by owner
};

} // namespace cutova
