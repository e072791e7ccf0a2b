// The coordinator's cloud calls run on its worker thread: the main thread keeps turning while a
// database call hangs, uploads of a burst of saves reach the server in the order they were made,
// a fetch that comes back after its project was closed changes nothing, and the coordinator can
// be destroyed while a call runs.
#include "CloudEditorInstance.h"
#include "CloudSyncTestSupport.h"
#include "SyncTestSupport.h"

#include "support/CloudBackends.h"
#include "support/WaitFor.h"
#include "sync/CloudKitSchema.h"
#include "sync/CloudSyncCoordinator.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace cutova {
namespace {

using testing::CloudDevice;
using testing::CloudEditorInstance;
using testing::settle;
using testing::waitFor;

// Holds the database call that enters it until the test lets it go.
class HeldCall {
  public:
    void enter() {
        entered_ = true;
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return isReleased_; });
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            isReleased_ = true;
        }
        released_.notify_all();
    }
    bool entered() const { return entered_; }

  private:
    std::atomic<bool> entered_ = false;
    std::mutex mutex_;
    std::condition_variable released_;
    bool isReleased_ = false;
};

Project workerProject(const QString& name) {
    Project project(name, ProjectSettings{});
    project.isCloudEnabled = true;
    project.timeline.videoTracks[0] = testing::baseTrack();
    return project;
}

class CloudWorker : public ::testing::Test {
  protected:
    QTemporaryDir cloud;
    QString folder() const { return cloud.filePath(QStringLiteral("Cloud")); }
};

// While an upload hangs in the database, the main thread goes on with other work, and the state
// says the upload is under way; once the database answers, the outcome is published.
TEST_F(CloudWorker, TheMainThreadKeepsTurningWhileADatabaseCallHangs) {
    CloudDevice a(folder());
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    CloudSyncCoordinator coordinator(a.engine, a.identity, scheduler);
    HeldCall held;
    a.faults().beforeModify = [&] { held.enter(); };

    Project project = workerProject(QStringLiteral("Held"));
    coordinator.projectDidSave(project);
    scheduler.advance(1s); // starts the upload and returns
    ASSERT_TRUE(waitFor([&] { return held.entered(); }, 30000));

    int turns = 0;
    for (int i = 0; i < 5; ++i) {
        scheduler.post([&] { ++turns; });
        scheduler.runDue();
    }
    EXPECT_EQ(turns, 5);
    EXPECT_EQ(coordinator.syncState.get().kind, SyncState::Kind::syncing);
    EXPECT_TRUE(coordinator.isUploadPending(project.id));
    EXPECT_TRUE(coordinator.hasCloudWorkInFlight());

    held.release();
    ASSERT_TRUE(settle(coordinator, scheduler));
    EXPECT_EQ(coordinator.syncState.get().kind, SyncState::Kind::synced);
    EXPECT_FALSE(coordinator.isUploadPending(project.id));
    EXPECT_TRUE(coordinator.lastSyncTime.get());
}

// A burst of saves made while uploads run and wait: the server sees the snapshots in the order
// they were saved (some coalesced away, none older after a newer one), and ends with the last.
TEST_F(CloudWorker, UploadsOfABurstReachTheServerInOrder) {
    CloudDevice a(folder());
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    CloudSyncCoordinator coordinator(a.engine, a.identity, scheduler);
    std::mutex sentMutex;
    std::vector<int> sent; // the take of each track record saved, in the order saved
    a.faults().onSave = [&](const std::vector<CloudRecord>& records) {
        for (const CloudRecord& r : records)
            if (auto track = CloudKitSchema::trackFromRecord(r); track && !track->clips.empty()) {
                const std::lock_guard lock(sentMutex);
                sent.push_back(int(std::lround(track->clips[0].volume * 100)));
            }
    };

    Project project = workerProject(QStringLiteral("Take 0"));
    QRandomGenerator random(7);
    constexpr int takes = 30;
    for (int take = 1; take <= takes; ++take) {
        project.name = QStringLiteral("Take %1").arg(take);
        project.timeline.videoTracks[0].clips[0].volume = 0.01 * take;
        coordinator.projectDidSave(project);
        scheduler.advance(std::chrono::milliseconds(random.bounded(500)));
        if (take % 7 == 0) QThread::msleep(5); // let the worker catch some of them
    }
    scheduler.advance(1s);
    ASSERT_TRUE(settle(coordinator, scheduler));

    const std::lock_guard lock(sentMutex);
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_EQ(std::adjacent_find(sent.begin(), sent.end()), sent.end()) << "a snapshot went up twice";
    EXPECT_EQ(sent.back(), takes);
    auto stored = a.engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(project.id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->string(CloudKitSchema::ProjectField::name), QStringLiteral("Take %1").arg(takes));
    EXPECT_EQ(coordinator.syncState.get().kind, SyncState::Kind::synced);
}

// B's fetch hangs while A renames a track; meanwhile B closes the project and opens another
// cloud project. When the fetch comes back, neither the project now open nor the closed one's
// file takes anything from it.
TEST(CloudWorkerFetch, AFetchThatEndsAfterItsProjectWasClosedChangesNothing) {
    auto backend = testing::makeBackend(QStringLiteral("sqlite"));
    CloudEditorInstance a(backend->open(QStringLiteral("fetcher")));
    auto faulty = std::make_unique<testing::FaultyContainer>(backend->open(QStringLiteral("fetcher")));
    testing::FaultyDatabase* bDatabase = &faulty->faults();
    CloudEditorInstance b(std::move(faulty));
    for (CloudEditorInstance* device : {&a, &b}) {
        device->coordinator.setup();
        ASSERT_TRUE(device->settle());
    }
    a.app.createNewProject(QStringLiteral("First"), ProjectSettings{});
    a.coordinator.enableCloudSync(a.project().id);
    ASSERT_TRUE(a.settle());
    const Project first = a.project();
    ASSERT_TRUE(b.storage.saveProject(first, {}));
    b.app.openProject(ProjectSummary::of(first, std::nullopt));
    b.coordinator.performIncrementalSync();
    ASSERT_TRUE(b.settle());

    HeldCall held;
    bDatabase->beforeChangesFetch = [&] { held.enter(); };
    a.edit(QStringLiteral("Rename Track"), [](Project& p) { p.timeline.videoTracks[0].name = QStringLiteral("Renamed"); });
    a.scheduler.advance(1s);
    ASSERT_TRUE(a.settle());
    b.coordinator.performIncrementalSync();
    ASSERT_TRUE(waitFor([&] { return held.entered(); }, 30000));

    b.app.closeProject();
    b.app.createNewProject(QStringLiteral("Second"), ProjectSettings{});
    b.coordinator.enableCloudSync(b.project().id);
    const Project second = b.project();
    bDatabase->beforeChangesFetch = nullptr;
    held.release();
    ASSERT_TRUE(b.settle());

    ASSERT_TRUE(b.app.currentProject.get());
    EXPECT_EQ(b.project().id, second.id);
    EXPECT_EQ(b.project().timeline.videoTracks[0].name, second.timeline.videoTracks[0].name);
    EXPECT_EQ(b.project().timeline, second.timeline);
    auto stored = b.storage.loadProject(first.id);
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->project.timeline.videoTracks[0].name, QStringLiteral("Renamed"));

    // Opened again, the first project takes the rename from the server as usual.
    b.app.openProject(ProjectSummary::of(stored->project, std::nullopt));
    b.coordinator.performIncrementalSync();
    ASSERT_TRUE(b.settle());
    // Its changes were fetched already: the rename comes with A's next change of the track.
    a.edit(QStringLiteral("Mute Track"), [](Project& p) { p.timeline.videoTracks[0].isMuted = true; });
    a.scheduler.advance(1s);
    ASSERT_TRUE(a.settle());
    b.coordinator.performIncrementalSync();
    ASSERT_TRUE(b.settle());
    EXPECT_EQ(b.project().timeline.videoTracks[0].name, QStringLiteral("Renamed"));
    EXPECT_TRUE(b.project().timeline.videoTracks[0].isMuted);
}

// Destroyed while its upload hangs in the database, with a fetch waiting behind it: destruction
// waits for the running call only, the waiting fetch never starts, and nothing arrives after.
TEST_F(CloudWorker, DestroyingTheCoordinatorMidCallWaitsForTheCallOnly) {
    CloudDevice a(folder());
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    auto coordinator = std::make_unique<CloudSyncCoordinator>(a.engine, a.identity, scheduler);
    HeldCall held;
    a.faults().beforeModify = [&] { held.enter(); };
    std::atomic<int> fetches = 0;
    a.faults().beforeChangesFetch = [&] { ++fetches; };

    Project project = workerProject(QStringLiteral("Closing"));
    coordinator->projectDidSave(project);
    scheduler.advance(1s);
    ASSERT_TRUE(waitFor([&] { return held.entered(); }, 30000));
    coordinator->performIncrementalSync(); // queued behind the upload

    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        held.release();
    });
    coordinator.reset();
    releaser.join();
    scheduler.runDue();
    QCoreApplication::processEvents();
    EXPECT_EQ(fetches.load(), 0);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

} // namespace
} // namespace cutova
