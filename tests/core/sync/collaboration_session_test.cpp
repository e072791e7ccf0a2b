// The collaboration session: two users on one project see each other's presence within a
// heartbeat and lose it when the other stops; presence records live in the project's own zone,
// where everyone the project is shared with reads them; a session stopped and started again at
// once keeps its presence. The record format and the session's rules are checked on their own.
#include "CloudEditorInstance.h"

#include "foundation/Log.h"
#include "support/CloudBackendTest.h"
#include "support/WaitFor.h"
#include "support/CloudBackends.h"
#include "sync/CollaborationLink.h"
#include "sync/CloudKitSchema.h"
#include "sync/CloudKitSyncEngine.h"
#include "sync/CollaborationSession.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace cutova {
namespace {

// One user's editor as far as presence goes: identity, engine and session over its container.
struct PresenceDevice {
    PresenceDevice(std::unique_ptr<CloudContainer> cloud, const QString& name, Scheduler& scheduler, const WallClock& clock)
        : container(std::move(cloud)), engine(*container, identity, defaults),
          session(*container, identity, scheduler, clock, [this] { ++polls; }) {
        identity.userName = name;
    }
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    SyncIdentity identity{defaults};
    std::unique_ptr<CloudContainer> container;
    CloudKitSyncEngine engine;
    CollaborationSession session;
    int polls = 0;
};

QStringList collaboratorNames(CollaborationSession& session) {
    QStringList names;
    for (const CollaboratorInfo& c : session.collaborators().get()) names << c.userName;
    return names;
}

class Presence : public testing::CloudBackendTest {
  protected:
    void SetUpOnBackend() override {
        // Fresh user names per test, so no earlier test's zones or records are seen.
        const QString suffix = QString::number(++run_) + QString::fromLatin1(GetParam()).left(2);
        alice_ = std::make_unique<PresenceDevice>(backend_->open(QStringLiteral("alice") + suffix), QStringLiteral("Alice"),
                                                  scheduler_, clock_);
        bob_ = std::make_unique<PresenceDevice>(backend_->open(QStringLiteral("bob") + suffix), QStringLiteral("Bob"),
                                                scheduler_, clock_);
        // Both stores name a collaborator by the account that wrote the presence, whatever name
        // the device sends (a device that never chose one sends "Unknown").
        aliceShown_ = alice_->container->userName();
        bobShown_ = bob_->container->userName();
        project_.id = QUuid::createUuid();
        project_.name = QStringLiteral("Together");
        project_.isCloudEnabled = true;
        ASSERT_TRUE(alice_->engine.uploadProject(project_));
        ASSERT_TRUE(alice_->container->privateCloudDatabase().shareZone(
            CloudKitSchema::projectZoneID(project_.id), bob_->container->userName(), ZonePermission::readWrite));
    }

    // Moves the sessions' time (and the wall clock with it) forward in small steps, letting the
    // database calls each step starts come back before the next.
    void advance(Duration by) {
        for (Duration step = 250ms; by > 0ns; by -= step) {
            clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(std::min(step, by)));
            scheduler_.advance(std::min(step, by));
            settle();
        }
    }
    // Runs what is due until no session waits for the cloud.
    void settle() {
        ASSERT_TRUE(testing::waitFor(
            [&] {
                scheduler_.runDue();
                for (PresenceDevice* device : {alice_.get(), bob_.get()})
                    if (device && device->session.hasWorkInFlight()) return false;
                return true;
            },
            30000));
    }

    static inline int run_ = 0;
    Scheduler scheduler_{Scheduler::Mode::virtualTime};
    ManualWallClock clock_{QDateTime::currentDateTimeUtc()};
    std::unique_ptr<PresenceDevice> alice_, bob_;
    QString aliceShown_, bobShown_;
    Project project_;
};

TEST_P(Presence, TwoUsersSeeEachOtherWithinAHeartbeatAndNotAfterOneStops) {
    alice_->session.startSession(project_.id);
    settle();
    bob_->session.startSession(project_.id);
    advance(CollaborationSession::heartbeatInterval);
    EXPECT_EQ(collaboratorNames(alice_->session), QStringList{bobShown_});
    EXPECT_EQ(collaboratorNames(bob_->session), QStringList{aliceShown_});
    EXPECT_GE(alice_->polls, 1);

    // Both records lie in the project's zone in Alice's database; Bob reaches it as shared.
    const RecordZoneID zone = CloudKitSchema::projectZoneID(project_.id);
    ASSERT_TRUE(bob_->session.presenceRecordID());
    EXPECT_EQ(bob_->session.presenceRecordID()->zoneID.zoneName, zone.zoneName);
    EXPECT_EQ(bob_->session.presenceRecordID()->zoneID.ownerName, alice_->container->userName());
    EXPECT_EQ(bob_->session.projectDatabase(), &bob_->container->sharedCloudDatabase());
    auto bobsRecord = alice_->container->privateCloudDatabase().fetchRecord(
        CollaborationSession::presenceRecordID(project_.id, bob_->identity.deviceID(), zone));
    ASSERT_TRUE(bobsRecord) << describe(bobsRecord.error()).toStdString();
    EXPECT_EQ(bobsRecord->string(CloudKitSchema::PresenceField::userName), bobShown_);
    // Nothing is left in Bob's own database.
    auto bobsOwn = bob_->container->privateCloudDatabase().query(CloudQuery{CloudKitSchema::presenceRecordType});
    EXPECT_TRUE(!bobsOwn || bobsOwn->records.empty());

    // What Bob does reaches Alice with the next refresh; the colours differ.
    const Uuid clip = QUuid::createUuid(), track = QUuid::createUuid();
    bob_->session.updatePresence(12.5, {clip}, {track});
    advance(CollaborationSession::refreshInterval);
    ASSERT_EQ(alice_->session.collaborators().get().size(), 1u);
    const CollaboratorInfo seen = alice_->session.collaborators().get()[0];
    EXPECT_EQ(seen.id, bob_->identity.deviceID());
    EXPECT_DOUBLE_EQ(seen.currentTime, 12.5);
    EXPECT_EQ(seen.selectedClipIDs, UuidSet{clip});
    EXPECT_EQ(seen.lockedTrackIDs, UuidSet{track});
    EXPECT_TRUE(seen.isActive);
    // Alice took the first colour; Bob, starting after her, the next one.
    EXPECT_EQ(seen.cursorColor, QStringLiteral("green"));
    ASSERT_EQ(bob_->session.collaborators().get().size(), 1u);
    EXPECT_EQ(bob_->session.collaborators().get()[0].cursorColor, QStringLiteral("blue"));

    bob_->session.stopSession();
    EXPECT_TRUE(bob_->session.collaborators().get().empty());
    advance(CollaborationSession::refreshInterval);
    EXPECT_TRUE(alice_->session.collaborators().get().empty());
    EXPECT_FALSE(bob_->session.presenceRecordID());
    auto after = alice_->container->privateCloudDatabase().fetchRecord(bobsRecord->recordID);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->boolean(CloudKitSchema::PresenceField::isActive), false);

    // A device that vanishes without stopping is dropped once its heartbeat is 30 s old.
    bob_->session.startSession(project_.id);
    advance(CollaborationSession::heartbeatInterval);
    ASSERT_EQ(collaboratorNames(alice_->session), QStringList{bobShown_});
    bob_.reset(); // no deactivation runs
    advance(CollaborationSession::staleAfter);
    EXPECT_EQ(collaboratorNames(alice_->session), QStringList{bobShown_}); // exactly 30 s: still there
    advance(CollaborationSession::refreshInterval);
    EXPECT_TRUE(alice_->session.collaborators().get().empty());
}

// Participants flood the project with presence records the store takes (as many devices as each
// account may keep, id lists as long as the store keeps, names as long as it allows): the store
// then holds more collaborators than the owner's editor shows and longer lists than it reads, so
// the editor's own limits are what bound the view: at most a few devices per account, a few
// entries in all, one per device, and each list cut to its bound.
TEST_P(Presence, AFloodOfPresenceRecordsIsShownBoundedByTheEditorsOwnLimits) {
    namespace F = CloudKitSchema::PresenceField;
    alice_->session.startSession(project_.id);
    settle();
    const RecordZoneID zone{CloudKitSchema::projectZoneID(project_.id).zoneName, alice_->container->userName()};
    QStringList ids;
    for (int i = 0; i < 1600; ++i) ids << uuidString(QUuid::createUuid());
    const QString list = ids.join(QLatin1Char(','));
    // Enough accounts that their devices outnumber what the editor lists.
    const int accounts = CollaborationSession::maximumCollaborators / CollaborationSession::maximumDevicesPerAccount + 2;
    std::vector<std::unique_ptr<CloudContainer>> flooders;
    for (int k = 0; k < accounts; ++k) {
        flooders.push_back(backend_->open(QStringLiteral("flood%1").arg(k) + bob_->container->userName()));
        ASSERT_TRUE(alice_->container->privateCloudDatabase().shareZone(CloudKitSchema::projectZoneID(project_.id),
                                                                         flooders.back()->userName(), ZonePermission::readOnly));
    }
    int stored = 0;
    for (int k = 0; k < accounts; ++k) {
        for (int i = 0; i < 2 * CollaborationSession::maximumDevicesPerAccount; ++i) {
            const QString device = QStringLiteral("flood-%1-%2").arg(k).arg(i);
            CloudRecord r(CloudKitSchema::presenceRecordType, CollaborationSession::presenceRecordID(project_.id, device, zone));
            r.set(F::project, CloudReference{RecordID{uuidString(project_.id), zone}, ReferenceAction::deleteSelf});
            r.set(F::deviceID, device);
            r.set(F::userName, QString(240, QLatin1Char('x')));
            r.set(F::cursorColor, QStringLiteral("blue"));
            r.set(F::currentTime, 0.0);
            r.set(F::selectedClipIDs, list);
            r.set(F::lockedTrackIDs, list);
            r.set(F::lastHeartbeat, clock_.now());
            r.set(F::isActive, true);
            auto saved = flooders[std::size_t(k)]->sharedCloudDatabase().saveRecord(r);
            ASSERT_TRUE(saved) << saved.error().localizedDescription.toStdString();
            ++stored;
        }
    }
    ASSERT_GT(stored, CollaborationSession::maximumCollaborators);

    // What the owner's editor reads: more than it lists, with longer lists than it keeps.
    auto held = alice_->container->privateCloudDatabase().query(CloudQuery{CloudKitSchema::presenceRecordType, {}, {}, zone});
    ASSERT_TRUE(held);
    int flooding = 0, longest = 0;
    for (const CloudRecord& r : held->records) {
        if (!r.string(F::deviceID).value_or(QString()).startsWith(QLatin1String("flood-"))) continue;
        ++flooding;
        longest = std::max(longest, int(r.string(F::selectedClipIDs).value_or(QString()).count(QLatin1Char(',')) + 1));
    }
    ASSERT_GT(flooding, CollaborationSession::maximumCollaborators) << "the store keeps fewer than the editor lists";
    ASSERT_GT(longest, CollaborationSession::maximumListedIDs) << "the store keeps shorter lists than the editor reads";

    advance(CollaborationSession::refreshInterval);
    const auto& shown = alice_->session.collaborators().get();
    EXPECT_EQ(int(shown.size()), CollaborationSession::maximumCollaborators);
    QStringList devices;
    std::map<QString, int> perAccount;
    for (const CollaboratorInfo& c : shown) {
        EXPECT_FALSE(devices.contains(c.id)) << "one entry per device";
        devices << c.id;
        ++perAccount[c.id.section(QLatin1Char('-'), 1, 1)];
        EXPECT_EQ(int(c.selectedClipIDs.size()), CollaborationSession::maximumListedIDs);
        EXPECT_EQ(int(c.lockedTrackIDs.size()), CollaborationSession::maximumListedIDs);
        EXPECT_LE(c.userName.size(), CollaborationSession::maximumTextLength);
    }
    for (const auto& [account, count] : perAccount) EXPECT_LE(count, CollaborationSession::maximumDevicesPerAccount) << account.toStdString();
    // What this device sends is bounded the same way.
    UuidSet many;
    for (const QString& id : ids) many.insert(*parseUuid(id));
    EXPECT_EQ(int(CollaborationSession::splitIDs(CollaborationSession::joinIDs(many)).size()), CollaborationSession::maximumListedIDs);
}

// Stopping and at once starting again: the first session's deactivation must not take the new
// session's presence away, and must not clear its record id.
TEST_P(Presence, AQuickRestartKeepsTheNewSessionsPresence) {
    bob_->session.startSession(project_.id);
    settle();
    ASSERT_TRUE(bob_->session.presenceRecordID());
    const RecordID record = *bob_->session.presenceRecordID();

    bob_->session.stopSession();
    bob_->session.startSession(project_.id);
    settle(); // the old deactivation, then the new creation
    ASSERT_TRUE(bob_->session.presenceRecordID());
    EXPECT_EQ(*bob_->session.presenceRecordID(), record);
    auto stored = alice_->container->privateCloudDatabase().fetchRecord(record);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->boolean(CloudKitSchema::PresenceField::isActive), true);

    // Seen by the other user before any heartbeat could have repaired it.
    alice_->session.startSession(project_.id);
    advance(CollaborationSession::refreshInterval);
    EXPECT_EQ(collaboratorNames(alice_->session), QStringList{bobShown_});
}

// A project that is not in the cloud yet gets its presence once it is; meanwhile the failure is
// logged once, not at every heartbeat.
TEST_P(Presence, AProjectNotInTheCloudYetLogsItsPresenceFailureOnce) {
    auto failures = [] {
        const auto entries = LogStore::shared().entries();
        return std::count_if(entries.begin(), entries.end(), [](const LogEntry& e) {
            return e.category == QLatin1String("CollaborationSession") && e.message.startsWith(QLatin1String("Failed to create presence"));
        });
    };
    Project later;
    later.id = QUuid::createUuid();
    later.name = QStringLiteral("Later");
    const auto before = failures();
    alice_->session.startSession(later.id);
    advance(10 * CollaborationSession::heartbeatInterval);
    EXPECT_EQ(failures(), before + 1);
    EXPECT_FALSE(alice_->session.presenceRecordID());

    ASSERT_TRUE(alice_->engine.uploadProject(later));
    advance(CollaborationSession::heartbeatInterval);
    EXPECT_TRUE(alice_->session.presenceRecordID());
    EXPECT_EQ(failures(), before + 1);
    alice_->session.stopSession();
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(Presence);

} // namespace
} // namespace cutova

namespace cutova {
namespace {

// A presence record's fields read with their defaults; id lists split loosely; a presence is
// stale only past 30 s; colours are handed out in palette order.
TEST(PresenceRecord, FieldsIdListsStalenessAndColours) {
    namespace F = CloudKitSchema::PresenceField;
    const Uuid id = QUuid::createUuid();
    struct IDCase {
        QString text;
        UuidSet expected;
    };
    for (const IDCase& c : std::vector<IDCase>{{QString(), {}},
                                               {QStringLiteral(",,") + uuidString(id) + QStringLiteral(",nope,"), {id}},
                                               {uuidString(id).toLower(), {id}}}) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(CollaborationSession::splitIDs(c.text), c.expected);
    }
    EXPECT_EQ(CollaborationSession::splitIDs(CollaborationSession::joinIDs({id, QUuid::createUuid()})).size(), 2u);

    CloudRecord bare(CloudKitSchema::presenceRecordType, RecordID{QStringLiteral("x")});
    bare.set(F::currentTime, QStringLiteral("not a number"));
    const CollaboratorInfo empty = CollaborationSession::collaboratorFromRecord(bare);
    EXPECT_EQ(empty.id, QString());
    EXPECT_EQ(empty.userName, QStringLiteral("Unknown"));
    EXPECT_EQ(empty.cursorColor, QStringLiteral("blue"));
    EXPECT_EQ(empty.currentTime, 0.0);
    EXPECT_FALSE(empty.isActive);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(CollaborationSession::isStale(empty, now)); // no heartbeat: never listed

    CollaboratorInfo fresh = empty;
    fresh.lastHeartbeat = now.addSecs(-30);
    EXPECT_FALSE(CollaborationSession::isStale(fresh, now));
    fresh.lastHeartbeat = now.addMSecs(-30'001);
    EXPECT_TRUE(CollaborationSession::isStale(fresh, now));

    EXPECT_EQ(CollaborationSession::presenceRecordID(id, QStringLiteral("DEV"), {}).recordName, uuidString(id) + "_DEV");
}

TEST(PresenceSession, StartWhileRunningAndStopWhileStoppedChangeNothing) {
    auto backend = testing::makeBackend(QStringLiteral("sqlite"));
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    PresenceDevice device(backend->open(QStringLiteral("solo")), QStringLiteral("Solo"), scheduler, WallClock::system());
    device.session.stopSession();
    EXPECT_EQ(scheduler.pendingCount(), 0u); // no deactivation
    auto settle = [&] {
        return testing::waitFor(
            [&] {
                scheduler.runDue();
                return !device.session.hasWorkInFlight();
            },
            30000);
    };
    const Uuid first = QUuid::createUuid();
    device.session.startSession(first);
    ASSERT_TRUE(settle());
    const std::size_t pending = scheduler.pendingCount();
    device.session.startSession(QUuid::createUuid());
    EXPECT_EQ(device.session.activeProjectID.get(), first);
    EXPECT_EQ(scheduler.pendingCount(), pending);
    EXPECT_FALSE(device.session.hasWorkInFlight());
    // The project is not in the cloud: no record.
    scheduler.advance(CollaborationSession::heartbeatInterval);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(device.session.presenceRecordID());
    EXPECT_EQ(device.session.nextCursorColor(), QStringLiteral("blue"));
    device.session.collaborators() = {CollaboratorInfo{.cursorColor = QStringLiteral("blue")},
                                      CollaboratorInfo{.cursorColor = QStringLiteral("green")}};
    EXPECT_EQ(device.session.nextCursorColor(), QStringLiteral("orange"));
    std::vector<CollaboratorInfo> all;
    for (const QString& colour : CollaborationSession::cursorPalette()) all.push_back(CollaboratorInfo{.cursorColor = colour});
    device.session.collaborators() = all;
    EXPECT_TRUE(CollaborationSession::cursorPalette().contains(device.session.nextCursorColor()));
}

// The open project decides the session: a cloud project opened starts it, closing stops it; the
// playhead and the selection reach the presence record, once for a burst of changes.
TEST(PresenceLink, TheOpenCloudProjectRunsTheSessionAndItsPlayheadIsAnnounced) {
    auto backend = testing::makeBackend(QStringLiteral("sqlite"));
    testing::CloudEditorInstance editor(backend->open(QStringLiteral("linked")));
    editor.identity.accountStatus = AccountStatus::available;
    CollaborationSession session(*editor.container, editor.identity, editor.scheduler, WallClock::system());
    CollaborationLink link(editor.app, session, nullptr, editor.scheduler);
    auto settleSession = [&] {
        return testing::waitFor(
            [&] {
                editor.scheduler.runDue();
                return !session.hasWorkInFlight();
            },
            30000);
    };

    editor.app.createNewProject(QStringLiteral("Local"), ProjectSettings{});
    EXPECT_FALSE(session.isActive.get());
    editor.coordinator.enableCloudSync(editor.project().id);
    ASSERT_TRUE(session.isActive.get());
    ASSERT_TRUE(editor.settle());
    EXPECT_EQ(session.activeProjectID.get(), editor.project().id);
    editor.scheduler.advance(CollaborationSession::heartbeatInterval);
    ASSERT_TRUE(settleSession());
    ASSERT_TRUE(session.presenceRecordID());
    const RecordID record = *session.presenceRecordID();

    const Uuid clip = QUuid::createUuid();
    for (double t : {1.0, 2.0, 7.25}) editor.app.playheadClock.time = t;
    editor.app.selectedClipIDs = UuidSet{clip};
    editor.scheduler.advance(CollaborationLink::updateDelay + 100ms);
    ASSERT_TRUE(settleSession());
    auto stored = session.projectDatabase()->fetchRecord(record);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->number(CloudKitSchema::PresenceField::currentTime), 7.25);
    EXPECT_EQ(stored->string(CloudKitSchema::PresenceField::selectedClipIDs), uuidString(clip));

    editor.app.closeProject();
    EXPECT_FALSE(session.isActive.get());
    ASSERT_TRUE(settleSession());
    stored = session.projectDatabase()->fetchRecord(record);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->boolean(CloudKitSchema::PresenceField::isActive), false);
}

} // namespace
} // namespace cutova
