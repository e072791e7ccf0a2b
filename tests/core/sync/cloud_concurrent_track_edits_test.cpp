// Two devices edit the same track at the same time: one moves a clip, the other moves another
// clip and renames the track. Both end with all three changes, whether the second device was
// online all along or made its edits offline and reconnected afterwards.
#include "CloudEditorInstance.h"
#include "CloudSyncTestSupport.h"

#include "core/timeline/TimelineBuilders.h"
#include "foundation/NotificationCenter.h"
#include "sync/CloudKitSchema.h"
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

using testing::CloudEditorInstance;
using testing::pumpUntil;

class ConcurrentTrackEdits : public testing::CloudBackendTest {
  protected:
    void SetUpOnBackend() override {
        const QString user = QStringLiteral("editor") + QString::number(++run_);
        a_ = std::make_unique<CloudEditorInstance>(backend_->open(user));
        auto faulty = std::make_unique<testing::FaultyContainer>(backend_->open(user));
        bNetwork_ = &faulty->faults();
        b_ = std::make_unique<CloudEditorInstance>(std::move(faulty));
        a_->coordinator.setup();
        b_->coordinator.setup();
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->settle());
        ASSERT_TRUE(a_->coordinator.isAccountAvailable());

        // A project whose one video track holds three clips, synced to both devices.
        a_->app.createNewProject(QStringLiteral("Cut"), ProjectSettings{});
        a_->edit(QStringLiteral("Add Clips"), [](Project& p) {
            for (int i = 0; i < 3; ++i) {
                Clip clip = builders::clipAt(i * 5, 2);
                clip.label = QStringLiteral("clip%1").arg(i);
                p.timeline.videoTracks[0].clips.push_back(clip);
            }
        });
        a_->coordinator.enableCloudSync(a_->project().id);
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->storage.saveProject(a_->project(), {}));
        b_->app.openProject(ProjectSummary::of(a_->project(), std::nullopt));
        ASSERT_TRUE(b_->app.currentProject.get());
        b_->coordinator.performIncrementalSync();
        ASSERT_TRUE(b_->settle());
        a_->coordinator.performIncrementalSync();
        ASSERT_TRUE(a_->settle());
        for (int i = 0; i < 3; ++i) clipIDs_.push_back(a_->project().timeline.videoTracks[0].clips[i].id);
    }
    void TearDown() override {
        observer_.reset();
        b_.reset();
        a_.reset();
    }

    // Where the server holds the clip, read through a connection of its own (-1: not there).
    double startOnServer(const Uuid& clipID) {
        if (!observer_) observer_ = backend_->open(QStringLiteral("editor") + QString::number(run_));
        const Track& track = a_->project().timeline.videoTracks[0];
        auto record = observer_->privateCloudDatabase().fetchRecord(
            RecordID{uuidString(track.id), CloudKitSchema::projectZoneID(a_->project().id)});
        if (!record) return -1;
        const auto onServer = CloudKitSchema::trackFromRecord(record.value());
        if (!onServer) return -1;
        for (const Clip& c : onServer->clips)
            if (c.id == clipID) return c.timelineStart;
        return -1;
    }

    static double startOf(const CloudEditorInstance& device, const Uuid& clipID) {
        for (const Clip& c : device.project().timeline.videoTracks[0].clips)
            if (c.id == clipID) return c.timelineStart;
        return -1;
    }
    // Clip 0 at 20 s (A's move), clip 1 at 30 s and the track named "Interview" (B's), clip 2
    // where it was, and no clip twice.
    bool holdsBothEdits(const CloudEditorInstance& device) const {
        const Track& track = device.project().timeline.videoTracks[0];
        return track.clips.size() == 3 && track.name == QStringLiteral("Interview") && startOf(device, clipIDs_[0]) == 20 &&
               startOf(device, clipIDs_[1]) == 30 && startOf(device, clipIDs_[2]) == 10;
    }

    void editBoth() {
        a_->edit(QStringLiteral("Move Clip"), [&](Project& p) {
            for (Clip& c : p.timeline.videoTracks[0].clips)
                if (c.id == clipIDs_[0]) c.timelineStart = 20;
        });
        b_->edit(QStringLiteral("Move Clip"), [&](Project& p) {
            for (Clip& c : p.timeline.videoTracks[0].clips)
                if (c.id == clipIDs_[1]) c.timelineStart = 30;
        });
        b_->edit(QStringLiteral("Rename Track"), [](Project& p) { p.timeline.videoTracks[0].name = QStringLiteral("Interview"); });
    }

    static inline int run_ = 0;
    std::unique_ptr<CloudEditorInstance> a_, b_;
    std::unique_ptr<CloudContainer> observer_;
    testing::FaultyDatabase* bNetwork_ = nullptr;
    std::vector<Uuid> clipIDs_;
};

TEST_P(ConcurrentTrackEdits, EditsOfTwoOnlineDevicesMergeWithNothingLost) {
    editBoth();
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return holdsBothEdits(*a_) && holdsBothEdits(*b_); }, 10000))
        << "A: " << a_->project().timeline.videoTracks[0].name.toStdString() << " "
        << startOf(*a_, clipIDs_[0]) << " " << startOf(*a_, clipIDs_[1]) << "; B: "
        << b_->project().timeline.videoTracks[0].name.toStdString() << " " << startOf(*b_, clipIDs_[0]) << " "
        << startOf(*b_, clipIDs_[1]);
    EXPECT_NE(a_->coordinator.syncState.get().kind, SyncState::Kind::error);
    EXPECT_NE(b_->coordinator.syncState.get().kind, SyncState::Kind::error);
}

TEST_P(ConcurrentTrackEdits, EditsMadeOfflineMergeOnceTheDeviceReconnects) {
    bNetwork_->networkDown = true;
    editBoth();
    // A's move goes out; B's edits wait in its queue.
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return b_->coordinator.offlineUploadCount() == 1; }, 10000));
    pumpUntil({a_.get(), b_.get()}, [] { return false; }, 300);
    EXPECT_EQ(startOf(*b_, clipIDs_[0]), 0); // nothing reached B
    EXPECT_NE(a_->project().timeline.videoTracks[0].name, QStringLiteral("Interview"));

    bNetwork_->networkDown = false;
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return holdsBothEdits(*a_) && holdsBothEdits(*b_); }, 15000))
        << "A: " << a_->project().timeline.videoTracks[0].name.toStdString() << " "
        << startOf(*a_, clipIDs_[0]) << " " << startOf(*a_, clipIDs_[1]) << "; B: "
        << b_->project().timeline.videoTracks[0].name.toStdString() << " " << startOf(*b_, clipIDs_[0]) << " "
        << startOf(*b_, clipIDs_[1]);
    EXPECT_EQ(b_->coordinator.offlineUploadCount(), 0u);
}

// Both devices move the same clip, one of them offline: the merge cannot decide, so that track is
// left as each device has it and the conflict is shown once, with both versions kept; the other
// edits of the same save, and later ones, still go out; the user's choice then settles it.
TEST_P(ConcurrentTrackEdits, AConflictIsShownOnceBlocksNoOtherTrackAndIsSettledByTheUsersChoice) {
    int announced = 0;
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(SyncNotification::syncConflictDetected, &observer,
                                                    [&](const Notification&) { ++announced; });
    auto moveFirstClip = [&](CloudEditorInstance& device, double start) {
        device.edit(QStringLiteral("Move Clip"), [&](Project& p) {
            for (Clip& c : p.timeline.videoTracks[0].clips)
                if (c.id == clipIDs_[0]) c.timelineStart = start;
        });
    };
    bNetwork_->networkDown = true;
    moveFirstClip(*a_, 20);
    moveFirstClip(*b_, 40);
    b_->edit(QStringLiteral("Add Marker"), [](Project& p) { p.timeline.markers.push_back(Marker(QStringLiteral("B"), 4, MarkerColor::red)); });
    // A's move is on the server before B comes back, so B's is the one that meets it.
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return b_->coordinator.offlineUploadCount() == 1 && startOnServer(clipIDs_[0]) == 20; },
                          10000));
    ASSERT_TRUE(a_->settle());

    bNetwork_->networkDown = false;
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return a_->project().timeline.markers.size() == 1; }, 15000))
        << "the marker saved with the conflicting move is not held up";
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !b_->coordinator.conflicts.get().empty(); }, 10000));
    const SyncConflict conflict = b_->coordinator.conflicts.get().front();
    EXPECT_EQ(conflict.recordName, uuidString(a_->project().timeline.videoTracks[0].id));
    EXPECT_EQ(conflict.trackName, a_->project().timeline.videoTracks[0].name);
    EXPECT_FALSE(conflict.description.isEmpty());
    // Said as detected, or, once a later upload has met it again, as what it holds back.
    const SyncState said = b_->coordinator.syncState.get();
    EXPECT_TRUE((said.kind == SyncState::Kind::error && said.text == QStringLiteral("Conflict detected")) ||
                (said.kind == SyncState::Kind::unsent && said.text.startsWith(QStringLiteral("1 track not sent: a conflict waits"))))
        << said.text.toStdString();
    EXPECT_EQ(startOf(*a_, clipIDs_[0]), 20);
    EXPECT_EQ(startOf(*b_, clipIDs_[0]), 40);
    EXPECT_EQ(announced, 1);

    // A later edit of another track goes out; the conflict stays, and is not announced again.
    b_->edit(QStringLiteral("Rename Track"), [](Project& p) { p.timeline.audioTracks[0].name = QStringLiteral("Music"); });
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return a_->project().timeline.audioTracks[0].name == QStringLiteral("Music"); },
                          10000));
    ASSERT_TRUE(b_->settle());
    EXPECT_EQ(b_->coordinator.conflicts.get().size(), 1u);
    EXPECT_EQ(startOf(*a_, clipIDs_[0]), 20);
    EXPECT_EQ(startOf(*b_, clipIDs_[0]), 40);
    EXPECT_EQ(announced, 1);

    // B keeps its own version: it reaches A, and the conflict is gone.
    b_->coordinator.resolveConflict(conflict.projectID, conflict.recordName, ConflictChoice::keepThisVersion);
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return startOf(*a_, clipIDs_[0]) == 40; }, 10000));
    EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
    EXPECT_NE(b_->coordinator.syncState.get().kind, SyncState::Kind::error);
    EXPECT_EQ(a_->project().timeline.markers.size(), 1u);
    EXPECT_EQ(a_->project().timeline.audioTracks[0].name, QStringLiteral("Music"));
    EXPECT_EQ(startOf(*b_, clipIDs_[0]), 40);

    // The other way round: A and B move clip 1 apart again, and A takes B's version.
    bNetwork_->networkDown = true;
    a_->edit(QStringLiteral("Move Clip"), [&](Project& p) {
        for (Clip& c : p.timeline.videoTracks[0].clips)
            if (c.id == clipIDs_[1]) c.timelineStart = 50;
    });
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return startOnServer(clipIDs_[1]) == 50; }, 10000));
    ASSERT_TRUE(a_->settle());
    b_->edit(QStringLiteral("Move Clip"), [&](Project& p) {
        for (Clip& c : p.timeline.videoTracks[0].clips)
            if (c.id == clipIDs_[1]) c.timelineStart = 60;
    });
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return b_->coordinator.offlineUploadCount() == 1; }, 10000));
    bNetwork_->networkDown = false;
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !b_->coordinator.conflicts.get().empty(); }, 15000));
    b_->coordinator.resolveConflict(conflict.projectID, conflict.recordName, ConflictChoice::useOtherVersion);
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return startOf(*b_, clipIDs_[1]) == 50; }, 10000));
    EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
    pumpUntil({a_.get(), b_.get()}, [] { return false; }, 500);
    EXPECT_EQ(startOf(*a_, clipIDs_[1]), 50);
    EXPECT_EQ(startOf(*b_, clipIDs_[0]), 40);
}

// "Synced" means synced: while a conflict holds a track back, or an edit waits in the queue, the
// state never says "Synced" (however it is reached: an upload of another track, the network
// coming back, a fetch); it says what is left, and "Synced" comes once the user settled it.
TEST_P(ConcurrentTrackEdits, TheStateSaysSyncedOnlyWhenNothingIsLeft) {
    auto moveFirstClip = [&](CloudEditorInstance& device, double start) {
        device.edit(QStringLiteral("Move Clip"), [&](Project& p) {
            for (Clip& c : p.timeline.videoTracks[0].clips)
                if (c.id == clipIDs_[0]) c.timelineStart = start;
        });
    };
    bNetwork_->networkDown = true;
    moveFirstClip(*a_, 20);
    moveFirstClip(*b_, 40);
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return b_->coordinator.offlineUploadCount() == 1 && startOnServer(clipIDs_[0]) == 20; },
                          10000));
    bNetwork_->networkDown = false;
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !b_->coordinator.conflicts.get().empty(); }, 15000));
    ASSERT_TRUE(b_->settle());

    // Every state B publishes from now on, with what was left when it did.
    QStringList lies;
    QObject observer;
    b_->coordinator.syncState.subscribe(&observer, [&](const SyncState& state) {
        if (state.kind != SyncState::Kind::synced) return;
        if (!b_->coordinator.conflicts.get().empty()) lies << QStringLiteral("synced with a conflict waiting");
        else if (b_->coordinator.offlineUploadCount() != 0 && !b_->coordinator.hasCloudWorkInFlight())
            lies << QStringLiteral("synced with an upload waiting");
    });
    const QString left = QStringLiteral("1 track not sent: a conflict waits");

    // Another track's edit goes out; the conflict stays, and the state says so.
    b_->edit(QStringLiteral("Rename Track"), [](Project& p) { p.timeline.audioTracks[0].name = QStringLiteral("Music"); });
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return a_->project().timeline.audioTracks[0].name == QStringLiteral("Music"); }, 10000));
    ASSERT_TRUE(b_->settle());
    EXPECT_EQ(b_->coordinator.syncState.get().text, left);

    // Offline, another edit waits in the queue; the network comes back and a fetch runs first.
    bNetwork_->networkDown = true;
    b_->edit(QStringLiteral("Add Marker"), [](Project& p) { p.timeline.markers.push_back(Marker(QStringLiteral("B"), 4, MarkerColor::red)); });
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return b_->coordinator.syncState.get().kind == SyncState::Kind::offline; }, 10000));
    EXPECT_EQ(b_->coordinator.projectState(b_->project().id).kind, SyncState::Kind::offline);
    bNetwork_->networkDown = false;
    b_->coordinator.performIncrementalSync();
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return a_->project().timeline.markers.size() == 1; }, 15000));
    ASSERT_TRUE(b_->settle());
    EXPECT_EQ(b_->coordinator.syncState.get().text, left);
    EXPECT_EQ(b_->coordinator.projectState(b_->project().id).text, left);
    EXPECT_EQ(b_->coordinator.whatIsLeft(b_->project().id), std::optional<QString>(left));

    // Settled by the user: now it is synced.
    const SyncConflict conflict = b_->coordinator.conflicts.get().front();
    b_->coordinator.resolveConflict(conflict.projectID, conflict.recordName, ConflictChoice::keepThisVersion);
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return startOf(*a_, clipIDs_[0]) == 40; }, 10000));
    ASSERT_TRUE(b_->settle());
    EXPECT_EQ(b_->coordinator.syncState.get().kind, SyncState::Kind::synced) << b_->coordinator.syncState.get().text.toStdString();
    EXPECT_EQ(b_->coordinator.whatIsLeft(b_->project().id), std::nullopt);
    EXPECT_TRUE(lies.isEmpty()) << lies.join(QStringLiteral(", ")).toStdString();
}

// The user takes the other device's version while the upload of a later edit still waits for its
// turn: that upload sends the track as the user chose it, not as it was before the choice.
TEST_P(ConcurrentTrackEdits, TakingTheOtherVersionHoldsWhileAnUploadWaits) {
    auto moveFirstClip = [&](CloudEditorInstance& device, double start) {
        device.edit(QStringLiteral("Move Clip"), [&](Project& p) {
            for (Clip& c : p.timeline.videoTracks[0].clips)
                if (c.id == clipIDs_[0]) c.timelineStart = start;
        });
    };
    bNetwork_->networkDown = true;
    moveFirstClip(*a_, 20);
    moveFirstClip(*b_, 40);
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return b_->coordinator.offlineUploadCount() == 1 && startOnServer(clipIDs_[0]) == 20; },
                          10000));
    bNetwork_->networkDown = false;
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !b_->coordinator.conflicts.get().empty(); }, 15000));
    ASSERT_TRUE(b_->settle());
    const SyncConflict conflict = b_->coordinator.conflicts.get().front();

    // An edit of another track: its upload waits a moment, holding the project as it is now.
    b_->edit(QStringLiteral("Rename Track"), [](Project& p) { p.timeline.audioTracks[0].name = QStringLiteral("Music"); });
    b_->coordinator.resolveConflict(conflict.projectID, conflict.recordName, ConflictChoice::useOtherVersion);
    ASSERT_TRUE(b_->settle());
    EXPECT_EQ(startOf(*b_, clipIDs_[0]), 20);

    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return a_->project().timeline.audioTracks[0].name == QStringLiteral("Music"); },
                          10000));
    pumpUntil({a_.get(), b_.get()}, [] { return false; }, 500);
    EXPECT_EQ(startOnServer(clipIDs_[0]), 20);
    EXPECT_EQ(startOf(*a_, clipIDs_[0]), 20);
    EXPECT_EQ(startOf(*b_, clipIDs_[0]), 20);
    EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
}

CUTOVA_ON_BOTH_CLOUD_BACKENDS(ConcurrentTrackEdits);

} // namespace
} // namespace cutova
