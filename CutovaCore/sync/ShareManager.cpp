/*
 * Manages who shares a cloud project and which projects of others this user can open, by reading
 * and changing zone shares in the engine's private and shared databases. The functions that do
 * this work take a State, a copy of the shares, the shared-with-me list and the display name, and
 * change that copy rather than the published fields. Jobs go through a queue: startNextJob copies
 * the state on the caller's thread, the worker runs the job on the copy, and a turn of the
 * scheduler publishes the result, calls the job's finish function and starts the next job. A job
 * therefore sees what the one before it left. The gate, shared with the work in flight, is closed
 * by the destructor before it waits for the worker.
 */
#include "sync/ShareManager.h"

#include "capture/SerialQueue.h"
#include "foundation/Log.h"
#include "sync/CloudKitSchema.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <mutex>

namespace cutova {

namespace {

const Logger& shareLog() {
    static const Logger logger(QStringLiteral("ShareManager"));
    return logger;
}

CloudError shareManagerNotOwnerError() {
    return CloudError(CloudErrorCode::permissionFailure, QStringLiteral("Only the project's owner can change who shares it."));
}

} // namespace

// The three strings are also what participantRoleFromRawValue compares with, so changing one
// changes what is read back.
QString rawValue(ParticipantRole role) {
    switch (role) {
    case ParticipantRole::owner: return QStringLiteral("owner");
    case ParticipantRole::editor: return QStringLiteral("editor");
    case ParticipantRole::viewer: return QStringLiteral("viewer");
    }
    // Reached by a value outside the three roles, such as a cast number; the result is then a null
    // string.
    return {};
}

// Tries each role's own rawValue, so writing and reading cannot drift apart. The match is exact:
// "editor" is found, "Editor" and an empty string give none. A role added to the enum must be
// added to this list too.
std::optional<ParticipantRole> participantRoleFromRawValue(const QString& raw) {
    for (ParticipantRole role : {ParticipantRole::owner, ParticipantRole::editor, ParticipantRole::viewer})
        if (rawValue(role) == raw) return role;
    return std::nullopt;
}

// Never gives owner, since a zone permission says nothing of ownership; callers that mean the
// owner set that role themselves. Anything but readWrite counts as viewer.
ParticipantRole roleForPermission(ZonePermission permission) {
    return permission == ZonePermission::readWrite ? ParticipantRole::editor : ParticipantRole::viewer;
}

// Closed when the manager goes: work that ends afterwards hands nothing back.
struct ShareManager::WorkerGate {
    // Held by the worker from its second look at `open` until its result is posted, so the
    // destructor cannot close the gate between the two.
    std::mutex mutex;
    bool open = true;
};

// The gate is held by shared_ptr because the closures on the worker and in the scheduler keep a
// copy of it: they may still ask it after the manager is gone.
ShareManager::ShareManager(CloudKitSyncEngine& engine, SyncIdentity& identity, Scheduler& scheduler)
    : engine_(engine), identity_(identity), scheduler_(scheduler), gate_(std::make_shared<WorkerGate>()),
      worker_(std::make_unique<SerialQueue>(QStringLiteral("ShareManager"))) {}

ShareManager::~ShareManager() {
    {
        // The lock ends with this block, before the wait for the worker below. Held any longer, a
        // job that ends meanwhile would wait for the mutex while the destructor waits for the job.
        const std::lock_guard lock(gate_->mutex);
        gate_->open = false;
    }
    // Jobs that have not started are dropped unrun, and their finish functions with them.
    jobs_.clear();
    // Waits for the database call under way; it hands nothing back.
    worker_.reset();
}

// Copies the three values as they are at the call. The display name travels one way: jobs read it,
// and publish does not write it back.
ShareManager::State ShareManager::snapshot() const {
    return State{activeShares.get(), sharedWithMeProjects.get(), identity_.userName.get()};
}

// A field is assigned only where the job's copy differs, so a job that merely read leaves the
// published values untouched.
void ShareManager::publish(State state) {
    if (state.activeShares != activeShares.get()) activeShares = std::move(state.activeShares);
    if (state.sharedWithMe != sharedWithMeProjects.get()) sharedWithMeProjects = std::move(state.sharedWithMe);
}

// First in, first out. While a job runs, startNextJob returns at once and the new job waits for
// the turn that ends the running one.
void ShareManager::enqueue(Job job) {
    jobs_.push_back(std::move(job));
    startNextJob();
}

// The state is copied when the job's turn comes, after the jobs before it were published, so
// each job starts from what the one before it left.
void ShareManager::startNextJob() {
    // jobRunning_ is set until the scheduler's turn has come, not just until the worker is done:
    // starting a job in between would copy a state that lacks the last job's changes.
    if (jobRunning_ || jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    jobRunning_ = true;
    // snapshot() is evaluated here, before the worker is involved, so the worker never reads the
    // published fields. The lambda is mutable because the job writes to its copy of the state.
    worker_->async([this, gate = gate_, job = std::move(job), state = snapshot()]() mutable {
        {
            // Covers a job handed to the worker just before the manager began to go. The lock is
            // let go before the job runs, so the destructor need not wait for a database call
            // merely to close the gate.
            const std::lock_guard lock(gate->mutex);
            if (!gate->open) return;
        }
        // The slow part, outside the lock. What it returns is not called here but in the
        // scheduler's turn.
        std::function<void()> finish = job(state);
        const std::lock_guard lock(gate->mutex);
        if (!gate->open) return;
        scheduler_.post([this, gate, finish = std::move(finish), state = std::move(state)]() mutable {
            // The manager may have gone between the post and this turn. The closure owns its hold
            // on the gate, so it can ask before touching any member.
            if (!gate->open) return;
            // Cleared before finish is called, so a job that finish enqueues can start the queue
            // straight away; the startNextJob below then finds a job running and returns.
            jobRunning_ = false;
            // Comes before finish, so that whoever finish tells reads the new shares, and before
            // startNextJob, which copies the published fields.
            publish(std::move(state));
            if (finish) finish();
            startNextJob();
        });
    });
}

// Two sources are asked because they can differ: fetchSharedProject gives the engine an owner
// without adding the project to the shared-with-me list. A project that neither knows counts as
// this user's own.
CloudResult<void> ShareManager::requireOwnShare(const State& state, const Uuid& projectID) const {
    if (engine_.sharedProjectOwner(projectID) || sharedWithMeIn(state.sharedWithMe, projectID)) return Failure{shareManagerNotOwnerError()};
    return {};
}

CloudResult<void> ShareManager::shareProject(const Uuid& projectID) {
    return now<void>([&](State& s) { return shareProjectIn(s, projectID); });
}
CloudResult<void> ShareManager::addParticipant(const Uuid& projectID, const QString& userName, ZonePermission permission) {
    return now<void>([&](State& s) { return addParticipantIn(s, projectID, userName, permission); });
}
CloudResult<void> ShareManager::removeParticipant(const QString& userName, const Uuid& projectID) {
    return now<void>([&](State& s) { return removeParticipantIn(s, userName, projectID); });
}
CloudResult<void> ShareManager::updatePermission(ZonePermission permission, const QString& userName, const Uuid& projectID) {
    return now<void>([&](State& s) { return updatePermissionIn(s, permission, userName, projectID); });
}
CloudResult<void> ShareManager::stopSharing(const Uuid& projectID) {
    return now<void>([&](State& s) { return stopSharingIn(s, projectID); });
}
CloudResult<void> ShareManager::loadShare(const Uuid& projectID) {
    return now<void>([&](State& s) { return loadShareIn(s, projectID); });
}
CloudResult<QUrl> ShareManager::shareLink(const Uuid& projectID, const QString& host) {
    return now<QUrl>([&](State& s) { return shareLinkIn(s, projectID, host); });
}
// The result is dropped: a failure shows in the log, where fetchSharedProjectsIn writes it, and
// leaves the published list as it was.
void ShareManager::fetchSharedProjects() {
    (void)now<void>([&](State& s) { return fetchSharedProjectsIn(s); });
}
CloudResult<SharedProjectInfo> ShareManager::acceptShare(const QUrl& link) {
    return now<SharedProjectInfo>([&](State& s) { return acceptShareIn(s, link); });
}

// The variants with `done` capture their arguments by value, since a queued job can run after the
// caller's references have ended.
void ShareManager::openShare(const Uuid& projectID, Done<void> done) {
    later<void>([this, projectID](State& s) { return openShareIn(s, projectID); }, std::move(done));
}
void ShareManager::addParticipant(const Uuid& projectID, const QString& userName, ZonePermission permission, Done<void> done) {
    later<void>([this, projectID, userName, permission](State& s) { return addParticipantIn(s, projectID, userName, permission); },
                std::move(done));
}
void ShareManager::removeParticipant(const QString& userName, const Uuid& projectID, Done<void> done) {
    later<void>([this, projectID, userName](State& s) { return removeParticipantIn(s, userName, projectID); }, std::move(done));
}
void ShareManager::updatePermission(ZonePermission permission, const QString& userName, const Uuid& projectID, Done<void> done) {
    later<void>([this, permission, userName, projectID](State& s) { return updatePermissionIn(s, permission, userName, projectID); },
                std::move(done));
}
void ShareManager::stopSharing(const Uuid& projectID, Done<void> done) {
    later<void>([this, projectID](State& s) { return stopSharingIn(s, projectID); }, std::move(done));
}
void ShareManager::loadShare(const Uuid& projectID, Done<void> done) {
    later<void>([this, projectID](State& s) { return loadShareIn(s, projectID); }, std::move(done));
}
void ShareManager::shareLink(const Uuid& projectID, const QString& host, Done<QUrl> done) {
    later<QUrl>([this, projectID, host](State& s) { return shareLinkIn(s, projectID, host); }, std::move(done));
}
void ShareManager::fetchSharedProjects(Done<void> done) {
    later<void>([this](State& s) { return fetchSharedProjectsIn(s); }, std::move(done));
}
void ShareManager::acceptShare(const QUrl& link, Done<SharedProjectInfo> done) {
    later<SharedProjectInfo>([this, link](State& s) { return acceptShareIn(s, link); }, std::move(done));
}
// The job ignores its state: fetching the project's contents changes neither the shares nor the
// shared-with-me list.
void ShareManager::fetchSharedProject(const SharedProjectInfo& info, Done<Project> done) {
    later<Project>([this, info](State&) { return fetchSharedProject(info); }, std::move(done));
}

// Loads before creating, so a share that exists on the server but is not yet known here is found
// rather than made again.
CloudResult<void> ShareManager::openShareIn(State& state, const Uuid& projectID) {
    if (auto loaded = loadShareIn(state, projectID); !loaded) return loaded;
    // A loaded share lists at least its owner, so an empty list means that the user's own project
    // is not shared yet. A project of someone else ends here too, as it cannot be shared onward.
    if (sharedWithMeIn(state.sharedWithMe, projectID) || !participantsIn(state.activeShares, projectID).empty()) return {};
    return shareProjectIn(state, projectID);
}

// Makes the project shared by obtaining a link token for its zone. Nobody is added yet: the list
// that results holds the owner and whoever the zone already had.
CloudResult<void> ShareManager::shareProjectIn(State& state, const Uuid& projectID) {
    if (auto own = requireOwnShare(state, projectID); !own) return own;
    const RecordID recordID = CloudKitSchema::projectRecordID(projectID);
    // Only an uploaded project can be shared; a failed fetch is passed on as it came.
    if (auto fetched = engine_.privateDatabase().fetchRecord(recordID); !fetched) return Failure{fetched.error()};
    // Asked for to see that the zone can be shared; the token itself is not kept, and shareLinkIn
    // asks again when a link is wanted.
    auto token = engine_.privateDatabase().shareLinkToken(recordID.zoneID);
    if (!token) {
        shareLog().error("Failed to create share: %s", token.error().localizedDescription);
        return Failure{token.error()};
    }
    shareLog().info("Created share for project %s", uuidString(projectID));
    // Creates an empty entry if there is none. loadShareIn takes the entry as the sign of a share:
    // without it, a zone with no participants would be left out instead of being listed with its
    // owner alone.
    state.activeShares[projectID];
    return loadShareIn(state, projectID);
}

// Ends by reloading the list from the server rather than adding the name to it here, so the list
// shows what the server accepted.
CloudResult<void> ShareManager::addParticipantIn(State& state, const Uuid& projectID, const QString& userName,
                                                 ZonePermission permission) {
    if (auto own = requireOwnShare(state, projectID); !own) return own;
    // The name is trimmed before both checks, so blanks alone count as empty and the user's own
    // name is recognised with spaces around it.
    const QString name = userName.trimmed();
    if (name.isEmpty())
        return Failure{CloudError{CloudErrorCode::invalidArguments, QStringLiteral("Enter the account name of the person to add.")}};
    if (name == engine_.container().userName())
        return Failure{CloudError{CloudErrorCode::invalidArguments, QStringLiteral("You already own this project.")}};
    // With no entry for the project, it is shared first, which also checks that it was uploaded. A
    // failure there ends the call before anyone is added.
    if (!state.activeShares.count(projectID))
        if (auto shared = shareProjectIn(state, projectID); !shared) return shared;
    if (auto added = engine_.privateDatabase().shareZone(CloudKitSchema::projectZoneID(projectID), name, permission); !added)
        return added;
    shareLog().info("Added participant to project %s", uuidString(projectID));
    return loadShareIn(state, projectID);
}

CloudResult<void> ShareManager::removeParticipantIn(State& state, const QString& userName, const Uuid& projectID) {
    if (auto own = requireOwnShare(state, projectID); !own) return own;
    // Judged by the local entry: with none, there is nothing to remove and the call succeeds
    // without asking the server.
    if (!state.activeShares.count(projectID)) return {};
    if (auto removed = engine_.privateDatabase().unshareZone(CloudKitSchema::projectZoneID(projectID), userName); !removed)
        return removed;
    shareLog().info("Removed participant from project %s", uuidString(projectID));
    // The entry outlives the last participant. With owner and one guest, removing the guest
    // reloads a list of one, the owner, and the project still counts as shared until
    // stopSharingIn.
    return loadShareIn(state, projectID);
}

// Without an entry it succeeds and changes nothing, as in removeParticipantIn; with an entry, a
// name not on the list is an error.
CloudResult<void> ShareManager::updatePermissionIn(State& state, ZonePermission permission, const QString& userName,
                                                   const Uuid& projectID) {
    if (auto own = requireOwnShare(state, projectID); !own) return own;
    if (!state.activeShares.count(projectID)) return {};
    const auto people = participantsIn(state.activeShares, projectID);
    // The owner stands in the same list but has no zone permission to change, so that entry is
    // passed over.
    const bool known = std::any_of(people.begin(), people.end(), [&](const ShareParticipant& p) {
        return p.userName == userName && p.role != ParticipantRole::owner;
    });
    // shareZone, called below, is also how addParticipantIn adds people, so this check keeps a
    // change of permission from becoming an invitation.
    if (!known)
        return Failure{CloudError{CloudErrorCode::unknownItem, QStringLiteral("%1 does not share this project.").arg(userName)}};
    if (auto changed = engine_.privateDatabase().shareZone(CloudKitSchema::projectZoneID(projectID), userName, permission); !changed)
        return changed;
    return loadShareIn(state, projectID);
}

CloudResult<void> ShareManager::stopSharingIn(State& state, const Uuid& projectID) {
    if (auto own = requireOwnShare(state, projectID); !own) return own;
    if (!state.activeShares.count(projectID)) return {};
    // The participants come from the server, not from the local list, so people added from another
    // device are removed as well.
    auto shares = engine_.privateDatabase().fetchZoneShares(CloudKitSchema::projectZoneID(projectID));
    if (!shares) return Failure{shares.error()};
    // Ends at the first failure. Those already removed stay removed and the local entry stays, so
    // a second call gets past the check above and goes on with whoever is left.
    for (const ZoneShare& share : shares.value())
        if (auto removed = engine_.privateDatabase().unshareZone(CloudKitSchema::projectZoneID(projectID), share.participant); !removed)
            return removed;
    state.activeShares.erase(projectID);
    shareLog().info("Stopped sharing project %s", uuidString(projectID));
    return {};
}

// Rebuilds the project's participant list from the server, in one of two ways: through the shared
// database for a project of someone else, through the private one for this user's own. A failed
// fetch leaves the old list, except where the zone does not exist.
CloudResult<void> ShareManager::loadShareIn(State& state, const Uuid& projectID) {
    const QString me = engine_.container().userName();
    std::vector<ShareParticipant> people;
    if (auto info = sharedWithMeIn(state.sharedWithMe, projectID)) {
        auto mine = engine_.sharedDatabase().fetchZoneShares(info->zoneID);
        if (!mine) return Failure{mine.error()};
        // The owner is put first by hand, from the stored info, and the shares of the zone follow.
        people.push_back({info->ownerAccount, info->ownerName, ParticipantRole::owner, false});
        for (const ZoneShare& share : mine.value())
            people.push_back({share.participant, share.participant, roleForPermission(share.permission), share.participant == me});
        // With no share returned, the role falls to viewer, the lesser one, and canEdit then says
        // no.
        const ParticipantRole role =
            mine->empty() ? ParticipantRole::viewer : roleForPermission(mine->front().permission);
        // role and canEdit read the shared-with-me list, not the participants, so a permission the
        // owner changed must be written there too.
        for (SharedProjectInfo& entry : state.sharedWithMe)
            if (entry.id == projectID) entry.role = role;
        state.activeShares[projectID] = people;
        return {};
    }
    auto shares = engine_.privateDatabase().fetchZoneShares(CloudKitSchema::projectZoneID(projectID));
    if (!shares) {
        // A project that was never uploaded has no zone, so nobody shares it.
        if (shares.error().code == CloudErrorCode::zoneNotFound) {
            state.activeShares.erase(projectID);
            return {};
        }
        return Failure{shares.error()};
    }
    // No participants and no entry: the project is not shared, and none is added. With an entry,
    // the code goes on and lists the owner alone, as happens right after shareProjectIn.
    if (shares->empty() && !state.activeShares.count(projectID)) return {};
    // A display name of "Unknown" says nothing to other people, so the account name takes its
    // place.
    const QString ownerName = state.displayName == QLatin1String("Unknown") ? me : state.displayName;
    people.push_back({me, ownerName, ParticipantRole::owner, true});
    for (const ZoneShare& share : shares.value())
        people.push_back({share.participant, share.participant, roleForPermission(share.permission), false});
    state.activeShares[projectID] = people;
    return {};
}

// Fails for a project of someone else. The link's path is "/share/" and the token, the form that
// acceptShareIn takes apart again.
CloudResult<QUrl> ShareManager::shareLinkIn(const State& state, const Uuid& projectID, const QString& host) {
    if (auto own = requireOwnShare(state, projectID); !own) return Failure{own.error()};
    auto token = engine_.privateDatabase().shareLinkToken(CloudKitSchema::projectZoneID(projectID));
    if (!token) return Failure{token.error()};
    QUrl link;
    link.setScheme(QStringLiteral("https"));
    link.setHost(host);
    link.setPath(QStringLiteral("/share/") + token.value());
    return link;
}

// Gives nothing for a record that cannot be read as a project or whose name is not a UUID;
// fetchSharedProjectsIn then passes over it.
std::optional<SharedProjectInfo> ShareManager::infoFromRecord(const CloudRecord& record, const RecordZoneID& zone,
                                                              ZonePermission permission) const {
    auto fields = CloudKitSchema::projectFromRecord(record);
    if (!fields) return std::nullopt;
    auto id = parseUuid(record.recordID.recordName);
    if (!id) return std::nullopt;
    SharedProjectInfo info;
    info.id = *id;
    info.name = fields->name;
    info.ownerAccount = zone.ownerName;
    // The owner's name as the owner's own editor wrote it into the project, not an account id.
    info.ownerName = record.string(CloudKitSchema::ProjectField::ownerName).value_or(QString());
    // Takes the first usable name of four: the one in the project, the zone's owner, the record's
    // creator, then "Unknown". A project that says "Unknown" in a zone owned by "anna" shows
    // "anna".
    if (info.ownerName.isEmpty() || info.ownerName == QLatin1String("Unknown")) info.ownerName = zone.ownerName;
    if (info.ownerName.isEmpty()) info.ownerName = record.creatorUserName;
    if (info.ownerName.isEmpty()) info.ownerName = QStringLiteral("Unknown");
    info.role = roleForPermission(permission);
    info.zoneID = zone;
    return info;
}

// Reads every zone before changing anything: an error in any of them returns with the list, the
// shares and the engine's owners as they were, never half renewed.
CloudResult<void> ShareManager::fetchSharedProjectsIn(State& state) {
    CloudDatabase& shared = engine_.sharedDatabase();
    auto zones = shared.fetchAllZones();
    if (!zones) {
        shareLog().error("Failed to fetch shared projects: %s", zones.error().localizedDescription);
        return Failure{zones.error()};
    }
    const QString me = engine_.container().userName();
    std::vector<SharedProjectInfo> found;
    for (const RecordZoneID& zone : zones.value()) {
        // The shared database may hold zones that are not named for a project; they are passed
        // over.
        if (!CloudKitSchema::projectIDForZone(zone)) continue;
        auto mine = shared.fetchZoneShares(zone);
        // The query is sent only if the shares could be read; otherwise their error is carried in
        // `records`. One check then covers both, and `mine` is known to hold a value below it.
        auto records = mine ? shared.query(CloudQuery{CloudKitSchema::projectRecordType, {}, {}, zone})
                            : CloudResult<QueryResult>(Failure{mine.error()});
        if (!records) {
            shareLog().error("Failed to fetch shared projects: %s", records.error().localizedDescription);
            return Failure{records.error()};
        }
        // This user's own permission in the share decides the role.
        ZonePermission permission = ZonePermission::readOnly;
        // If no share names this user, the permission stays read-only.
        for (const ZoneShare& share : mine.value())
            if (share.participant == me) permission = share.permission;
        for (const CloudRecord& record : records->records)
            if (auto info = infoFromRecord(record, zone, permission)) found.push_back(std::move(*info));
    }
    // Done for every project found, new or known. With A and B in the old list and B and C found,
    // B and C get their owners here, and A is reset below.
    for (const SharedProjectInfo& info : found) engine_.setProjectOwner(info.id, info.ownerAccount);
    // Projects no longer shared with this user go back to being nobody's here.
    for (const SharedProjectInfo& old : state.sharedWithMe)
        if (std::none_of(found.begin(), found.end(), [&](const SharedProjectInfo& f) { return f.id == old.id; })) {
            engine_.setProjectOwner(old.id, QString());
            // Left in place, the old entry would make loadShareIn list this user as the owner of a
            // project that was someone else's.
            state.activeShares.erase(old.id);
        }
    // Comes last because the loop above still compares the old list with `found`, which this line
    // empties.
    state.sharedWithMe = std::move(found);
    return {};
}

// Turns a link into the project it leads to. A link to another user's project is answered from the
// refreshed shared-with-me list; one to the user's own is answered from the private database and
// adds nothing to that list.
CloudResult<SharedProjectInfo> ShareManager::acceptShareIn(State& state, const QUrl& link) {
    // The token is a single path segment, with or without a slash after it: "/share/aB_9-x/" gives
    // "aB_9-x", while "/share/" and "/share/a/b" do not match.
    static const QRegularExpression sharePath(QStringLiteral("^/share/([A-Za-z0-9_-]+)/?$"));
    const auto match = sharePath.match(link.path());
    if (!match.hasMatch())
        return Failure{CloudError{CloudErrorCode::invalidArguments, QStringLiteral("This is not a link to a shared project")}};
    const QString token = match.captured(1);
    auto target = engine_.sharedDatabase().resolveShareLink(token);
    if (!target) {
        // The owner's own link leads to their own project.
        if (target.error().code != CloudErrorCode::unknownItem) return Failure{target.error()};
        // Tried only after the shared database answered unknownItem. If the private one does not
        // know the token either, the first error is returned.
        auto own = engine_.privateDatabase().resolveShareLink(token);
        if (!own) return Failure{target.error()};
        auto projectID = CloudKitSchema::projectIDForZone(own->zoneID);
        auto record = projectID ? engine_.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(*projectID))
                                : CloudResult<CloudRecord>(Failure{target.error()});
        if (!record) return Failure{record.error()};
        // The permission here is a stand-by, since roleForPermission cannot give owner; the role
        // is set just below.
        auto info = infoFromRecord(record.value(), own->zoneID, ZonePermission::readWrite);
        if (!info) return Failure{target.error()};
        info->role = ParticipantRole::owner;
        // An empty account marks the project as no one else's: fetchSharedProject passes it to the
        // engine just as fetchSharedProjectsIn does for a project no longer shared.
        info->ownerAccount.clear();
        info->ownerName = state.displayName;
        return *info;
    }
    shareLog().info("Accepted share invitation");
    (void)fetchSharedProjectsIn(state);
    // Matched by zone, which is what the token resolves to. The result of the refresh is not
    // looked at: if it failed, the earlier list is searched, and a project already in it is still
    // found.
    for (const SharedProjectInfo& info : state.sharedWithMe)
        if (info.zoneID == target->zoneID) return info;
    return Failure{CloudError{CloudErrorCode::unknownItem, QStringLiteral("The shared project holds nothing yet")}};
}

// Builds the whole project from three reads: its record, its tracks and its markers. An error in
// any of them returns no project, though the owner and the tracks already noted stay with the
// engine.
CloudResult<Project> ShareManager::fetchSharedProject(const SharedProjectInfo& info) {
    // Comes first because the calls below name the project by its id alone, so the engine must
    // already know whose it is.
    engine_.setProjectOwner(info.id, info.ownerAccount);
    auto record = engine_.databaseFor(info.id).fetchRecord(engine_.projectRecordIDFor(info.id));
    if (!record) return Failure{record.error()};
    auto fields = CloudKitSchema::projectFromRecord(record.value());
    if (!fields)
        return Failure{CloudError{CloudErrorCode::unknownItem, QStringLiteral("The shared project has no name; it cannot be opened")}};
    Project project;
    project.id = info.id;
    project.name = fields->name;
    project.settings = fields->settings;
    project.createdAt = fields->createdAt;
    project.modifiedAt = fields->modifiedAt;
    project.timeline = Timeline{};
    project.isCloudEnabled = true;
    project.syncStatus = SyncStatus::synced;
    project.lastSyncedAt = QDateTime::currentDateTimeUtc();
    auto tracks = engine_.fetchTrackRecords(info.id);
    if (!tracks) return Failure{tracks.error()};
    for (const CloudRecord& r : tracks.value()) {
        // A record without an order counts as 0. The number goes to the engine; the tracks stand
        // in the project in the order they were fetched.
        const std::int64_t sortOrder = r.integer(CloudKitSchema::TrackField::sortOrder).value_or(0);
        const QString tag = r.recordChangeTag.value_or(QString());
        // A record is tried as a clip track, then as a text track; one that is neither is skipped
        // without failing the project. Clip tracks that are not video go to the audio list.
        if (auto track = CloudKitSchema::trackFromRecord(r)) {
            (track->type == TrackType::video ? project.timeline.videoTracks : project.timeline.audioTracks).push_back(*track);
            engine_.noteApplied(info.id, *track, tag, sortOrder);
        } else if (auto text = CloudKitSchema::textTrackFromRecord(r)) {
            project.timeline.textTracks.push_back(*text);
            engine_.noteApplied(info.id, *text, tag, sortOrder);
        }
    }
    const RecordID projectRecord = engine_.projectRecordIDFor(info.id);
    // A project without a markers record is no error: the query comes back empty and the timeline
    // keeps its default markers.
    auto markers = engine_.databaseFor(info.id).query(
        CloudQuery{CloudKitSchema::markersRecordType,
                   {{CloudKitSchema::MarkersField::project, CloudReference{projectRecord, ReferenceAction::deleteSelf}}},
                   {},
                   projectRecord.zoneID});
    if (!markers) return Failure{markers.error()};
    for (const CloudRecord& r : markers->records)
        if (auto list = CloudKitSchema::markersFromRecord(r)) {
            project.timeline.markers = *list;
            engine_.noteAppliedMarkers(info.id, *list, r.recordChangeTag.value_or(QString()));
            // The first record that can be read gives the whole list; later ones are neither
            // merged in nor noted.
            break;
        }
    return project;
}

// Returns a copy, and an empty list for a project without an entry. Looking it up does not create
// one, which matters because an entry marks a share.
std::vector<ShareParticipant> ShareManager::participantsIn(const std::map<Uuid, std::vector<ShareParticipant>>& shares,
                                                           const Uuid& projectID) {
    auto it = shares.find(projectID);
    return it == shares.end() ? std::vector<ShareParticipant>{} : it->second;
}

std::optional<SharedProjectInfo> ShareManager::sharedWithMeIn(const std::vector<SharedProjectInfo>& projects,
                                                              const Uuid& projectID) {
    for (const SharedProjectInfo& info : projects)
        if (info.id == projectID) return info;
    return std::nullopt;
}

// A project not in the shared-with-me list counts as owned, including one of someone else's before
// fetchSharedProjects has found it.
ParticipantRole ShareManager::role(const Uuid& projectID) const {
    if (auto info = sharedWithMe(projectID)) return info->role;
    return ParticipantRole::owner;
}

// Follows role, so a project that is not listed can be edited.
bool ShareManager::canEdit(const Uuid& projectID) const { return role(projectID) != ParticipantRole::viewer; }

bool ShareManager::isOwner(const Uuid& projectID) const { return role(projectID) == ParticipantRole::owner; }

// Reads the published shares, so changes of a job still under way do not show until its turn to
// publish.
std::vector<ShareParticipant> ShareManager::participants(const Uuid& projectID) const {
    return participantsIn(activeShares.get(), projectID);
}

std::optional<SharedProjectInfo> ShareManager::sharedWithMe(const Uuid& projectID) const {
    return sharedWithMeIn(sharedWithMeProjects.get(), projectID);
}

} // namespace cutova
