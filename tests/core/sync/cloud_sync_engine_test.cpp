// The cloud records of a project and the engine and coordinator that move them, against the
// embedded SQLite cloud shared by simulated devices.
#include "CloudSyncTestSupport.h"
#include "SyncTestSupport.h"

#include "foundation/Files.h"
#include "foundation/NotificationCenter.h"
#include "sync/CloudKitSchema.h"
#include "sync/CloudSyncCoordinator.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace cutova {
namespace {

using testing::CloudDevice;
using testing::settle;

Project sampleProject() {
    Project project(QStringLiteral("Trip"), ProjectSettings{});
    project.isCloudEnabled = true;
    project.timeline.videoTracks[0] = testing::baseTrack();
    project.timeline.markers = {Marker(QStringLiteral("Intro"), 1.5, MarkerColor::blue)};
    return project;
}

class CloudSync : public ::testing::Test {
  protected:
    QTemporaryDir cloud;
    QString folder() const { return cloud.filePath(QStringLiteral("Cloud")); }
};

TEST_F(CloudSync, ProjectRecordsReadBackTheirSettingsAndDefaults) {
    Project project = sampleProject();
    project.settings = ProjectSettings{3840, 2160, 29.97, 44100, CanvasRatio::r2_35_1, CanvasBackground::midGray};
    const CloudRecord record = CloudKitSchema::projectRecord(project, QStringLiteral("Ann"));
    EXPECT_EQ(record.recordID, CloudKitSchema::projectRecordID(project.id));
    EXPECT_EQ(record.recordID.zoneID.zoneName, QStringLiteral("Project-") + uuidString(project.id));
    auto fields = CloudKitSchema::projectFromRecord(record);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->settings, project.settings);
    EXPECT_EQ(fields->createdAt, project.createdAt);

    CloudRecord bare(CloudKitSchema::projectRecordType, record.recordID);
    bare.set(CloudKitSchema::ProjectField::name, QString());
    bare.set(CloudKitSchema::ProjectField::width, QStringLiteral("wide"));
    bare.set(CloudKitSchema::ProjectField::canvasRatio, QStringLiteral("r5_4"));
    bare.creationDate = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    auto defaults = CloudKitSchema::projectFromRecord(bare);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->settings, ProjectSettings{});
    EXPECT_EQ(defaults->createdAt, *bare.creationDate);
    bare.set(CloudKitSchema::ProjectField::name, std::int64_t(3));
    EXPECT_FALSE(CloudKitSchema::projectFromRecord(bare));
    EXPECT_EQ(CloudKitSchema::payloadHash({}), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST_F(CloudSync, TrackTextTrackAndMarkerRecordsSurviveTheDatabase) {
    CloudDevice device(folder());
    Project project = sampleProject();
    project.timeline.videoTracks[0].color = TimelineColor::blue;
    project.timeline.textTracks[0] = testing::baseTextTrack();
    ASSERT_TRUE(device.engine.uploadProject(project));
    ASSERT_TRUE(device.engine.uploadTracks(project));

    CloudDevice other(folder());
    auto changes = other.engine.fetchChanges();
    ASSERT_TRUE(changes);
    std::optional<Track> video;
    std::optional<TextTrack> text;
    std::optional<std::vector<Marker>> markers;
    for (const CloudRecord& r : changes->changedRecords) {
        if (auto t = CloudKitSchema::trackFromRecord(r); t && t->id == project.timeline.videoTracks[0].id) video = t;
        if (auto t = CloudKitSchema::textTrackFromRecord(r)) text = t;
        if (r.recordType == CloudKitSchema::markersRecordType) markers = CloudKitSchema::markersFromRecord(r);
        // Text-track records never read as video or audio tracks.
        if (r.string(CloudKitSchema::TrackField::trackType) == QStringLiteral("text")) {
            EXPECT_FALSE(CloudKitSchema::trackFromRecord(r));
        }
    }
    ASSERT_TRUE(video && text && markers);
    const Track& sent = project.timeline.videoTracks[0];
    EXPECT_EQ(video->clips, sent.clips);
    EXPECT_EQ(video->color, TimelineColor::blue);
    EXPECT_EQ(video->lastModifiedBy, device.identity.deviceID());
    EXPECT_EQ(video->vectorClock.at(device.identity.deviceID()), 1);
    EXPECT_TRUE(video->cloudRecordChangeTag);
    EXPECT_EQ(text->overlays, project.timeline.textTracks[0].overlays);
    EXPECT_EQ(*markers, project.timeline.markers);
}

TEST_F(CloudSync, QueriesFindProjectsTracksInOrderAndMarkers) {
    CloudDevice device(folder());
    Project older = sampleProject(), newer = sampleProject();
    older.modifiedAt = older.modifiedAt.addDays(-1);
    newer.timeline.addVideoTrack();
    for (const Project& p : {older, newer}) {
        ASSERT_TRUE(device.engine.uploadProject(p));
        ASSERT_TRUE(device.engine.uploadTracks(p));
    }
    auto projects = device.engine.fetchProjectRecords();
    ASSERT_TRUE(projects);
    ASSERT_EQ(projects->size(), 2u);
    EXPECT_EQ(projects->front().recordID.recordName, uuidString(newer.id));
    auto tracks = device.engine.fetchTrackRecords(newer.id);
    ASSERT_TRUE(tracks);
    std::vector<std::int64_t> orders;
    for (const CloudRecord& r : tracks.value()) orders.push_back(*r.integer(CloudKitSchema::TrackField::sortOrder));
    EXPECT_EQ(orders, (std::vector<std::int64_t>{0, 1, 1000, 2000}));
    EXPECT_EQ(device.engine.fetchMarkers(newer.id).value(), newer.timeline.markers);
    EXPECT_EQ(device.engine.fetchMarkers(makeUuid()).error().code, CloudErrorCode::zoneNotFound);
}

// Payload files sit in a folder only this user can enter, and are gone once the save is done.
TEST_F(CloudSync, PayloadFilesArePrivateAndRemovedAfterEachSave) {
    CloudDevice device(folder());
    Project project = sampleProject();
    ASSERT_TRUE(device.engine.uploadProject(project));
    ASSERT_TRUE(device.engine.uploadTracks(project));
    const auto dir = CloudKitSchema::payloadDirectory();
    ASSERT_TRUE(dir);
    EXPECT_EQ(QFileInfo(*dir).permissions() & 0x0077, QFileDevice::Permissions());
    EXPECT_TRUE(QDir(*dir).entryList(QDir::Files).isEmpty());
}

// Every upload after the first carries the server's change tags: no conflict. Two devices editing
// different clips of one track merge against the last synced version and keep both edits.
TEST_F(CloudSync, LaterUploadsCarryTagsAndConcurrentEditsMerge) {
    CloudDevice a(folder()), b(folder());
    Project project = sampleProject();
    ASSERT_TRUE(a.engine.uploadProject(project));
    ASSERT_TRUE(a.engine.uploadTracks(project));
    project.name = QStringLiteral("Trip 2");
    project.timeline.videoTracks[0].clips[0].volume = 0.5;
    ASSERT_TRUE(a.engine.uploadProject(project));
    EXPECT_EQ(a.engine.uploadTracks(project).value(), 1); // only the changed track

    // B takes the project as it is now, then both edit different clips.
    Project onB = project;
    b.engine.noteApplied(project.id, project.timeline.videoTracks[0],
                         b.engine.privateDatabase()
                             .fetchRecord(RecordID{uuidString(project.timeline.videoTracks[0].id), CloudKitSchema::projectZoneID(project.id)})
                             ->recordChangeTag.value(),
                         0);
    onB.timeline.videoTracks[0].clips[2].volume = 0.25;
    project.timeline.videoTracks[0].clips[1].volume = 0.75;
    ASSERT_TRUE(a.engine.uploadTracks(project));
    auto merged = b.engine.uploadTracks(onB);
    ASSERT_TRUE(merged) << merged.error().localizedDescription.toStdString();

    auto server = CloudKitSchema::trackFromRecord(
        a.engine.privateDatabase()
            .fetchRecord(RecordID{uuidString(project.timeline.videoTracks[0].id), CloudKitSchema::projectZoneID(project.id)})
            .value());
    ASSERT_TRUE(server);
    EXPECT_EQ(server->clips[0].volume, 0.5);
    EXPECT_EQ(server->clips[1].volume, 0.75);
    EXPECT_EQ(server->clips[2].volume, 0.25);
    EXPECT_TRUE(clockCovers(server->vectorClock, {{a.identity.deviceID(), 3}, {b.identity.deviceID(), 1}}));
}

TEST_F(CloudSync, RemovedTracksLeaveTheCloudAndDisablingRemovesTheProject) {
    CloudDevice a(folder());
    Project project = sampleProject();
    project.timeline.addVideoTrack();
    ASSERT_TRUE(a.engine.uploadProject(project));
    ASSERT_TRUE(a.engine.uploadTracks(project));
    const RecordID second{uuidString(project.timeline.videoTracks[1].id), CloudKitSchema::projectZoneID(project.id)};
    ASSERT_TRUE(a.engine.privateDatabase().fetchRecord(second));
    project.timeline.videoTracks.pop_back();
    ASSERT_TRUE(a.engine.uploadTracks(project));
    EXPECT_EQ(a.engine.privateDatabase().fetchRecord(second).error().code, CloudErrorCode::unknownItem);

    ASSERT_TRUE(a.engine.deleteProject(project.id));
    EXPECT_EQ(a.engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(project.id)).error().code,
              CloudErrorCode::zoneNotFound);
}

// Tokens are stored only once every zone of both databases was fetched, one per zone, so a
// failing zone or database loses nothing and later fetches bring only what changed.
TEST_F(CloudSync, ChangeTokensAreStoredPerZoneAfterAllZonesSucceed) {
    CloudDevice a(folder()), b(folder());
    Project one = sampleProject(), two = sampleProject();
    for (const Project& p : {one, two}) {
        ASSERT_TRUE(a.engine.uploadProject(p));
        ASSERT_TRUE(a.engine.uploadTracks(p));
    }
    b.faults().failingZone = CloudKitSchema::projectZoneID(two.id).zoneName;
    EXPECT_FALSE(b.engine.fetchChanges());
    EXPECT_FALSE(b.engine.loadChangeToken());

    b.faults().failingZone.clear();
    auto all = b.engine.fetchChanges();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->changedRecords.size(), 2u * 5u); // project, three tracks and markers, twice
    EXPECT_TRUE(b.engine.fetchChanges()->isEmpty());

    one.timeline.audioTracks[0].isMuted = true;
    ASSERT_TRUE(a.engine.uploadTracks(one));
    auto some = b.engine.fetchChanges();
    ASSERT_TRUE(some);
    ASSERT_EQ(some->changedRecords.size(), 1u);
    EXPECT_EQ(some->changedRecords[0].recordID.recordName, uuidString(one.timeline.audioTracks[0].id));

    // The shared database failing after the private one answered stores no token of either: the
    // private changes fetched with it come again.
    one.timeline.audioTracks[0].isMuted = false;
    ASSERT_TRUE(a.engine.uploadTracks(one));
    b.sharedFaults().networkDown = true;
    EXPECT_FALSE(b.engine.fetchChanges());
    b.sharedFaults().networkDown = false;
    auto again = b.engine.fetchChanges();
    ASSERT_TRUE(again);
    ASSERT_EQ(again->changedRecords.size(), 1u);
    EXPECT_EQ(again->changedRecords[0].recordID.recordName, uuidString(one.timeline.audioTracks[0].id));

    // A caller that applies the changes first stores the tokens itself, once it has.
    one.timeline.audioTracks[0].isMuted = true;
    ASSERT_TRUE(a.engine.uploadTracks(one));
    auto deferred = b.engine.fetchChanges(CloudKitSyncEngine::TokenStoring::afterApplying);
    ASSERT_TRUE(deferred);
    ASSERT_EQ(deferred->changedRecords.size(), 1u);
    EXPECT_EQ(b.engine.fetchChanges(CloudKitSyncEngine::TokenStoring::afterApplying)->changedRecords.size(), 1u);
    ASSERT_TRUE(deferred->storeTokens);
    deferred->storeTokens();
    EXPECT_TRUE(b.engine.fetchChanges()->isEmpty());
}

// A stored token the server does not know (another store's, a damaged one, or one ahead of the
// server) is dropped and everything is fetched again at once, instead of every fetch failing.
TEST_F(CloudSync, AStoredTokenTheServerDoesNotKnowLeadsToAFullFetch) {
    CloudDevice a(folder()), b(folder());
    const Project project = sampleProject();
    ASSERT_TRUE(a.engine.uploadProject(project));
    ASSERT_TRUE(a.engine.uploadTracks(project));
    ASSERT_TRUE(b.engine.fetchChanges());
    for (const QByteArray& stored : {QByteArray("garbage"), QByteArray(R"({"v":2,"store":"elsewhere","floor":"0","zones":[]})")}) {
        b.engine.saveChangeToken(ServerChangeToken{stored});
        auto all = b.engine.fetchChanges();
        ASSERT_TRUE(all) << all.error().localizedDescription.toStdString();
        EXPECT_EQ(all->changedRecords.size(), 5u); // the project, three tracks and the markers
        ASSERT_TRUE(b.engine.loadChangeToken());
        EXPECT_NE(b.engine.loadChangeToken()->data, stored);
        EXPECT_TRUE(b.engine.fetchChanges()->isEmpty());
    }
}

// Saves of a burst become one upload of the latest snapshot.
TEST_F(CloudSync, UploadsAreCoalescedToTheLatestSnapshot) {
    CloudDevice a(folder());
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    CloudSyncCoordinator coordinator(a.engine, a.identity, scheduler);
    Project project = sampleProject();
    for (int i = 1; i <= 3; ++i) {
        project.name = QStringLiteral("Take %1").arg(i);
        coordinator.projectDidSave(project);
    }
    scheduler.advance(1s);
    ASSERT_TRUE(settle(coordinator, scheduler));
    EXPECT_EQ(a.faults().modifyCount, 1);
    EXPECT_EQ(coordinator.syncState.get().kind, SyncState::Kind::synced);
    auto stored = a.engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(project.id));
    EXPECT_EQ(stored->string(CloudKitSchema::ProjectField::name), QStringLiteral("Take 3"));
}

// An upload without network waits; the next sync that reaches the server sends it, unless sync
// was switched off for that project meanwhile.
TEST_F(CloudSync, UploadsWithoutNetworkAreSentWhenTheServerAnswersAgain) {
    CloudDevice a(folder());
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    CloudSyncCoordinator coordinator(a.engine, a.identity, scheduler);
    Project kept = sampleProject(), dropped = sampleProject();
    a.faults().networkDown = true;
    coordinator.projectDidSave(kept);
    coordinator.projectDidSave(dropped);
    scheduler.advance(1s);
    ASSERT_TRUE(settle(coordinator, scheduler));
    EXPECT_EQ(coordinator.syncState.get().kind, SyncState::Kind::offline);
    EXPECT_EQ(coordinator.offlineUploadCount(), 2u);

    a.faults().networkDown = false;
    coordinator.disableCloudSync(dropped.id);
    coordinator.performIncrementalSync();
    ASSERT_TRUE(settle(coordinator, scheduler));
    EXPECT_EQ(coordinator.offlineUploadCount(), 0u);
    EXPECT_TRUE(a.engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(kept.id)));
    EXPECT_FALSE(a.engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(dropped.id)));
    EXPECT_EQ(coordinator.syncState.get().kind, SyncState::Kind::synced);
}

// A save the server gave up on because another session held its lock past the lock timeout (or
// a statement ran past its time) is kept and sent once the server answers again.
TEST_F(CloudSync, AnUploadTheBusyServerGaveUpOnIsKeptAndSentLater) {
    CloudDevice a(folder());
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    CloudSyncCoordinator coordinator(a.engine, a.identity, scheduler);
    Project project = sampleProject();
    a.faults().modifyRefusal = CloudError(CloudErrorCode::serviceUnavailable,
                                          QStringLiteral("The cloud database is busy: canceling statement due to lock timeout"));
    coordinator.projectDidSave(project);
    scheduler.advance(1s);
    ASSERT_TRUE(settle(coordinator, scheduler));
    EXPECT_EQ(coordinator.offlineUploadCount(), 1u);
    EXPECT_FALSE(a.engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(project.id)));

    a.faults().modifyRefusal.reset();
    scheduler.advance(CloudSyncCoordinator::offlineRetryInterval);
    ASSERT_TRUE(settle(coordinator, scheduler));
    EXPECT_EQ(coordinator.offlineUploadCount(), 0u);
    EXPECT_TRUE(a.engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(project.id)));
    EXPECT_EQ(coordinator.syncState.get().kind, SyncState::Kind::synced);
}

// An upload that fails for a reason on the server's side (short of memory or connections, shutting
// down, busy, a race lost to another writer, storage full, a batch of which one record met such a
// failure) is never dropped: it stays queued, is tried again less and less often while the
// failure lasts, is shown in words of the editor's own (the server's stay in the log, and no
// conflict is announced), and goes out once the server takes it.
TEST_F(CloudSync, AnUploadFailingOnTheServersSideStaysQueuedAndIsRetriedWithBackOff) {
    const QString busy = QString::fromLatin1(CloudSyncCoordinator::serverBusyText);
    CloudError partial(CloudErrorCode::partialFailure, QStringLiteral("1 of 2 records could not be saved"));
    partial.partialErrors.emplace(RecordID{QStringLiteral("track"), CloudKitSchema::projectZoneID(makeUuid())},
                                  CloudError(CloudErrorCode::serviceUnavailable, QStringLiteral("The cloud database is busy: deadlock detected")));
    struct Case {
        CloudError error;
        QString shown;
    };
    const std::vector<Case> cases = {
        {CloudError(CloudErrorCode::serviceUnavailable,
                    QStringLiteral("The cloud database is busy: ERROR:  out of shared memory\nHINT:  You might need to increase "
                                   "max_locks_per_transaction.")),
         busy},
        {CloudError(CloudErrorCode::internalError, QStringLiteral("The cloud database failed: ERROR:  too many connections for role")),
         busy},
        {CloudError(CloudErrorCode::serverRecordChanged, QStringLiteral("The record was changed on the server meanwhile")),
         QString::fromLatin1(CloudSyncCoordinator::changedMeanwhileText)},
        {CloudError(CloudErrorCode::quotaExceeded, QStringLiteral("Quota exceeded")), QStringLiteral("Cloud storage full")},
        {partial, busy},
    };
    int announced = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(SyncNotification::syncConflictDetected, &observer,
                                                    [&](const Notification&) { ++announced; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.localizedDescription.toStdString());
        CloudDevice a(folder());
        Scheduler scheduler(Scheduler::Mode::virtualTime);
        CloudSyncCoordinator coordinator(a.engine, a.identity, scheduler);
        Project project = sampleProject();
        a.faults().modifyRefusal = c.error;
        coordinator.projectDidSave(project);
        scheduler.advance(1s);
        ASSERT_TRUE(settle(coordinator, scheduler));
        EXPECT_EQ(coordinator.offlineUploadCount(), 1u);
        EXPECT_EQ(coordinator.syncState.get(), (SyncState{SyncState::Kind::error, c.shown}));
        EXPECT_EQ(coordinator.lastSyncError.get(), c.shown);

        // Tried again after 5 s, then 10 s, then 20 s ... while the failure lasts.
        std::vector<int> attempts;
        for (int second = 0; second < 120; ++second) {
            const int before = a.faults().modifyCount + a.faults().saveCount;
            scheduler.advance(1s);
            ASSERT_TRUE(settle(coordinator, scheduler));
            if (a.faults().modifyCount + a.faults().saveCount > before) attempts.push_back(second + 1);
        }
        ASSERT_GE(attempts.size(), 3u) << "the upload was not tried again";
        EXPECT_LE(attempts.size(), 6u) << "the failing server is asked too often";
        for (std::size_t i = 2; i < attempts.size(); ++i)
            EXPECT_GT(attempts[i] - attempts[i - 1], attempts[i - 1] - attempts[i - 2] - 1) << "the waits do not grow";
        EXPECT_EQ(coordinator.offlineUploadCount(), 1u) << "the upload was dropped";
        EXPECT_FALSE(a.engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(project.id)));

        a.faults().modifyRefusal.reset();
        scheduler.advance(CloudSyncCoordinator::longestRetryInterval);
        ASSERT_TRUE(settle(coordinator, scheduler));
        EXPECT_EQ(coordinator.offlineUploadCount(), 0u);
        EXPECT_TRUE(a.engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(project.id)));
        EXPECT_EQ(coordinator.syncState.get().kind, SyncState::Kind::synced);
    }
    EXPECT_EQ(announced, 0) << "a conflict was announced with nothing to choose";
}

// A save the server's access rules refuse shows a plain message; the server's own words (which
// name its tables and rules) stay out of the published state.
TEST_F(CloudSync, AnUploadRefusedForLackOfPermissionSaysSoPlainly) {
    CloudDevice a(folder());
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    CloudSyncCoordinator coordinator(a.engine, a.identity, scheduler);
    const QString raw = QStringLiteral("new row violates row-level security policy for table \"records\"");
    CloudError itemError(CloudErrorCode::permissionFailure, QStringLiteral("You do not have permission to change this: ") + raw);
    CloudError partial(CloudErrorCode::partialFailure, QStringLiteral("Failed to modify some records: ") + raw);
    partial.partialErrors.emplace(RecordID{QStringLiteral("track"), CloudKitSchema::projectZoneID(makeUuid())}, itemError);
    const QString plain = QString::fromLatin1(CloudSyncCoordinator::permissionDeniedText);
    for (const CloudError& refusal : {itemError, partial}) {
        SCOPED_TRACE(refusal.localizedDescription.toStdString());
        a.faults().modifyRefusal = refusal;
        coordinator.projectDidSave(sampleProject());
        scheduler.advance(1s);
        ASSERT_TRUE(settle(coordinator, scheduler));
        EXPECT_EQ(coordinator.syncState.get(), (SyncState{SyncState::Kind::error, plain}));
        EXPECT_EQ(coordinator.lastSyncError.get(), plain);
        EXPECT_EQ(coordinator.offlineUploadCount(), 0u);
    }
    // Any other failure still carries its own description.
    a.faults().modifyRefusal = CloudError(CloudErrorCode::invalidArguments, QStringLiteral("The record is too large"));
    coordinator.projectDidSave(sampleProject());
    scheduler.advance(1s);
    ASSERT_TRUE(settle(coordinator, scheduler));
    EXPECT_EQ(coordinator.syncState.get(), (SyncState{SyncState::Kind::error, QStringLiteral("The record is too large")}));
}

// Saves made before the account is there wait for it, and go out once it becomes available.
TEST_F(CloudSync, SavesWithoutAnAccountAreSentWhenItBecomesAvailable) {
    CloudDevice a(folder());
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    CloudSyncCoordinator coordinator(a.engine, a.identity, scheduler);
    a.faults().networkDown = true;
    coordinator.setup();
    ASSERT_TRUE(settle(coordinator, scheduler));
    EXPECT_FALSE(coordinator.isAccountAvailable());
    Project project = sampleProject();
    coordinator.projectDidSave(project);
    EXPECT_TRUE(coordinator.isUploadPending(project.id));
    scheduler.advance(CloudSyncCoordinator::offlineRetryInterval);
    ASSERT_TRUE(settle(coordinator, scheduler));
    EXPECT_TRUE(coordinator.isUploadPending(project.id));

    a.faults().networkDown = false;
    scheduler.advance(CloudSyncCoordinator::offlineRetryInterval);
    ASSERT_TRUE(settle(coordinator, scheduler));
    EXPECT_TRUE(coordinator.isAccountAvailable());
    EXPECT_FALSE(coordinator.isUploadPending(project.id));
    EXPECT_TRUE(a.engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(project.id)));
    EXPECT_TRUE(a.engine.privateDatabase().fetchSubscription(QString::fromLatin1(CloudKitSyncEngine::subscriptionID)));
}

} // namespace
} // namespace cutova
