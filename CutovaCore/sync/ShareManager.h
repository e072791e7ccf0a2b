// Sharing projects with other people: a project's zone is shared with named users, each at a
// permission (read and write, or read only); the share's link leads them to it; the projects
// others shared with this user are listed with the owner's name and this user's role. The
// participants and permissions live on the server, which enforces them (a read-only
// participant's writes are refused by the database itself); what is held here is the last
// answer, re-read after every change and at every listing, so roles survive a restart.
// Main thread only; database errors are passed on unchanged.
#pragma once

#include "cloud/CloudDatabase.h"
#include "foundation/Published.h"
#include "foundation/Uuid.h"
#include "model/Project.h"
#include "state/SyncIdentity.h"
#include "sync/CloudKitSyncEngine.h"

#include <QString>
#include <QUrl>

#include <map>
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

class ShareManager {
  public:
    static constexpr const char* shareTitle = "Cutova Project";

    // `identity` names this user as a share's owner.
    ShareManager(CloudKitSyncEngine& engine, SyncIdentity& identity);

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

    ParticipantRole role(const Uuid& projectID) const;
    bool canEdit(const Uuid& projectID) const;
    bool isOwner(const Uuid& projectID) const;
    // The project's people, owner first; empty when it is not shared.
    std::vector<ShareParticipant> participants(const Uuid& projectID) const;
    std::optional<SharedProjectInfo> sharedWithMe(const Uuid& projectID) const;

  private:
    CloudResult<void> requireOwnShare(const Uuid& projectID);
    std::optional<SharedProjectInfo> infoFromRecord(const CloudRecord& record, const RecordZoneID& zone,
                                                    ZonePermission permission) const;

    CloudKitSyncEngine& engine_;
    SyncIdentity& identity_;
};

} // namespace cutova
