// Sharing projects with other people: a project's zone is shared with named users, each at a
// permission (read and write, or read only); the share's link leads them to it; the projects
// others shared with this user are listed with the owner's name and this user's role. The
// participants and permissions live on the server, which enforces them (a read-only
// participant's writes are refused by the database itself); what is held here is the last
// answer, re-read after every change and at every listing, so roles survive a restart.
// The editor calls the asynchronous forms (those taking `done`): the database is called on the
// manager's own worker thread, one operation at a time in the order asked, over a copy of the
// state taken when the operation's turn comes; the copy is published and `done` called on the
// main thread, so the window never waits for the server. The plain forms call the database on
// the calling thread (tests and tools). Main thread only; database errors are passed on unchanged.
#pragma once

#include "cloud/CloudDatabase.h"
#include "foundation/Published.h"
#include "foundation/Scheduler.h"
#include "foundation/Uuid.h"
#include "model/Project.h"
#include "state/SyncIdentity.h"
#include "sync/CloudKitSyncEngine.h"

#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

enum class ParticipantRole { owner, editor, viewer };

QString rawValue(ParticipantRole role);
std::optional<ParticipantRole> participantRoleFromRawValue(const QString& raw);
// The role a share's permission gives a participant who is not its owner.
ParticipantRole roleForPermission(ZonePermission permission);

// One person of a share: its owner or a participant.
struct ShareParticipant {
    QString userName;    // the account name the share names them by
    QString displayName; // the name shown: the owner's display name, else the account name
    ParticipantRole role = ParticipantRole::viewer;
    bool isCurrentUser = false;
    bool operator==(const ShareParticipant&) const = default;
};

// A project another user shared with this user.
struct SharedProjectInfo {
    Uuid id;
    QString name;
    QString ownerName;       // the owner's display name from the project, else their account name
    QString ownerAccount;    // the owner's account name
    ParticipantRole role = ParticipantRole::viewer; // this user's, from the share's permission
    RecordZoneID zoneID;     // the owner's zone, as the shared database names it
    bool operator==(const SharedProjectInfo&) const = default;
};

class SerialQueue;

class ShareManager {
  public:
    static constexpr const char* shareTitle = "Cutova Project";
    template <class T> using Done = std::function<void(const CloudResult<T>&)>;

    // `identity` names this user as a share's owner; outcomes of the asynchronous forms come back
    // through `scheduler`.
    ShareManager(CloudKitSyncEngine& engine, SyncIdentity& identity, Scheduler& scheduler = Scheduler::main());
    ~ShareManager();
    ShareManager(const ShareManager&) = delete;
    ShareManager& operator=(const ShareManager&) = delete;

    ObjectWillChange objectWillChange;
    // The people of each project this user shared (owner first), as last read from the server.
    Published<std::map<Uuid, std::vector<ShareParticipant>>> activeShares{objectWillChange};
    Published<std::vector<SharedProjectInfo>> sharedWithMeProjects{objectWillChange};

    // Makes the project shareable: it must be uploaded (its project record is fetched first), and
    // its share link is made. Nobody can open it until people are added.
    CloudResult<void> shareProject(const Uuid& projectID);
    // Shares the project with another user at a permission (an existing participant's changes).
    CloudResult<void> addParticipant(const Uuid& projectID, const QString& userName, ZonePermission permission);
    CloudResult<void> removeParticipant(const QString& userName, const Uuid& projectID);
    CloudResult<void> updatePermission(ZonePermission permission, const QString& userName, const Uuid& projectID);
    // Removes every participant; the project is this user's alone again.
    CloudResult<void> stopSharing(const Uuid& projectID);
    // Reads the project's share from the server: its people, or for a project shared with this
    // user, the owner and this user.
    CloudResult<void> loadShare(const Uuid& projectID);
    // The link that leads the project's participants to it ("https://<host>/share/<token>").
    CloudResult<QUrl> shareLink(const Uuid& projectID, const QString& host);

    // Lists the projects shared with this user with this user's permission in each; failures are
    // logged and keep the last list.
    void fetchSharedProjects();
    // Opens a share link: the project it leads to, when it is shared with this user (or is this
    // user's own); the list of shared projects is refreshed.
    CloudResult<SharedProjectInfo> acceptShare(const QUrl& link);
    // The shared project as it stands on the server: its fields, tracks, text tracks and
    // markers, with cloud sync on. Its later uploads go to the owner's zone.
    CloudResult<Project> fetchSharedProject(const SharedProjectInfo& info);

    // --- the same, off the main thread
    // Reads the project's share; an own project nobody shares yet is made shareable.
    void openShare(const Uuid& projectID, Done<void> done);
    void addParticipant(const Uuid& projectID, const QString& userName, ZonePermission permission, Done<void> done);
    void removeParticipant(const QString& userName, const Uuid& projectID, Done<void> done);
    void updatePermission(ZonePermission permission, const QString& userName, const Uuid& projectID, Done<void> done);
    void stopSharing(const Uuid& projectID, Done<void> done);
    void loadShare(const Uuid& projectID, Done<void> done);
    void shareLink(const Uuid& projectID, const QString& host, Done<QUrl> done);
    void fetchSharedProjects(Done<void> done);
    void acceptShare(const QUrl& link, Done<SharedProjectInfo> done);
    void fetchSharedProject(const SharedProjectInfo& info, Done<Project> done);
    // True while an asynchronous operation is queued or running, or its outcome has yet to arrive.
    bool hasWorkInFlight() const { return jobRunning_ || !jobs_.empty(); }

    ParticipantRole role(const Uuid& projectID) const;
    bool canEdit(const Uuid& projectID) const;
    bool isOwner(const Uuid& projectID) const;
    // The project's people, owner first; empty when it is not shared.
    std::vector<ShareParticipant> participants(const Uuid& projectID) const;
    std::optional<SharedProjectInfo> sharedWithMe(const Uuid& projectID) const;

  private:
    // What the operations read and change: the published state and this user's shown name.
    struct State {
        std::map<Uuid, std::vector<ShareParticipant>> activeShares;
        std::vector<SharedProjectInfo> sharedWithMe;
        QString displayName;
    };
    struct WorkerGate;
    using Job = std::function<std::function<void()>(State&)>;

    State snapshot() const;
    void publish(State state);
    // Runs the operation over the current state here and publishes what it changed.
    template <class T> CloudResult<T> now(const std::function<CloudResult<T>(State&)>& op) {
        State state = snapshot();
        CloudResult<T> result = op(state);
        publish(std::move(state));
        return result;
    }
    // Runs the operation on the worker once those asked before it ended; then, here, publishes
    // the state it left and calls `done`.
    template <class T> void later(std::function<CloudResult<T>(State&)> op, Done<T> done) {
        enqueue([op = std::move(op), done = std::move(done)](State& state) -> std::function<void()> {
            auto result = std::make_shared<CloudResult<T>>(op(state));
            return [done, result] {
                if (done) done(*result);
            };
        });
    }
    void enqueue(Job job);
    void startNextJob();

    // The operations over a state; the database is called on the calling thread.
    CloudResult<void> requireOwnShare(const State& state, const Uuid& projectID) const;
    CloudResult<void> shareProjectIn(State& state, const Uuid& projectID);
    CloudResult<void> addParticipantIn(State& state, const Uuid& projectID, const QString& userName, ZonePermission permission);
    CloudResult<void> removeParticipantIn(State& state, const QString& userName, const Uuid& projectID);
    CloudResult<void> updatePermissionIn(State& state, ZonePermission permission, const QString& userName, const Uuid& projectID);
    CloudResult<void> stopSharingIn(State& state, const Uuid& projectID);
    CloudResult<void> loadShareIn(State& state, const Uuid& projectID);
    CloudResult<void> openShareIn(State& state, const Uuid& projectID);
    CloudResult<QUrl> shareLinkIn(const State& state, const Uuid& projectID, const QString& host);
    CloudResult<void> fetchSharedProjectsIn(State& state);
    CloudResult<SharedProjectInfo> acceptShareIn(State& state, const QUrl& link);
    // The lookups behind participants() and sharedWithMe(), over the published state or a copy.
    static std::vector<ShareParticipant> participantsIn(const std::map<Uuid, std::vector<ShareParticipant>>& shares,
                                                        const Uuid& projectID);
    static std::optional<SharedProjectInfo> sharedWithMeIn(const std::vector<SharedProjectInfo>& projects,
                                                           const Uuid& projectID);
    std::optional<SharedProjectInfo> infoFromRecord(const CloudRecord& record, const RecordZoneID& zone,
                                                    ZonePermission permission) const;

    CloudKitSyncEngine& engine_;
    SyncIdentity& identity_;
    Scheduler& scheduler_;
    std::deque<Job> jobs_;
    bool jobRunning_ = false;
    std::shared_ptr<WorkerGate> gate_;
    std::unique_ptr<SerialQueue> worker_; // last: it ends first, before the state its work finishes
};

} // namespace cutova
