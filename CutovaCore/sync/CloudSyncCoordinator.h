// The sync coordinator: decides when the engine uploads a project or fetches remote changes,
// publishes what it last did, and applies fetched changes to the open project. Uploads are
// serialised per project and coalesced: of a burst of saves only the latest snapshot is sent.
// An upload (or a deletion) that fails for lack of network waits in the offline queue, which
// outlives the process, until the account is available again, the server answers again, or the
// next launch. What every successful upload sent is kept as the merge bases of the next launch.
//
// Called on the main thread (its delays run on the scheduler), which never waits for the cloud:
// every call into the engine runs on the coordinator's one worker thread, and its outcome comes
// back to the main thread on a later turn, where the state is published and fetched changes are
// applied. Cloud jobs run one at a time, in the order they were asked for, each finished on the
// main thread before the next starts: uploads keep their order, and the engine's record of what
// was synced is never used by two jobs at once. Destroying the coordinator drops the jobs that
// have not started and waits for the one running (a single database call sequence) to end.
#pragma once

#include "foundation/Published.h"
#include "foundation/Scheduler.h"
#include "state/SyncCoordinator.h"
#include "sync/CloudKitSyncEngine.h"
#include "sync/OfflineSyncQueue.h"
#include "sync/ProjectHandOff.h"

#include <QObject>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace cutova {

class AppState;
class ProjectStorageService;
class SerialQueue;

namespace SyncNotification {
inline const QString remoteChangesReceived = QStringLiteral("cutovaRemoteChangesReceived");
inline const QString syncConflictDetected = QStringLiteral("cutovaSyncConflictDetected");
} // namespace SyncNotification

// A track whose version here and on the server could not be merged: neither is overwritten
// until the user chooses one.
struct SyncConflict {
    Uuid projectID;
    QString recordName; // the track's id
    QString trackName;
    QString description;
    bool operator==(const SyncConflict&) const = default;
};

enum class ConflictChoice { keepThisVersion, useOtherVersion };

struct SyncState {
    // `unsent`: the last work ended, but records of the project are not on the server (a
    // conflict waits, or an upload waits to be sent again); the text says what is left.
    enum class Kind { idle, syncing, synced, offline, error, unsent };
    Kind kind = Kind::idle;
    QString text; // error, unsent: the text shown for it
    bool operator==(const SyncState&) const = default;
};

class CloudSyncCoordinator : public QObject, public SyncCoordinator {
    Q_OBJECT
  public:
    // Saves of a burst closer together than this become one upload of the latest.
    static constexpr Duration uploadDelay = 300ms;
    // The error text of an upload the server's access rules refused.
    static constexpr const char* permissionDeniedText = "You don't have permission to save changes to this project";
    // While uploads wait for the network, the server is tried again this often; while they wait
    // because the server itself failed, after this long at first, then less often, at most this
    // long apart.
    static constexpr Duration offlineRetryInterval = 5s;
    static constexpr Duration longestRetryInterval = 60s;
    // The texts of an upload that waits for the server (the server's own words go to the log).
    static constexpr const char* serverBusyText = "The cloud server is busy; changes will be sent again";
    static constexpr const char* changedMeanwhileText = "Another device saved at once; changes will be sent again";
    // Told when another device switched the project's sync off (its zone is gone from the server).
    static constexpr const char* leftTheCloudText =
        "Cloud sync of \u201C%1\u201D was switched off on another device. It stays on this computer as a local project.";

    CloudSyncCoordinator(CloudKitSyncEngine& engine, SyncIdentity& identity, Scheduler& scheduler,
                         ProjectStorageService* storage = nullptr, OfflineSyncQueue* queue = nullptr,
                         QObject* parent = nullptr);
    ~CloudSyncCoordinator() override;

    // The app state whose open project receives remote changes and follows sync switches.
    void setAppState(AppState* app);

    ObjectWillChange objectWillChange;
    Published<SyncState> syncState{objectWillChange};
    Published<std::optional<QDateTime>> lastSyncTime{objectWillChange};
    Published<std::optional<QString>> lastSyncError{objectWillChange};
    // The conflicts waiting for the user, oldest first.
    Published<std::vector<SyncConflict>> conflicts{objectWillChange};

    // At launch: checks the account, sets up the subscription, listens for pushes and sends the
    // uploads that waited for the network. Without an account it asks again every few seconds.
    void setup();
    void projectDidSave(const Project& project) override;
    void projectDidSave(const Project& project, const SharedProject& parts) override;
    void syncNow();
    void startPeriodicSync(Duration interval);
    void stopPeriodicSync();
    void performIncrementalSync();
    void handleSyncError(const CloudError& error, const Uuid& projectID);
    // Sends the uploads that waited for the network, oldest first; stops at the first that still
    // finds no network. A project whose sync was switched off since is skipped.
    void drainOfflineUploads();
    void enableCloudSync(const Uuid& projectID);
    void disableCloudSync(const Uuid& projectID);
    // Settles a conflict the way the user chose: this device's version is saved over the server's
    // version the user was shown (only while the server still holds it: when another device saved
    // since, its edit is merged in, or the conflict is put to the user again), or the version the
    // server holds now replaces the track here. Other conflicts stay.
    void resolveConflict(const Uuid& projectID, const QString& recordName, ConflictChoice choice);

    bool isAccountAvailable() const;
    std::size_t offlineUploadCount() const;
    OfflineSyncQueue& offlineQueue() { return queue_; }
    bool isUploadPending(const Uuid& projectID) const;
    // What of the project is not on the server, in words: tracks a conflict holds back, records
    // that could not be built (and why), an upload waiting to be sent again. None when everything
    // is (or is being sent now).
    std::optional<QString> whatIsLeft(const Uuid& projectID) const;
    // The state to show for the project: the published one, except that "synced" (or nothing
    // done yet) is said only when nothing of the project is left or being sent.
    SyncState projectState(const Uuid& projectID) const;
    // True while cloud work is queued or running, or its outcome has yet to reach the main thread.
    bool hasCloudWorkInFlight() const { return jobRunning_ || !jobs_.empty() || switchWrites_ > 0; }

  private:
    struct WorkerGate;
    // A cloud job in three steps: `prepare` runs on the main thread when the job's turn comes and
    // gives the work for the worker thread (none: nothing to do any more); the work returns what
    // finishes the job on the main thread.
    using Finish = std::function<void()>;
    using Work = std::function<Finish()>;
    void enqueue(std::function<Work()> prepare);
    void startNextJob();

    // Uploads the latest snapshot waiting for the project; `then` runs once the outcome is known.
    void upload(const Uuid& projectID, std::function<void()> then = {});
    void finishUpload(const std::shared_ptr<const Project>& sentProject, const CloudResult<std::vector<CloudError>>& sent);
    void drainFrom(std::vector<OfflineSyncQueue::PendingOperation> operations, std::size_t index);
    void drainDeletion(std::vector<OfflineSyncQueue::PendingOperation> operations, std::size_t index, const Uuid& id);
    void subscribe();
    // Uploads the project; the conflicts that are left once it tried to settle them.
    CloudResult<std::vector<CloudError>> send(const Project& project);
    // On the worker: merges each record the last upload left in conflict against its base and
    // saves the merge; the conflicts the merge cannot settle are returned.
    // A merge that failed for a reason a later attempt can clear fails the upload instead.
    CloudResult<std::vector<CloudError>> settleConflicts(const Uuid& projectID);
    // On the main thread: publishes the conflicts of the project's last upload (a new one is
    // announced once); false when there are none.
    bool noteConflicts(const Uuid& projectID, const std::vector<CloudError>& unsettled);
    void resolveDeletionConflict(const Uuid& projectID, const QString& recordName, ConflictChoice choice);
    // The other device's version as the server holds it now (its deletion when the record is gone)
    // replaces the track here.
    void takeOtherVersion(const Uuid& projectID, const QString& recordName, const RecordID& recordID);
    void takeDeletion(const Uuid& projectID, const QString& recordName);
    void becameDeletionConflict(const Uuid& projectID, const QString& recordName, const QString& trackName,
                                const RecordZoneID& zone);
    // The server moved on from the version a choice was decided against, in a way that does not
    // merge with it: the conflict, now with the newer version, is put to the user again.
    void putConflictAgain(const Uuid& projectID, const QString& recordName, const CloudError& error);
    // Drops a conflict the user settled; sync counts as done once none is left.
    void finishConflict(const Uuid& projectID, const QString& recordName);
    struct DecodedRecord;
    // The record is this device's own save, as it last synced it (on the worker, in a job).
    bool isOwnSave(const CloudRecord& record);
    void handleRemoteChanges(const FetchedChanges& changes, const std::vector<DecodedRecord>& decoded);
    void applyToOpenProject(const FetchedChanges& changes, const std::vector<DecodedRecord>& decoded);
    void refuseTrackRecord(const Project& project, const CloudRecord& record, const QString& reason);
    bool syncSwitchedOff(const Uuid& projectID) const;
    bool isOpen(const Uuid& projectID) const;
    // The queued deletion of the project's zone: it was switched off here, and the zone may
    // still stand.
    std::optional<Uuid> queuedDeletion(const Uuid& projectID) const;
    // The steps of the sync switches (see CloudSyncSwitches.cpp).
    void switchOn(const Uuid& projectID);
    void switchOnFailed(const Uuid& projectID, const QString& reason);
    void sendSwitchedOn(const Project& project, ProjectHandOff snapshot);
    void noteFirstUpload(const Project& sent);
    void keepAsLocal(const Uuid& projectID, std::function<void(bool kept)> then);
    void deleteSwitchedOff(const Uuid& projectID);
    // The state once the project's work ended well: "synced" only when nothing of it is left
    // (or about to be sent: then "syncing").
    SyncState settledState(const Uuid& projectID) const;
    void publishSettled(const Uuid& projectID);
    // The project's zone is gone from the server: another device switched its sync off. This
    // device stops syncing it, keeps it as a local project and says so. Nothing of it is sent
    // again (and its zone is not made again) unless sync is switched on for it here.
    void projectLeftTheCloud(const Uuid& projectID);
    // Drops the conflicts listed for the project.
    void dropConflicts(const Uuid& projectID);
    void scheduleOfflineRetry();
    // A failure that says nothing against the edit itself (the network, the server busy or short
    // of resources, a race lost to another writer, storage full): the upload stays queued.
    static bool canClearLater(const CloudError& error);
    void noteWaitingUpload(const CloudError& error);
    bool heldBackListed(const Project& project);
    void queueOfflineUpload(const Project& project);
    void queueOfflineUpload(ProjectHandOff project);
    // Queues the upload of a project saved here (see `projectDidSave`).
    void handOver(const Project& project, ProjectHandOff snapshot);
    void dropOfflineUpload(const Uuid& projectID);
    bool isUploadQueued(const Uuid& projectID) const;
    // The snapshot of a queued upload: the one kept this session, the open project, or the stored.
    std::optional<Project> projectToUpload(const Uuid& projectID) const;
    // Tracks other devices deleted: those unchanged here go from the project, the others stay
    // as conflicts (`heldBack`). True when any went.
    bool removeTracksDeletedElsewhere(Project& project, bool& heldBack);
    void takeAwayTracksDeletedElsewhere(const Uuid& projectID);
    void projectOpened(const Project& project, std::shared_ptr<const std::optional<Project>> kept);
    void applyRemote(const Project& project);
    // Holds back the writes that note other devices' versions as synced here until the project
    // holding them is on the disk (`writeDownApplied`).
    void holdAppliedBases(const Uuid& projectID);
    // Before any other cloud work: waits for the project's snapshot, then writes the bases held
    // back, then runs `then` (the change tokens past what was applied).
    void writeDownApplied(std::function<void()> then = {});

    CloudKitSyncEngine& engine_;
    SyncIdentity& identity_;
    Scheduler& scheduler_;
    ProjectStorageService* storage_;
    AppState* app_ = nullptr;
    std::optional<Uuid> openedProjectID_; // the project open in the app state, as last seen
    std::map<Uuid, ProjectHandOff> pending_; // the latest snapshot waiting to be uploaded
    std::map<Uuid, ScopedTask> uploadTasks_;
    std::unique_ptr<OfflineSyncQueue> ownQueue_; // when none is given: kept in memory only
    OfflineSyncQueue& queue_;                    // operations waiting for the network
    std::set<Uuid> switchedOff_;
    ScopedTask periodicSync_;
    ScopedTask offlineRetry_;
    ScopedTask accountRetry_;
    bool isPerformingSync_ = false;
    bool fetchAgain_ = false; // a sync was asked for while a fetch ran
    bool isDraining_ = false;
    Duration retryDelay_ = offlineRetryInterval;
    bool waitingForServer_ = false; // the last upload waits because the server failed, not the network
    bool lastUploadWaits_ = false; // the last upload's failure left it waiting in the queue
    std::set<Uuid> uploading_; // taken from `pending_`, on their way to the server
    std::set<Uuid> queuedForSending_; // uploads whose queue entry was written as they were sent
    // The unsettled conflict of each track record (both versions), by project and record name.
    std::map<std::pair<Uuid, QString>, CloudError> conflictErrors_;
    // The records of each project the last upload could not build: by record name, what was not
    // sent and why, in words.
    std::map<Uuid, std::map<QString, QString>> unbuilt_;

    int switchWrites_ = 0; // writes of a project file that a sync switch waits for
    // Open projects whose sync is being switched on: nothing of them is sent before their file
    // says so.
    std::set<Uuid> switchingOn_;
    std::deque<std::function<Work()>> jobs_;
    bool jobRunning_ = false;
    std::shared_ptr<WorkerGate> gate_;
    std::unique_ptr<SerialQueue> worker_; // last: it ends first, before the state its work finishes
};

} // namespace cutova
