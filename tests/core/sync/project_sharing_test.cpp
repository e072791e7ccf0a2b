// Sharing a project between three people on one cloud: the owner shares it read-write with one
// and read-only with another; the editor's changes reach the owner, the read-only participant's
// writes are refused by the database itself (on PostgreSQL with the client's own checks turned
// off; the embedded SQLite store, one user's local store, refuses in its container layer), every
// participant may still keep their own presence beside the project, and a removed participant
// reads nothing more. Roles and participants are read from the server, so they outlive a restart.
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"

#include "cloud/PostgresCloudContainer.h"
#include "core/timeline/TimelineBuilders.h"
#include "sync/CloudKitSchema.h"
#include "sync/ShareManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace cutova {
namespace {

// One person's editor as far as sharing goes: own settings, identity, container, engine, shares.
struct SharingUser {
    // Only the container is passed in; the other members use their default initializers. The body
    // runs after all of them are built, so the engine and the share manager already exist when the
    // name and account status are set.
    SharingUser(std::unique_ptr<CloudContainer> cloud, const QString& displayName) : container(std::move(cloud)) {
        identity.userName = displayName;
        identity.accountStatus = AccountStatus::available;
    }
    QTemporaryDir folder;
    // Needs folder to be built first. The file goes when the temporary folder is removed, so a
    // user opened a second time begins with empty settings.
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    SyncIdentity identity{defaults};
    std::unique_ptr<CloudContainer> container;
    // Members are built in the order they are declared: the engine dereferences container and
    // shares takes the engine, so neither line may move up. Destruction runs the other way, and
    // the container outlives both.
    CloudKitSyncEngine engine{*container, identity, defaults};
    ShareManager shares{engine, identity};
    const QString& account() const { return container->userName(); }
};

// Every test starts with three users and a two-clip project that Alice has uploaded but not yet
// shared. Each user has a container and settings of their own, so they can learn of each other's
// changes only through the backend.
class ProjectSharing : public testing::CloudBackendTest {
  protected:
    void SetUpOnBackend() override {
        // Names of their own, so other tests' shares with the same roles stay out of the lists.
        static int run = 0;
        // The counter lasts as long as the process, so the first test uses alice_1, the next
        // alice_2, and so on across both backends.
        suffix_ = QStringLiteral("_%1").arg(++run);
        alice_ = open(QStringLiteral("alice"), QStringLiteral("Alice Archer"));
        bob_ = open(QStringLiteral("bob"), QStringLiteral("Bob Baker"));
        carol_ = open(QStringLiteral("carol"), QStringLiteral("Carol Cole"));

        project_ = Project(QStringLiteral("Launch Film"), ProjectSettings{});
        project_.timeline = Timeline{};
        // Two clips, because the editing test moves the second one and checks its new start.
        Track track = builders::track({builders::clipAt(0, 2), builders::clipAt(2, 3)});
        track.name = QStringLiteral("Video 1");
        project_.timeline.videoTracks.push_back(track);
        project_.isCloudEnabled = true;
        // A fatal failure here makes GoogleTest skip the test body, so the tests can take the
        // uploaded project for granted.
        ASSERT_TRUE(alice_->engine.uploadProject(project_));
        ASSERT_TRUE(alice_->engine.uploadTracks(project_));
    }

    // The account name gets the suffix, the display name does not. Calling this again with the
    // same name gives the same account a new engine and an empty settings folder, which is how a
    // restart is played.
    std::unique_ptr<SharingUser> open(const QString& name, const QString& displayName) {
        auto user = std::make_unique<SharingUser>(backend_->open(name + suffix_), displayName);
        // On PostgreSQL the server alone decides: the client's early checks are off.
        if (auto* pg = dynamic_cast<PostgresCloudContainer*>(user->container.get())) {
            // The cast gives null for the embedded store, which keeps its checks. Both stores are
            // switched because the owner works through the private one and participants through
            // the shared one.
            pg->privateStore().setClientChecksEnabled(false);
            pg->sharedStore().setClientChecksEnabled(false);
        }
        return user;
    }
    // The parameter is a C string, so it is turned into a QString to compare the text and not the
    // pointers.
    bool onPostgres() const { return QString::fromLatin1(GetParam()) == QLatin1String("postgresql"); }
    QString name(const char* base) const { return QString::fromLatin1(base) + suffix_; }

    // The tests rely on the resulting list: Alice at index 0, Bob at 1, Carol at 2. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void shareWithBobAndCarol() {
        ASSERT_TRUE(alice_->shares.addParticipant(project_.id, name("bob"), ZonePermission::readWrite));
        ASSERT_TRUE(alice_->shares.addParticipant(project_.id, name("carol"), ZonePermission::readOnly));
    }

    // The video track of the project as the owner's cloud holds it.
    std::optional<Track> aliceTrack() {
        // Fetches anew on each call, so two calls around a write show whether it was stored. The
        // first record is enough because the project has a single track. A failed fetch and an
        // empty result both give nullopt.
        auto records = alice_->engine.fetchTrackRecords(project_.id);
        if (!records || records->empty()) return std::nullopt;
        return CloudKitSchema::trackFromRecord(records->front());
    }

    QString suffix_;
    // Held by pointer so that a test can replace one user halfway through.
    std::unique_ptr<SharingUser> alice_, bob_, carol_;
    Project project_;
};

TEST_P(ProjectSharing, TheOwnerSeesEveryParticipantByNameWithTheirPermission) {
    shareWithBobAndCarol();
    const auto people = alice_->shares.participants(project_.id);
    ASSERT_EQ(people.size(), 3u);
    // The last field marks the person who is asking, so it is true for Alice alone. Bob and Carol
    // appear under their account names, not as Bob Baker and Carol Cole.
    EXPECT_EQ(people[0], (ShareParticipant{name("alice"), QStringLiteral("Alice Archer"), ParticipantRole::owner, true}));
    EXPECT_EQ(people[1], (ShareParticipant{name("bob"), name("bob"), ParticipantRole::editor, false}));
    EXPECT_EQ(people[2], (ShareParticipant{name("carol"), name("carol"), ParticipantRole::viewer, false}));
    EXPECT_TRUE(alice_->shares.isOwner(project_.id));

    // A permission changes both ways; a stranger's cannot be changed, and a stranger cannot share.
    ASSERT_TRUE(alice_->shares.updatePermission(ZonePermission::readWrite, name("carol"), project_.id));
    // readWrite shows up as editor and readOnly as viewer. Index 2 is still Carol because a
    // changed permission does not reorder the list.
    EXPECT_EQ(alice_->shares.participants(project_.id)[2].role, ParticipantRole::editor);
    ASSERT_TRUE(alice_->shares.updatePermission(ZonePermission::readOnly, name("carol"), project_.id));
    EXPECT_EQ(alice_->shares.participants(project_.id)[2].role, ParticipantRole::viewer);
    // Dave was never added, so the call must fail with unknownItem and must not add him as a side
    // effect; the count below stays at 3.
    auto stranger = alice_->shares.updatePermission(ZonePermission::readWrite, name("dave"), project_.id);
    ASSERT_FALSE(stranger);
    EXPECT_EQ(stranger.error().code, CloudErrorCode::unknownItem);
    EXPECT_EQ(alice_->shares.participants(project_.id).size(), 3u);
    // Bob calls the database directly, not his ShareManager, so the refusal has to come from below
    // it. Even a read-write participant may not hand out access.
    EXPECT_FALSE(bob_->engine.privateDatabase().shareZone(CloudKitSchema::projectZoneID(project_.id), name("carol"),
                                                          ZonePermission::readWrite));
}

TEST_P(ProjectSharing, EachParticipantListsTheProjectWithTheirOwnRoleAndTheOwnersName) {
    shareWithBobAndCarol();
    // sharedWithMeProjects stays empty until this call fills it.
    bob_->shares.fetchSharedProjects();
    carol_->shares.fetchSharedProjects();
    ASSERT_EQ(bob_->shares.sharedWithMeProjects->size(), 1u);
    ASSERT_EQ(carol_->shares.sharedWithMeProjects->size(), 1u);
    const SharedProjectInfo forBob = bob_->shares.sharedWithMeProjects->front();
    EXPECT_EQ(forBob.id, project_.id);
    EXPECT_EQ(forBob.name, QStringLiteral("Launch Film"));
    EXPECT_EQ(forBob.ownerName, QStringLiteral("Alice Archer")) << "the owner by name, not an account id";
    EXPECT_EQ(forBob.role, ParticipantRole::editor);
    EXPECT_EQ(carol_->shares.sharedWithMeProjects->front().role, ParticipantRole::viewer) << "not always editor";
    EXPECT_TRUE(bob_->shares.canEdit(project_.id));
    EXPECT_FALSE(bob_->shares.isOwner(project_.id));
    EXPECT_FALSE(carol_->shares.canEdit(project_.id));

    // A participant sees the owner and themselves.
    ASSERT_TRUE(carol_->shares.loadShare(project_.id));
    // Alice's own list has three entries, Carol's has two: Bob is left out of hers.
    const auto seen = carol_->shares.participants(project_.id);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].displayName, QStringLiteral("Alice Archer"));
    EXPECT_EQ(seen[0].role, ParticipantRole::owner);
    // The last field is now true for Carol, since she is the one asking.
    EXPECT_EQ(seen[1], (ShareParticipant{name("carol"), name("carol"), ParticipantRole::viewer, true}));

    // After a restart, everything is read from the server again: the same roles. Until then, a
    // shared project's uploads still go to its owner.
    auto restartedEngine = std::make_unique<CloudKitSyncEngine>(*bob_->container, bob_->identity, bob_->defaults);
    // The second engine has fetched nothing, so it can know the owner only from what the first one
    // left in the container, identity and settings they share.
    EXPECT_EQ(restartedEngine->sharedProjectOwner(project_.id), name("alice"));
    // This engine was built on parts of bob_, which the next line destroys, so it has to go first.
    restartedEngine.reset();
    // The new user is opened before the old one is destroyed. Its settings folder is new as well,
    // so the roles read below cannot come from local settings.
    bob_ = open(QStringLiteral("bob"), QStringLiteral("Bob Baker"));
    alice_ = open(QStringLiteral("alice"), QStringLiteral("Alice Archer"));
    EXPECT_TRUE(bob_->shares.sharedWithMeProjects->empty());
    bob_->shares.fetchSharedProjects();
    ASSERT_EQ(bob_->shares.sharedWithMeProjects->size(), 1u);
    EXPECT_EQ(bob_->shares.role(project_.id), ParticipantRole::editor);
    // Alice's new manager has to load the share before it can list anyone.
    ASSERT_TRUE(alice_->shares.loadShare(project_.id));
    ASSERT_EQ(alice_->shares.participants(project_.id).size(), 3u);
    EXPECT_EQ(alice_->shares.participants(project_.id)[1].role, ParticipantRole::editor);
    EXPECT_EQ(alice_->shares.participants(project_.id)[2].role, ParticipantRole::viewer);
}

TEST_P(ProjectSharing, AnEditorsEditReachesTheOwnerAndAReadOnlyParticipantsWriteIsRefused) {
    shareWithBobAndCarol();
    const QUrl link = alice_->shares.shareLink(project_.id, QStringLiteral("share.cutova.app")).value();

    // Bob opens the link and edits: renames the track and moves its second clip.
    auto forBob = bob_->shares.acceptShare(link);
    ASSERT_TRUE(forBob) << forBob.error().localizedDescription.toStdString();
    EXPECT_EQ(forBob->role, ParticipantRole::editor);
    auto bobsCopy = bob_->shares.fetchSharedProject(forBob.value());
    ASSERT_TRUE(bobsCopy) << bobsCopy.error().localizedDescription.toStdString();
    ASSERT_EQ(bobsCopy->timeline.videoTracks.size(), 1u);
    ASSERT_EQ(bobsCopy->timeline.videoTracks[0].clips.size(), 2u);
    Project bobs = bobsCopy.value();
    bobs.timeline.videoTracks[0].name = QStringLiteral("Bob's cut");
    bobs.timeline.videoTracks[0].clips[1].timelineStart = 4;
    bobs.name = QStringLiteral("Launch Film v2");
    ASSERT_TRUE(bob_->engine.uploadProject(bobs));
    // The value is the number of tracks sent: the project has one, so 1.
    auto sent = bob_->engine.uploadTracks(bobs);
    ASSERT_TRUE(sent) << sent.error().localizedDescription.toStdString();
    EXPECT_EQ(sent.value(), 1);

    // ... and it reaches Alice through her own change fetch.
    auto changes = alice_->engine.fetchChanges();
    ASSERT_TRUE(changes);
    // The fetched changes can hold other records besides the track, such as the project's.
    // trackFromRecord gives nothing for a record that is no track, so the loop looks for one match
    // and asks nothing of the order.
    bool trackArrived = false;
    for (const CloudRecord& r : changes->changedRecords)
        if (auto t = CloudKitSchema::trackFromRecord(r)) trackArrived = trackArrived || t->name == QStringLiteral("Bob's cut");
    EXPECT_TRUE(trackArrived);
    // Reads the stored track itself, apart from the change fetch above, to see that the clip's
    // move was saved along with the name.
    ASSERT_TRUE(aliceTrack());
    EXPECT_EQ(aliceTrack()->clips[1].timelineStart, 4);
    auto projectRecord = alice_->engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(project_.id));
    ASSERT_TRUE(projectRecord);
    EXPECT_EQ(projectRecord->string(CloudKitSchema::ProjectField::name), QStringLiteral("Launch Film v2"));
    EXPECT_EQ(projectRecord->string(CloudKitSchema::ProjectField::ownerName), QStringLiteral("Alice Archer"))
        << "an editor's save keeps the owner's name";

    // Carol can read the project but her write is refused, and nothing of it is stored.
    auto forCarol = carol_->shares.acceptShare(link);
    ASSERT_TRUE(forCarol);
    EXPECT_EQ(forCarol->role, ParticipantRole::viewer);
    auto carolsCopy = carol_->shares.fetchSharedProject(forCarol.value());
    ASSERT_TRUE(carolsCopy);
    EXPECT_EQ(carolsCopy->timeline.videoTracks[0].name, QStringLiteral("Bob's cut"));
    // Carol starts from a copy that already holds Bob's edit, so the refusal below is about her
    // permission and not about an outdated record.
    Project carols = carolsCopy.value();
    carols.timeline.videoTracks[0].name = QStringLiteral("Carol's cut");
    auto refused = carol_->engine.uploadTracks(carols);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, CloudErrorCode::permissionFailure) << refused.error().localizedDescription.toStdString();
    EXPECT_FALSE(carol_->engine.uploadProject(carols));
    EXPECT_EQ(aliceTrack()->name, QStringLiteral("Bob's cut"));
    // The same rule is now tried in plain SQL under Carol's account, past the container's record
    // calls. The static_cast holds because the test parameter has just been checked.
    if (onPostgres()) {
        auto* pg = static_cast<PostgresCloudContainer*>(carol_->container.get());
        auto updated = pg->runAsUser(QStringLiteral("UPDATE records SET record_type = 'X' WHERE owner = $1 RETURNING name"),
                                     {name("alice")});
        ASSERT_TRUE(updated);
        // RETURNING gives one row for each row changed. The statement itself succeeds, and the
        // empty result shows that it matched nothing she may update.
        EXPECT_TRUE(updated->empty()) << "the server lets a read-only participant change no row";
        auto deleted = pg->runAsUser(QStringLiteral("UPDATE zones SET deleted = 1 WHERE owner = $1 RETURNING name"), {name("alice")});
        // Either outcome will do here: an error, or a statement that changes no row.
        EXPECT_TRUE(!deleted || deleted->empty()) << "nor delete the zone";
    }

    // Her own presence beside the project is hers to write, even read-only; not someone else's.
    const RecordID projectID = carol_->engine.projectRecordIDFor(project_.id);
    CloudRecord presence(CloudKitSchema::presenceRecordType,
                         RecordID{uuidString(project_.id) + QStringLiteral("_CAROL-DEVICE"), projectID.zoneID});
    presence.set(QStringLiteral("project"), CloudReference{projectID, ReferenceAction::deleteSelf});
    presence.set(QStringLiteral("deviceID"), QStringLiteral("CAROL-DEVICE"));
    presence.set(QStringLiteral("isActive"), true);
    auto saved = carol_->engine.sharedDatabase().saveRecord(presence);
    ASSERT_TRUE(saved) << saved.error().localizedDescription.toStdString();
    // The update starts from the record the save returned, not from the local presence object,
    // which stays as it was and is used again further down.
    CloudRecord again = saved.value();
    again.set(QStringLiteral("isActive"), false);
    ASSERT_TRUE(carol_->engine.sharedDatabase().saveRecord(again));
    CloudRecord bobs_presence(CloudKitSchema::presenceRecordType,
                              RecordID{uuidString(project_.id) + QStringLiteral("_BOB-DEVICE"), bob_->engine.zoneFor(project_.id)});
    bobs_presence.set(QStringLiteral("project"), CloudReference{bob_->engine.projectRecordIDFor(project_.id), ReferenceAction::deleteSelf});
    bobs_presence.set(QStringLiteral("deviceID"), QStringLiteral("BOB-DEVICE"));
    bobs_presence.set(QStringLiteral("isActive"), true);
    auto bobsSaved = bob_->engine.sharedDatabase().saveRecord(bobs_presence);
    ASSERT_TRUE(bobsSaved);
    // Carol may read Bob's presence. Fetching it first gives her the current version, so the
    // failed save is a matter of permission and not of a conflict.
    CloudRecord hijack = carol_->engine.sharedDatabase().fetchRecord(bobs_presence.recordID).value();
    hijack.set(QStringLiteral("isActive"), false);
    auto hijacked = carol_->engine.sharedDatabase().saveRecord(hijack);
    ASSERT_FALSE(hijacked) << "another participant's presence is theirs";
    EXPECT_EQ(hijacked.error().code, CloudErrorCode::permissionFailure);
    EXPECT_FALSE(carol_->engine.sharedDatabase().deleteRecord(bobs_presence.recordID));
    // Still true, so neither the save nor the delete took effect. A missing field would count as
    // false and fail the check.
    EXPECT_TRUE(carol_->engine.sharedDatabase().fetchRecord(bobs_presence.recordID)->boolean(QStringLiteral("isActive")).value_or(false));
    ASSERT_TRUE(carol_->engine.sharedDatabase().deleteRecord(again.recordID)) << "her own she may delete";
    // The deleted record had isActive false; this saves the first version again, with true.
    // Alice's fetch below must therefore find true, which only the new record can give.
    ASSERT_TRUE(carol_->engine.sharedDatabase().saveRecord(presence));
    auto seen = alice_->engine.privateDatabase().fetchRecord(RecordID{presence.recordID.recordName, CloudKitSchema::projectZoneID(project_.id)});
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->boolean(QStringLiteral("isActive")), true);
    // The record lies in Alice's zone, yet its creator is Carol.
    EXPECT_EQ(seen->creatorUserName, name("carol"));

    // Alice removes Carol, who then reads nothing of the project.
    ASSERT_TRUE(alice_->shares.removeParticipant(name("carol"), project_.id));
    EXPECT_EQ(alice_->shares.participants(project_.id).size(), 2u);
    carol_->shares.fetchSharedProjects();
    EXPECT_TRUE(carol_->shares.sharedWithMeProjects->empty());
    // forCarol dates from before the removal: holding on to an old entry gives no access.
    EXPECT_FALSE(carol_->shares.fetchSharedProject(forCarol.value()));
    EXPECT_FALSE(carol_->engine.fetchTrackRecords(project_.id));
    auto again2 = carol_->shares.acceptShare(link);
    ASSERT_FALSE(again2);
    // The link that worked before now gives the same error a stranger gets.
    EXPECT_EQ(again2.error().code, CloudErrorCode::unknownItem);
    if (onPostgres()) {
        auto* pg = static_cast<PostgresCloudContainer*>(carol_->container.get());
        // count(*) returns one row even when nothing matches, so the query succeeds and the answer
        // is the text 0: Alice's rows are hidden from Carol, not reported as an error.
        auto rows = pg->runAsUser(QStringLiteral("SELECT count(*) FROM records WHERE owner = $1"), {name("alice")});
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows.value()[0][0], QStringLiteral("0"));
    }
}

TEST_P(ProjectSharing, StoppingSharingRemovesEveryParticipantAndAStrangersLinkLeadsNowhere) {
    shareWithBobAndCarol();
    const QUrl link = alice_->shares.shareLink(project_.id, QStringLiteral("share.cutova.app")).value();
    // Dave has an account on the same backend but was never added to the share.
    auto dave = open(QStringLiteral("dave"), QStringLiteral("Dave"));
    auto forDave = dave->shares.acceptShare(link);
    ASSERT_FALSE(forDave) << "a link grants nothing to someone the project is not shared with";
    EXPECT_EQ(forDave.error().code, CloudErrorCode::unknownItem);
    // The owner may open her own link and comes back as owner, not as a new participant.
    auto own = alice_->shares.acceptShare(link);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->role, ParticipantRole::owner);

    ASSERT_TRUE(alice_->shares.stopSharing(project_.id));
    // The list is empty, without even the owner, just as for a project that was never shared.
    EXPECT_TRUE(alice_->shares.participants(project_.id).empty());
    bob_->shares.fetchSharedProjects();
    EXPECT_TRUE(bob_->shares.sharedWithMeProjects->empty());
    EXPECT_EQ(bob_->shares.role(project_.id), ParticipantRole::owner) << "no longer shared: nobody's but one's own";
}

TEST_P(ProjectSharing, NothingChangesForAProjectThatIsNotSharedOrNotInTheCloud) {
    // Never shared: its owner's, editable, with nobody in it; the changes of a share do nothing.
    EXPECT_EQ(alice_->shares.role(project_.id), ParticipantRole::owner);
    EXPECT_TRUE(alice_->shares.canEdit(project_.id));
    EXPECT_TRUE(alice_->shares.isOwner(project_.id));
    EXPECT_TRUE(alice_->shares.participants(project_.id).empty());
    // With no share there is nothing to change, so all three calls succeed. In a shared project,
    // by contrast, updating someone who is not a participant gives unknownItem.
    EXPECT_TRUE(alice_->shares.removeParticipant(name("bob"), project_.id));
    EXPECT_TRUE(alice_->shares.updatePermission(ZonePermission::readWrite, name("bob"), project_.id));
    EXPECT_TRUE(alice_->shares.stopSharing(project_.id));
    // Asks the server as well, to show that none of these calls created a share along the way.
    EXPECT_TRUE(alice_->engine.privateDatabase().fetchZoneShares(CloudKitSchema::projectZoneID(project_.id))->empty());

    // A project that was never uploaded cannot be shared: the fetch's error, and no entry.
    const Uuid local = makeUuid();
    auto shared = alice_->shares.shareProject(local);
    ASSERT_FALSE(shared);
    // Either code is accepted, for a missing zone or for a missing record.
    EXPECT_TRUE(shared.error().code == CloudErrorCode::zoneNotFound || shared.error().code == CloudErrorCode::unknownItem);
    EXPECT_TRUE(alice_->shares.activeShares->empty());

    // Role names are their raw values, and nothing else makes one.
    for (ParticipantRole role : {ParticipantRole::owner, ParticipantRole::editor, ParticipantRole::viewer})
        EXPECT_EQ(participantRoleFromRawValue(rawValue(role)), role);
    // The match is case-sensitive: a capital letter is enough to give nullopt.
    EXPECT_EQ(participantRoleFromRawValue(QStringLiteral("Owner")), std::nullopt);
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(ProjectSharing);

} // namespace
} // namespace cutova
