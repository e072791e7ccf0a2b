// The collaboration session of one open project: announces in the cloud that this device is
// editing it and lists who else is. While a session runs it keeps this device's presence record
// alive with a heartbeat, asks the sync coordinator for remote changes at a short interval, and
// lists the other devices' fresh, active presence records of the same project as collaborators,
// each with a name, a cursor colour, a playhead time, selected clips and locked tracks.
//
// Presence records live in the project's own zone, beside the project's records: in the private
// database for the project's owner, in the shared database for everyone the project is shared
// with, so every participant reads every other's. A record is named by the project and the device
// ("<PROJECT-UUID>_<device id>"), so a device has one record per project.
//
// Called on the main thread, which never waits for the cloud: every database call runs on the
// session's own worker thread, one at a time in the order asked, and its outcome comes back to
// the main thread through the scheduler. No call reports an error to its caller (failures are
// logged under "CollaborationSession").
#pragma once

#include "cloud/CloudDatabase.h"
#include "foundation/DateTime.h"
#include "foundation/Published.h"
#include "foundation/Scheduler.h"
#include "state/SyncIdentity.h"
#include "sync/CollaboratorPresence.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

class SerialQueue;

// Field names of the presence record ("CutovaPresence").
namespace CloudKitSchema::PresenceField {
inline const QString project = QStringLiteral("project");
inline const QString deviceID = QStringLiteral("deviceID");
inline const QString userName = QStringLiteral("userName");
inline const QString cursorColor = QStringLiteral("cursorColor");
inline const QString currentTime = QStringLiteral("currentTime");
inline const QString selectedClipIDs = QStringLiteral("selectedClipIDs");
inline const QString lastHeartbeat = QStringLiteral("lastHeartbeat");
inline const QString isActive = QStringLiteral("isActive");
inline const QString lockedTrackIDs = QStringLiteral("lockedTrackIDs");
} // namespace CloudKitSchema::PresenceField

class CollaborationSession : public QObject, public CollaboratorPresence {
  public:
    static constexpr Duration heartbeatInterval = 3s;
    static constexpr Duration pollingInterval = 2500ms;
    static constexpr Duration refreshInterval = 2s;
    // A presence exactly this old is still fresh; one a moment older is stale.
    static constexpr std::chrono::seconds staleAfter{30};
    // Bounds on what a presence carries and on what others' presences may take here: a record is
    // sent and read with at most this many selected clips and locked tracks, names of at most
    // this many characters; one collaborator is shown per account and device, at most a few
    // devices per account and a few collaborators in all.
    static constexpr int maximumListedIDs = 500;
    static constexpr qsizetype maximumTextLength = 256;
    static constexpr int maximumDevicesPerAccount = 4;
    static constexpr int maximumCollaborators = 16;
    // The cursor colours, in the order they are handed out.
    static const QStringList& cursorPalette();

    // `poll` runs the sync coordinator's incremental sync; none leaves the polling loop idle.
    CollaborationSession(CloudContainer& container, SyncIdentity& identity, Scheduler& scheduler, const WallClock& clock,
                         std::function<void()> poll = {}, QObject* parent = nullptr);
    ~CollaborationSession() override;

    ObjectWillChange objectWillChange;
    Published<bool> isActive{objectWillChange, false};
    Published<std::optional<Uuid>> activeProjectID{objectWillChange};
    // The other devices' fresh, active presences in the session's project, in the order the
    // cloud lists them; empty while no session runs.
    Published<std::vector<CollaboratorInfo>>& collaborators() override { return collaborators_; }

    // Starts the session for the project: the presence record is written at once when the
    // project's place in the cloud is known from an earlier session, else on the next turn; the
    // heartbeat, the polling and the collaborator refresh follow at their intervals. Nothing
    // changes while a session runs, also for another project.
    void startSession(const Uuid& projectID);
    // Stops the loops, empties the collaborators and marks this device's record inactive on the
    // next turn. Nothing happens while no session runs.
    void stopSession();

    // Writes the playhead time, the selection and the locked tracks into this device's record (on
    // the next turn), with a fresh heartbeat. Nothing happens while there is no record.
    void updatePresence(double currentTime, const UuidSet& selectedClipIDs, const UuidSet& lockedTrackIDs);

    // Reads the project's active presence records and replaces the collaborators with the fresh
    // ones of other devices once the answer is back. A failed query leaves them as they are.
    void fetchCollaborators(const Uuid& projectID);
    // The first palette colour no collaborator uses; a random one when all are taken.
    QString nextCursorColor() const;
    static QString cursorColorBeside(const std::vector<CollaboratorInfo>& others);
    // True while a database call is under way or its outcome has yet to reach the main thread.
    bool hasWorkInFlight() const { return inFlight_ > 0; }

    // This device's presence record while one exists (set when a session starts, cleared when its
    // deactivation ends).
    const std::optional<RecordID>& presenceRecordID() const { return presenceRecordID_; }
    // The database the session's project lives in (none until it was found).
    CloudDatabase* projectDatabase() const { return database_; }

    // --- the record format
    // "<PROJECT-UUID>_<device id>" in the given zone.
    static RecordID presenceRecordID(const Uuid& projectID, const QString& deviceID, const RecordZoneID& zone);
    // A collaborator from a presence record; missing or mistyped fields read as their defaults.
    static CollaboratorInfo collaboratorFromRecord(const CloudRecord& record);
    // More than `staleAfter` from the last heartbeat to `now`; a presence without one is stale.
    static bool isStale(const CollaboratorInfo& collaborator, const QDateTime& now);
    // Ids joined with "," (no spaces); the reverse drops empty pieces and pieces that are no UUID.
    // Both keep at most `maximumListedIDs`.
    static QString joinIDs(const UuidSet& ids);
    static UuidSet splitIDs(const QString& text);

  private:
    struct Location {
        CloudDatabase* database = nullptr;
        RecordZoneID zone;
    };
    struct WorkerGate;
    // Runs `work` on the worker; what it returns runs on the main thread afterwards.
    void runOnWorker(std::function<std::function<void()>()> work);
    // Finds the project's zone: the user's own (private database) or one shared with the user.
    // On the worker.
    static std::optional<Location> findLocation(CloudContainer& container, const Uuid& projectID);
    static CloudQuery presenceQuery(const Uuid& projectID, const RecordZoneID& zone);
    void showCollaborators(const std::vector<CloudRecord>& records);
    void createPresenceRecord(const Uuid& projectID, std::uint64_t generation);
    void heartbeat();
    void deactivatePresence(std::uint64_t generation, const Uuid& projectID, CloudDatabase* database,
                            const std::optional<RecordID>& recordID);

    CloudContainer& container_;
    SyncIdentity& identity_;
    Scheduler& scheduler_;
    const WallClock& clock_;
    std::function<void()> poll_;
    Published<std::vector<CollaboratorInfo>> collaborators_{objectWillChange};
    CloudDatabase* database_ = nullptr;
    std::optional<RecordZoneID> zone_;
    std::optional<RecordID> presenceRecordID_;
    // Where the last project was found, so a session started again writes its record at once.
    std::optional<std::pair<Uuid, Location>> knownLocation_;
    // Counts sessions: a deactivation knows the session it was started for.
    std::uint64_t generation_ = 0;
    bool presenceFailureLogged_ = false; // since the last record made
    ScopedTask presenceTask_;
    ScopedTask heartbeatTask_;
    ScopedTask pollingTask_;
    bool creating_ = false; // a presence record is being written
    int inFlight_ = 0;
    std::shared_ptr<WorkerGate> gate_;
    std::unique_ptr<SerialQueue> worker_; // last: it ends first, before the state its work finishes
};

} // namespace cutova
