#include "sync/CollaborationSession.h"

#include "foundation/Log.h"
#include "foundation/Uuid.h"
#include "sync/CloudKitSchema.h"

#include <QRandomGenerator>

#include <algorithm>

namespace cutova {

namespace {

const Logger& collaborationSessionLog() {
    static const Logger logger(QStringLiteral("CollaborationSession"));
    return logger;
}

CloudReference collaborationProjectReference(const Uuid& projectID, const RecordZoneID& zone) {
    return CloudReference{RecordID{uuidString(projectID), zone}, ReferenceAction::deleteSelf};
}

} // namespace

const QStringList& CollaborationSession::cursorPalette() {
    static const QStringList palette{QStringLiteral("blue"),   QStringLiteral("green"), QStringLiteral("orange"),
                                     QStringLiteral("purple"), QStringLiteral("pink"),  QStringLiteral("cyan"),
                                     QStringLiteral("yellow")};
    return palette;
}

CollaborationSession::CollaborationSession(CloudContainer& container, SyncIdentity& identity, Scheduler& scheduler,
                                           const WallClock& clock, std::function<void()> poll, QObject* parent)
    : QObject(parent), container_(container), identity_(identity), scheduler_(scheduler), clock_(clock),
      poll_(std::move(poll)) {}

CollaborationSession::~CollaborationSession() = default;

RecordID CollaborationSession::presenceRecordID(const Uuid& projectID, const QString& deviceID, const RecordZoneID& zone) {
    return RecordID{uuidString(projectID) + QLatin1Char('_') + deviceID, zone};
}

QString CollaborationSession::joinIDs(const UuidSet& ids) {
    QStringList parts;
    for (const Uuid& id : ids) parts << uuidString(id);
    return parts.join(QLatin1Char(','));
}

UuidSet CollaborationSession::splitIDs(const QString& text) {
    UuidSet ids;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (auto id = parseUuid(piece)) ids.insert(*id);
    return ids;
}

CollaboratorInfo CollaborationSession::collaboratorFromRecord(const CloudRecord& record) {
    namespace F = CloudKitSchema::PresenceField;
    CollaboratorInfo info;
    info.id = record.string(F::deviceID).value_or(QString());
    info.userName = record.string(F::userName).value_or(QStringLiteral("Unknown"));
    info.cursorColor = record.string(F::cursorColor).value_or(QStringLiteral("blue"));
    info.currentTime = record.number(F::currentTime).value_or(0.0);
    info.selectedClipIDs = splitIDs(record.string(F::selectedClipIDs).value_or(QString()));
    info.lockedTrackIDs = splitIDs(record.string(F::lockedTrackIDs).value_or(QString()));
    info.lastHeartbeat = record.date(F::lastHeartbeat).value_or(QDateTime()); // none: the distant past
    info.isActive = record.boolean(F::isActive).value_or(false);
    return info;
}

bool CollaborationSession::isStale(const CollaboratorInfo& collaborator, const QDateTime& now) {
    if (!collaborator.lastHeartbeat.isValid()) return true;
    return collaborator.lastHeartbeat.msecsTo(now) > std::chrono::milliseconds(staleAfter).count();
}

QString CollaborationSession::nextCursorColor() const {
    const QStringList& palette = cursorPalette();
    for (const QString& colour : palette) {
        const bool taken = std::any_of(collaborators_.get().begin(), collaborators_.get().end(),
                                       [&](const CollaboratorInfo& c) { return c.cursorColor == colour; });
        if (!taken) return colour;
    }
    return palette[int(QRandomGenerator::global()->bounded(quint32(palette.size())))];
}

std::optional<CollaborationSession::Location> CollaborationSession::locate(const Uuid& projectID) {
    if (knownLocation_ && knownLocation_->first == projectID) return knownLocation_->second;
    const RecordID own = CloudKitSchema::projectRecordID(projectID);
    CloudDatabase& mine = container_.privateCloudDatabase();
    if (mine.fetchRecord(own)) {
        knownLocation_.emplace(projectID, Location{&mine, own.zoneID});
        return knownLocation_->second;
    }
    // Not one of the user's own projects: the zone another user shared, named the same.
    CloudDatabase& shared = container_.sharedCloudDatabase();
    auto zones = shared.fetchAllZones();
    if (!zones) return std::nullopt;
    for (const RecordZoneID& zone : zones.value())
        if (zone.zoneName == own.zoneID.zoneName) {
            knownLocation_.emplace(projectID, Location{&shared, zone});
            return knownLocation_->second;
        }
    return std::nullopt;
}

void CollaborationSession::startSession(const Uuid& projectID) {
    if (isActive.get()) return;
    ++generation_;
    // The record of an earlier session belongs to that session's deactivation now.
    presenceRecordID_.reset();
    database_ = nullptr;
    zone_.reset();
    activeProjectID = projectID;
    isActive = true;
    collaborationSessionLog().info("Starting collaboration session for project %s", uuidString(projectID));

    const std::uint64_t generation = generation_;
    if (knownLocation_ && knownLocation_->first == projectID) createPresenceRecord(projectID, generation);
    else scheduler_.post([this, projectID, generation] { createPresenceRecord(projectID, generation); }, this);
    heartbeatTask_ = scheduler_.every(heartbeatInterval, [this] { heartbeat(); }, this);
    pollingTask_ = scheduler_.every(pollingInterval, [this] { if (poll_) poll_(); }, this);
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
    CloudDatabase* database = database_;
    const std::optional<RecordID> recordID = presenceRecordID_;
    scheduler_.post(
        [this, generation, projectID, database, recordID] {
            deactivatePresence(generation, projectID.value_or(Uuid()), database, recordID);
        },
        this);
    collaborationSessionLog().info("Stopped collaboration session");
}

void CollaborationSession::createPresenceRecord(const Uuid& projectID, std::uint64_t generation) {
    // A session that ended (or was replaced) before its record was written makes none.
    if (generation != generation_ || !isActive.get()) return;
    auto where = locate(projectID);
    if (!where) {
        collaborationSessionLog().error("Failed to create presence: %s",
                                        QStringLiteral("the project %1 is not in the cloud").arg(uuidString(projectID)));
        return;
    }
    database_ = where->database;
    zone_ = where->zone;
    presenceRecordID_ = presenceRecordID(projectID, identity_.deviceID(), where->zone);

    namespace F = CloudKitSchema::PresenceField;
    CloudRecord record(CloudKitSchema::presenceRecordType, *presenceRecordID_);
    record.set(F::project, collaborationProjectReference(projectID, where->zone));
    record.set(F::deviceID, identity_.deviceID());
    record.set(F::userName, identity_.userName.get());
    record.set(F::cursorColor, nextCursorColor());
    record.set(F::currentTime, 0.0);
    record.set(F::selectedClipIDs, QString());
    record.set(F::lastHeartbeat, clock_.now());
    record.set(F::isActive, true);
    record.set(F::lockedTrackIDs, QString());
    // The record of an earlier session of this device may still be there: this one replaces it.
    auto saved = database_->modifyRecords({record}, {}, SavePolicy::allKeys);
    if (!saved) {
        collaborationSessionLog().error("Failed to create presence: %s", describe(saved.error()));
        knownLocation_.reset(); // looked up again next time: the project may have moved
        return;
    }
    collaborationSessionLog().info("Created presence record");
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
    auto fetched = database_->fetchRecord(*presenceRecordID_);
    if (!fetched) {
        if (fetched.error().code == CloudErrorCode::unknownItem) createPresenceRecord(*projectID, generation_);
        else collaborationSessionLog().error("Heartbeat failed: %s", describe(fetched.error()));
        return;
    }
    CloudRecord record = std::move(fetched).value();
    record.set(CloudKitSchema::PresenceField::lastHeartbeat, clock_.now());
    record.set(CloudKitSchema::PresenceField::isActive, true);
    if (auto saved = database_->saveRecord(record); !saved)
        collaborationSessionLog().error("Heartbeat failed: %s", describe(saved.error()));
}

void CollaborationSession::updatePresence(double currentTime, const UuidSet& selectedClipIDs, const UuidSet& lockedTrackIDs) {
    if (!presenceRecordID_ || !database_) return;
    const RecordID recordID = *presenceRecordID_;
    CloudDatabase* database = database_;
    const QString selected = joinIDs(selectedClipIDs), locked = joinIDs(lockedTrackIDs);
    scheduler_.post(
        [this, recordID, database, currentTime, selected, locked] {
            namespace F = CloudKitSchema::PresenceField;
            auto fetched = database->fetchRecord(recordID);
            if (!fetched) {
                collaborationSessionLog().error("Failed to update presence: %s", describe(fetched.error()));
                return;
            }
            CloudRecord record = std::move(fetched).value();
            record.set(F::currentTime, currentTime);
            record.set(F::selectedClipIDs, selected);
            record.set(F::lastHeartbeat, clock_.now());
            record.set(F::lockedTrackIDs, locked);
            if (auto saved = database->saveRecord(record); !saved)
                collaborationSessionLog().error("Failed to update presence: %s", describe(saved.error()));
        },
        this);
}

void CollaborationSession::deactivatePresence(std::uint64_t generation, const Uuid& projectID, CloudDatabase* database,
                                              const std::optional<RecordID>& recordID) {
    // A session of the same project started since writes the same record: it is that session's.
    const bool superseded = generation != generation_ && isActive.get() && activeProjectID.get() == projectID;
    if (recordID && database && !superseded) {
        auto fetched = database->fetchRecord(*recordID);
        bool done = false;
        if (fetched) {
            CloudRecord record = std::move(fetched).value();
            record.set(CloudKitSchema::PresenceField::isActive, false);
            done = bool(database->saveRecord(record));
        }
        if (!done) (void)database->deleteRecord(*recordID);
    }
    if (generation == generation_) presenceRecordID_.reset();
}

void CollaborationSession::fetchCollaborators(const Uuid& projectID) {
    if (!database_ || !zone_) {
        auto where = locate(projectID);
        if (!where) return;
        database_ = where->database;
        zone_ = where->zone;
    }
    namespace F = CloudKitSchema::PresenceField;
    CloudQuery query{CloudKitSchema::presenceRecordType,
                     {{F::project, collaborationProjectReference(projectID, *zone_)}, {F::isActive, true}},
                     {},
                     *zone_};
    auto found = database_->query(query);
    if (!found) {
        collaborationSessionLog().error("Failed to fetch presence: %s", describe(found.error()));
        return;
    }
    const QDateTime now = clock_.now();
    std::vector<CollaboratorInfo> list;
    for (const CloudRecord& record : found->records) {
        CollaboratorInfo info = collaboratorFromRecord(record);
        if (info.id == identity_.deviceID() || isStale(info, now)) continue;
        list.push_back(std::move(info));
    }
    if (list != collaborators_.get()) collaborators_ = std::move(list);
}

} // namespace cutova
