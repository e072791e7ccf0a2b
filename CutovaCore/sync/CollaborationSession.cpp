/*
 * Keeps a presence record for this device in the open project's cloud zone and reads the others'
 * records to show who else is there. Database calls run as jobs on one serial worker, with their
 * inputs copied beforehand, and each job may hand back a step that runs through the scheduler. A
 * job can end after its session did, so the steps that set the session's record or its list check
 * the generation or the active project first. Until the record is made, heartbeats retry making it
 * and presence updates are dropped.
 */
#include "sync/CollaborationSession.h"

#include "capture/SerialQueue.h"
#include "foundation/Log.h"
#include "foundation/Uuid.h"
#include "sync/CloudKitSchema.h"

#include <QRandomGenerator>

#include <algorithm>
#include <map>
#include <mutex>

namespace cutova {

namespace {

const Logger& collaborationSessionLog() {
    static const Logger logger(QStringLiteral("CollaborationSession"));
    return logger;
}

// Used both to fill a presence record's project field and to query by it, so the two match. With
// deleteSelf, CloudKit deletes the presence records along with the project record they point to.
CloudReference collaborationProjectReference(const Uuid& projectID, const RecordZoneID& zone) {
    return CloudReference{RecordID{uuidString(projectID), zone}, ReferenceAction::deleteSelf};
}

} // namespace

// The order is the order of preference: cursorColorBeside hands out the first colour nobody shows.
// The names are stored in the records, so other devices read them as they stand here.
const QStringList& CollaborationSession::cursorPalette() {
    static const QStringList palette{QStringLiteral("blue"),   QStringLiteral("green"), QStringLiteral("orange"),
                                     QStringLiteral("purple"), QStringLiteral("pink"),  QStringLiteral("cyan"),
                                     QStringLiteral("yellow")};
    return palette;
}

// Closed when the session goes: work that ends afterwards hands nothing back.
struct CollaborationSession::WorkerGate {
    // Held for the check of the flag together with the post that follows it, so the gate cannot
    // close between the two. It is not held while a job's database work runs.
    std::mutex mutex;
    bool open = true;
};

CollaborationSession::CollaborationSession(CloudContainer& container, SyncIdentity& identity, Scheduler& scheduler,
                                           const WallClock& clock, std::function<void()> poll, QObject* parent)
    : QObject(parent), container_(container), identity_(identity), scheduler_(scheduler), clock_(clock),
      poll_(std::move(poll)), gate_(std::make_shared<WorkerGate>()),
      worker_(std::make_unique<SerialQueue>(QStringLiteral("CollaborationSession"))) {}

CollaborationSession::~CollaborationSession() {
    {
        // The gate has to close before the queue is reset: jobs still queued then return at their
        // first check, and the one under way finds it closed at its second.
        const std::lock_guard lock(gate_->mutex);
        gate_->open = false;
    }
    // Waits for the database call under way; the jobs after it hand nothing back.
    worker_.reset();
}

// The name is built from project and device alone, so each new session of this device on the
// project writes to the same record instead of adding another.
RecordID CollaborationSession::presenceRecordID(const Uuid& projectID, const QString& deviceID, const RecordZoneID& zone) {
    return RecordID{uuidString(projectID) + QLatin1Char('_') + deviceID, zone};
}

// Ids beyond the limit are left out without notice. An empty set gives an empty text, which
// splitIDs turns back into an empty set.
QString CollaborationSession::joinIDs(const UuidSet& ids) {
    QStringList parts;
    for (const Uuid& id : ids) {
        if (parts.size() >= maximumListedIDs) break;
        parts << uuidString(id);
    }
    return parts.join(QLatin1Char(','));
}

UuidSet CollaborationSession::splitIDs(const QString& text) {
    UuidSet ids;
    // Only as much text as the ids kept can fill is looked at, however long the field.
    const qsizetype longest = qsizetype(maximumListedIDs) * 40;
    // A plain UUID text has 36 characters, 37 with its comma, so 40 for each id leaves some room.
    // Pieces that do not parse are skipped and repeated ids fall together in the set; neither
    // counts towards the limit.
    for (const QString& piece : QStringView(text).left(longest).toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (int(ids.size()) >= maximumListedIDs) break;
        if (auto id = parseUuid(piece)) ids.insert(*id);
    }
    return ids;
}

CollaboratorInfo CollaborationSession::collaboratorFromRecord(const CloudRecord& record) {
    namespace F = CloudKitSchema::PresenceField;
    CollaboratorInfo info;
    info.id = record.string(F::deviceID).value_or(QString()).left(maximumTextLength);
    info.userName = record.string(F::userName).value_or(QStringLiteral("Unknown")).left(maximumTextLength);
    info.cursorColor = record.string(F::cursorColor).value_or(QStringLiteral("blue")).left(maximumTextLength);
    info.currentTime = record.number(F::currentTime).value_or(0.0);
    info.selectedClipIDs = splitIDs(record.string(F::selectedClipIDs).value_or(QString()));
    info.lockedTrackIDs = splitIDs(record.string(F::lockedTrackIDs).value_or(QString()));
    info.lastHeartbeat = record.date(F::lastHeartbeat).value_or(QDateTime()); // none: the distant past
    info.isActive = record.boolean(F::isActive).value_or(false);
    return info;
}

bool CollaborationSession::isStale(const CollaboratorInfo& collaborator, const QDateTime& now) {
    if (!collaborator.lastHeartbeat.isValid()) return true;
    // A heartbeat exactly staleAfter old still counts as fresh. One from a device whose clock runs
    // ahead does too: 5 seconds ahead gives -5000 ms, which is below any positive limit.
    return collaborator.lastHeartbeat.msecsTo(now) > std::chrono::milliseconds(staleAfter).count();
}

// Goes by the collaborators on show now, whereas createPresenceRecord goes by the records it has
// just queried.
QString CollaborationSession::nextCursorColor() const { return cursorColorBeside(collaborators_.get()); }

// Takes the first palette colour not in use: with blue and orange taken, the answer is green. Once
// all seven are taken, one is drawn at random and two people share it.
QString CollaborationSession::cursorColorBeside(const std::vector<CollaboratorInfo>& others) {
    const QStringList& palette = cursorPalette();
    for (const QString& colour : palette) {
        const bool taken =
            std::any_of(others.begin(), others.end(), [&](const CollaboratorInfo& c) { return c.cursorColor == colour; });
        if (!taken) return colour;
    }
    return palette[int(QRandomGenerator::global()->bounded(quint32(palette.size())))];
}

// Runs `work` on the worker, then posts the function it returns to the scheduler. Members that the
// owning thread changes belong in that returned function or in values captured before the call,
// not in `work` itself. An empty function is allowed when there is nothing to hand back.
void CollaborationSession::runOnWorker(std::function<std::function<void()>()> work) {
    ++inFlight_;
    worker_->async([this, gate = gate_, work = std::move(work)] {
        {
            const std::lock_guard lock(gate->mutex);
            if (!gate->open) return;
        }
        std::function<void()> finish = work();
        const std::lock_guard lock(gate->mutex);
        if (!gate->open) return;
        scheduler_.post(
            [this, finish = std::move(finish)] {
                // Lowered before the step runs, so a step that starts another job, as a failed
                // heartbeat does, raises the count afresh.
                --inFlight_;
                if (finish) finish();
            },
            this);
    });
}

// On the worker.
std::optional<CollaborationSession::Location> CollaborationSession::findLocation(CloudContainer& container,
                                                                                 const Uuid& projectID) {
    // Carries the zone along with the record name; the search among the shared zones below
    // compares only the zone's name, because its owner is someone else. An empty result means no
    // match, or that the shared zones could not be read.
    const RecordID own = CloudKitSchema::projectRecordID(projectID);
    CloudDatabase& mine = container.privateCloudDatabase();
    if (mine.fetchRecord(own)) return Location{&mine, own.zoneID};
    // Not one of the user's own projects: the zone another user shared, named the same.
    CloudDatabase& shared = container.sharedCloudDatabase();
    auto zones = shared.fetchAllZones();
    if (!zones) return std::nullopt;
    for (const RecordZoneID& zone : zones.value())
        if (zone.zoneName == own.zoneID.zoneName) return Location{&shared, zone};
    return std::nullopt;
}

void CollaborationSession::startSession(const Uuid& projectID) {
    // Also returns when the active session belongs to another project: the caller has to stop that
    // one first.
    if (isActive.get()) return;
    // Steps of earlier sessions carry the old number, so a late deactivation does not clear the
    // record this session is about to get.
    ++generation_;
    // The record of an earlier session belongs to that session's deactivation now.
    presenceRecordID_.reset();
    database_ = nullptr;
    zone_.reset();
    activeProjectID = projectID;
    isActive = true;
    collaborationSessionLog().info("Starting collaboration session for project %s", uuidString(projectID));

    // Comes after the generation and isActive are set, since createPresenceRecord returns at once
    // when either does not fit.
    createPresenceRecord(projectID, generation_);
    heartbeatTask_ = scheduler_.every(heartbeatInterval, [this] { heartbeat(); }, this);
    pollingTask_ = scheduler_.every(pollingInterval, [this] { if (poll_) poll_(); }, this);
    // Runs whether or not this device's own record was made, so the others can be shown even while
    // that still fails.
    presenceTask_ = scheduler_.every(refreshInterval, [this, projectID] { fetchCollaborators(projectID); }, this);
}

void CollaborationSession::stopSession() {
    if (!isActive.get()) return;
    const std::optional<Uuid> projectID = activeProjectID.get();
    isActive = false;
    activeProjectID = std::nullopt;
    collaborators_ = std::vector<CollaboratorInfo>{};
    presenceTask_.cancel();
    heartbeatTask_.cancel();
    pollingTask_.cancel();
    // The deactivation is tied to this session's record: a session started again before it runs
    // keeps its own presence.
    const std::uint64_t generation = generation_;
    // Copied before the job is queued: a session started right after this one clears the members,
    // and the job still needs the old values.
    CloudDatabase* database = database_;
    const std::optional<RecordID> recordID = presenceRecordID_;
    deactivatePresence(generation, projectID.value_or(Uuid()), database, recordID);
    collaborationSessionLog().info("Stopped collaboration session");
}

// The record is written on the worker: the project is found first when its place is not known,
// and the colours the others show are read before this device picks its own.
void CollaborationSession::createPresenceRecord(const Uuid& projectID, std::uint64_t generation) {
    // A session that ended (or was replaced) before its record was written makes none.
    if (generation != generation_ || !isActive.get() || creating_) return;
    // Allows one attempt at a time: a heartbeat that fires while the job is still out returns
    // above instead of queueing a second one. The step handed back clears it first, on success and
    // on failure.
    creating_ = true;
    std::optional<Location> known;
    // Only the last place found is kept, and only used for the same project; it saves the lookup
    // when a session on that project starts again.
    if (knownLocation_ && knownLocation_->first == projectID) known = knownLocation_->second;
    const QString device = identity_.deviceID(), userName = identity_.userName.get();
    const QDateTime now = clock_.now();
    struct Outcome {
        std::optional<Location> where;
        std::optional<std::vector<CloudRecord>> others;
        std::optional<QString> failure;
        QString colour;
    };
    runOnWorker([this, projectID, known, device, userName, now]() -> std::function<void()> {
        auto outcome = std::make_shared<Outcome>();
        outcome->where = known ? known : findLocation(container_, projectID);
        if (!outcome->where) {
            outcome->failure = QStringLiteral("the project %1 is not in the cloud").arg(uuidString(projectID));
        } else {
            namespace F = CloudKitSchema::PresenceField;
            const RecordZoneID zone = outcome->where->zone;
            auto found = outcome->where->database->query(presenceQuery(projectID, zone));
            std::vector<CollaboratorInfo> others;
            // When the query fails, the record is still written, with the first palette colour,
            // and `others` stays empty so that the list on show is not replaced.
            if (found) {
                outcome->others = found->records;
                // This device's own earlier record is left out, or its old colour would count as
                // taken and a rejoining device would change colour each time.
                for (const CloudRecord& r : found->records)
                    if (CollaboratorInfo c = collaboratorFromRecord(r); c.id != device && !isStale(c, now)) others.push_back(c);
            }
            outcome->colour = cursorColorBeside(others);
            CloudRecord record(CloudKitSchema::presenceRecordType, presenceRecordID(projectID, device, zone));
            record.set(F::project, collaborationProjectReference(projectID, zone));
            record.set(F::deviceID, device);
            record.set(F::userName, userName);
            record.set(F::cursorColor, outcome->colour);
            record.set(F::currentTime, 0.0);
            record.set(F::selectedClipIDs, QString());
            record.set(F::lastHeartbeat, now);
            record.set(F::isActive, true);
            record.set(F::lockedTrackIDs, QString());
            // The record of an earlier session of this device may still be there: this one replaces it.
            auto saved = outcome->where->database->modifyRecords({record}, {}, SavePolicy::allKeys);
            if (!saved) outcome->failure = describe(saved.error());
        }
        return [this, projectID, outcome] {
            creating_ = false;
            // The heartbeat tries again every few seconds: a failure is logged when it starts,
            // not at every try, until a record is made.
            if (outcome->failure) {
                if (!presenceFailureLogged_) collaborationSessionLog().error("Failed to create presence: %s", *outcome->failure);
                presenceFailureLogged_ = true;
                knownLocation_.reset(); // looked up again next time: the project may have moved
                return;
            }
            knownLocation_.emplace(projectID, *outcome->where);
            // Written for a session that has ended since: its deactivation is already under way.
            if (!isActive.get() || activeProjectID.get() != projectID) return;
            database_ = outcome->where->database;
            zone_ = outcome->where->zone;
            presenceRecordID_ = presenceRecordID(projectID, identity_.deviceID(), outcome->where->zone);
            if (outcome->others) showCollaborators(*outcome->others);
            presenceFailureLogged_ = false;
            collaborationSessionLog().info("Created presence record");
        };
    });
}

void CollaborationSession::heartbeat() {
    const std::optional<Uuid> projectID = activeProjectID.get();
    if (!projectID) return;
    // A record that could not be written (the project was not in the cloud yet, the server did
    // not answer) is made now, so the session is not left unseen for its whole life.
    if (!presenceRecordID_ || !database_) {
        createPresenceRecord(*projectID, generation_);
        return;
    }
    // Taken by value here because the members may be cleared or replaced before the job has run.
    const RecordID recordID = *presenceRecordID_;
    CloudDatabase* database = database_;
    const QDateTime now = clock_.now();
    const std::uint64_t generation = generation_;
    runOnWorker([this, recordID, database, now, generation, projectID = *projectID]() -> std::function<void()> {
        auto fetched = database->fetchRecord(recordID);
        std::optional<CloudError> failure;
        if (!fetched) {
            failure = fetched.error();
        } else {
            // The record is fetched and changed rather than built anew, so the playhead, selection
            // and locks that updatePresence wrote stay in it.
            CloudRecord record = std::move(fetched).value();
            record.set(CloudKitSchema::PresenceField::lastHeartbeat, now);
            record.set(CloudKitSchema::PresenceField::isActive, true);
            if (auto saved = database->saveRecord(record); !saved) failure = saved.error();
        }
        return [this, failure, generation, projectID] {
            if (!failure) return;
            // The record is gone from the server, so it is made again at once. The generation
            // passed on is that of the session that sent the heartbeat; if another has started
            // since, nothing is made.
            if (failure->code == CloudErrorCode::unknownItem) createPresenceRecord(projectID, generation);
            else collaborationSessionLog().error("Heartbeat failed: %s", describe(*failure));
        };
    });
}

void CollaborationSession::updatePresence(double currentTime, const UuidSet& selectedClipIDs, const UuidSet& lockedTrackIDs) {
    // A position sent before the record exists is dropped, not kept: the record starts at time 0
    // with nothing selected or locked, and the next update fills it.
    if (!presenceRecordID_ || !database_) return;
    const RecordID recordID = *presenceRecordID_;
    CloudDatabase* database = database_;
    const QString selected = joinIDs(selectedClipIDs), locked = joinIDs(lockedTrackIDs);
    const QDateTime now = clock_.now();
    // Does not capture the session: the job works only on copies and the database, and its steps
    // do nothing but log.
    runOnWorker([recordID, database, currentTime, selected, locked, now]() -> std::function<void()> {
        namespace F = CloudKitSchema::PresenceField;
        auto fetched = database->fetchRecord(recordID);
        if (!fetched) {
            const QString reason = describe(fetched.error());
            return [reason] { collaborationSessionLog().error("Failed to update presence: %s", reason); };
        }
        CloudRecord record = std::move(fetched).value();
        record.set(F::currentTime, currentTime);
        record.set(F::selectedClipIDs, selected);
        // An update also counts as a sign of life, so it puts off going stale just as a heartbeat
        // does.
        record.set(F::lastHeartbeat, now);
        record.set(F::lockedTrackIDs, locked);
        if (auto saved = database->saveRecord(record); !saved) {
            const QString reason = describe(saved.error());
            return [reason] { collaborationSessionLog().error("Failed to update presence: %s", reason); };
        }
        return {};
    });
}

void CollaborationSession::deactivatePresence(std::uint64_t generation, const Uuid& projectID, CloudDatabase* database,
                                              const std::optional<RecordID>& recordID) {
    (void)projectID;
    runOnWorker([this, generation, database, recordID]() -> std::function<void()> {
        // Marked inactive; a record that cannot be is removed. Jobs run in order, so a session of
        // the same project started again afterwards writes its record after this.
        if (recordID && database) {
            // Without a record id there is nothing to mark. Otherwise a failed fetch and a failed
            // save both leave `done` false and lead to the deletion, whose own result is ignored.
            auto fetched = database->fetchRecord(*recordID);
            bool done = false;
            if (fetched) {
                CloudRecord record = std::move(fetched).value();
                record.set(CloudKitSchema::PresenceField::isActive, false);
                done = bool(database->saveRecord(record));
            }
            if (!done) (void)database->deleteRecord(*recordID);
        }
        return [this, generation] {
            // If a new session has started meanwhile, the generation has moved on and the id may
            // already be that session's.
            if (generation == generation_) presenceRecordID_.reset();
        };
    });
}

// The active flag drops devices that left in an orderly way. One that ended without marking its
// record still matches, and is left out later by isStale.
CloudQuery CollaborationSession::presenceQuery(const Uuid& projectID, const RecordZoneID& zone) {
    namespace F = CloudKitSchema::PresenceField;
    return CloudQuery{CloudKitSchema::presenceRecordType,
                      {{F::project, collaborationProjectReference(projectID, zone)}, {F::isActive, true}},
                      {},
                      zone};
}

void CollaborationSession::showCollaborators(const std::vector<CloudRecord>& records) {
    const QDateTime now = clock_.now();
    std::vector<CollaboratorInfo> list;
    // Others' records are theirs to fill: one entry per account and device (its newest), a few
    // devices per account and a few entries in all, whatever number of records they made.
    std::map<std::pair<QString, QString>, std::size_t> seen;
    std::map<QString, int> devices;
    for (const CloudRecord& record : records) {
        CollaboratorInfo info = collaboratorFromRecord(record);
        if (info.id == identity_.deviceID() || isStale(info, now)) continue;
        const auto key = std::make_pair(record.creatorUserName, info.id);
        // Two records of one account for the same device, with heartbeats at 10:00:00 and
        // 10:00:05, become one entry: the later replaces the earlier in its place, and the device
        // count stays at 1.
        if (auto known = seen.find(key); known != seen.end()) {
            if (list[known->second].lastHeartbeat < info.lastHeartbeat) list[known->second] = std::move(info);
            continue;
        }
        // Records over a limit are skipped rather than ending the loop, because a later record may
        // still renew an entry already in the list.
        if (devices[record.creatorUserName] >= maximumDevicesPerAccount || int(list.size()) >= maximumCollaborators) continue;
        ++devices[record.creatorUserName];
        // Must come before the push: with two entries in the list, the index noted is 2, which is
        // where the new one lands.
        seen[key] = list.size();
        list.push_back(std::move(info));
    }
    // Assigned only when something differs, so a refresh that brings the same list does not set
    // the property again.
    if (list != collaborators_.get()) collaborators_ = std::move(list);
}

void CollaborationSession::fetchCollaborators(const Uuid& projectID) {
    std::optional<Location> where;
    // While the place is not known yet, the job looks it up itself instead of waiting for the
    // presence record to be made.
    if (database_ && zone_) where = Location{database_, *zone_};
    runOnWorker([this, projectID, where]() -> std::function<void()> {
        const std::optional<Location> found = where ? where : findLocation(container_, projectID);
        if (!found) return {};
        auto records = found->database->query(presenceQuery(projectID, found->zone));
        return [this, projectID, found, records] {
            if (!records) {
                collaborationSessionLog().error("Failed to fetch presence: %s", describe(records.error()));
                return;
            }
            // Only for the session that asked.
            if (activeProjectID.get() != projectID) return;
            // Only the place is filled in, not presenceRecordID_, so the heartbeat still sees that
            // the record is missing and goes on trying to make it.
            if (!database_ || !zone_) {
                database_ = found->database;
                zone_ = found->zone;
            }
            showCollaborators(records->records);
        };
    });
}

} // namespace cutova
