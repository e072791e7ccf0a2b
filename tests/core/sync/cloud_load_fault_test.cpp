// Many devices against one server, and a server that goes away in the middle of an upload.
#include "CloudEditorInstance.h"
#include "CloudSyncTestSupport.h"

#include "core/timeline/TimelineBuilders.h"
#include "support/CloudBackends.h"
#include "support/PostgresCluster.h"
#include "sync/CloudKitSchema.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

namespace cutova {
namespace {

using testing::CloudEditorInstance;

constexpr int deviceCount = 20;
constexpr int editsPerDevice = 100;
constexpr int editsPerUpload = 25; // the edits of a burst go out as one upload
constexpr int clipEvery = 10;      // every tenth edit also adds a clip to the one shared track

QString editName(int device, int edit) { return QStringLiteral("%1-%2").arg(device).arg(edit); }

class CloudLoad : public ::testing::TestWithParam<const char*> {};

// Every device edits the same project at once: each edit adds a marker, every tenth also a clip
// to one track that all of them change. Afterwards every device holds every edit exactly once
// and none was left as a conflict.
TEST_P(CloudLoad, TwentyDevicesEditingOneProjectEndWithEveryEditOnce) {
    auto backend = testing::makeBackend(QString::fromLatin1(GetParam()));
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
    if (backend->name() == QLatin1String("postgresql")) {
        // Twenty devices of one account at once hold more connections than an account is given.
        testing::postgresSettingsFor(QStringLiteral("crew"));
        PostgresCloudContainer admin(testing::postgresAdminSettings());
        ASSERT_TRUE(admin.runAsUser(QStringLiteral("ALTER ROLE crew CONNECTION LIMIT 64"), {}));
    }
    std::vector<std::unique_ptr<CloudEditorInstance>> devices;
    for (int d = 0; d < deviceCount; ++d) {
        devices.push_back(std::make_unique<CloudEditorInstance>(backend->open(QStringLiteral("crew"))));
        devices.back()->identity.accountStatus = AccountStatus::available;
    }
    CloudEditorInstance& first = *devices.front();
    first.app.createNewProject(QStringLiteral("Load"), ProjectSettings{});
    first.coordinator.enableCloudSync(first.project().id);
    ASSERT_TRUE(first.settle());
    const Project start = first.project();
    for (auto& device : devices) {
        if (device.get() == &first) continue;
        ASSERT_TRUE(device->storage.saveProject(start, {}));
        device->app.openProject(ProjectSummary::of(start, std::nullopt));
        device->coordinator.performIncrementalSync();
        ASSERT_TRUE(device->settle());
    }

    for (int edit = 0; edit < editsPerDevice; ++edit) {
        for (int d = 0; d < deviceCount; ++d) {
            devices[d]->edit(QStringLiteral("Add Marker"), [&](Project& p) {
                p.timeline.markers.push_back(Marker(editName(d, edit), d * 1000 + edit, MarkerColor::green));
                if (edit % clipEvery == 0) {
                    Clip clip = builders::clipAt(d * 100 + edit, 1);
                    clip.label = editName(d, edit);
                    p.timeline.videoTracks[0].clips.push_back(clip);
                }
            });
        }
        if ((edit + 1) % editsPerUpload != 0) continue;
        for (auto& device : devices) { // uploads, merging where needed
            device->scheduler.advance(1s);
            ASSERT_TRUE(device->settle());
        }
        for (auto& device : devices) {
            device->coordinator.performIncrementalSync();
            ASSERT_TRUE(device->settle());
        }
    }
    // Settle: fetch, apply, send back what merged, until nothing moves.
    for (int round = 0; round < 4; ++round)
        for (auto& device : devices) {
            device->coordinator.performIncrementalSync();
            ASSERT_TRUE(device->settle());
            device->scheduler.advance(1s);
            ASSERT_TRUE(device->settle());
        }

    for (int d = 0; d < deviceCount; ++d) {
        SCOPED_TRACE(d);
        const Project& p = devices[d]->project();
        std::map<QString, int> markers, clips;
        for (const Marker& m : p.timeline.markers) ++markers[m.name];
        for (const Clip& c : p.timeline.videoTracks[0].clips) ++clips[c.label.value_or(QString())];
        EXPECT_EQ(markers.size(), std::size_t(deviceCount * editsPerDevice));
        EXPECT_EQ(clips.size(), std::size_t(deviceCount * editsPerDevice / clipEvery));
        EXPECT_TRUE(std::all_of(markers.begin(), markers.end(), [](const auto& e) { return e.second == 1; }));
        EXPECT_TRUE(std::all_of(clips.begin(), clips.end(), [](const auto& e) { return e.second == 1; }));
        EXPECT_NE(devices[d]->coordinator.syncState.get().kind, SyncState::Kind::error)
            << devices[d]->coordinator.syncState.get().text.toStdString();
        EXPECT_FALSE(devices[d]->coordinator.isUploadPending(p.id));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudLoad, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

// The server stops between the project record and the tracks of an upload: the change waits,
// and reaches the other device once the server is back, with nothing lost.
TEST(CloudServerFault, AnUploadCutOffByTheServerStoppingIsDeliveredWhenItReturns) {
    auto backend = testing::makeBackend(QStringLiteral("postgresql"));
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
    testing::PostgresCluster& cluster = testing::PostgresCluster::shared();
    auto faulty = std::make_unique<testing::FaultyContainer>(backend->open(QStringLiteral("solo")));
    testing::FaultyContainer* cutOff = faulty.get();
    CloudEditorInstance a(std::move(faulty));
    CloudEditorInstance b(backend->open(QStringLiteral("solo")));
    a.coordinator.setup();
    b.coordinator.setup();
    ASSERT_TRUE(a.settle());
    ASSERT_TRUE(b.settle());
    a.app.createNewProject(QStringLiteral("Fault"), ProjectSettings{});
    a.coordinator.enableCloudSync(a.project().id);
    ASSERT_TRUE(a.settle());
    ASSERT_TRUE(b.storage.saveProject(a.project(), {}));
    b.app.openProject(ProjectSummary::of(a.project(), std::nullopt));
    b.coordinator.performIncrementalSync();
    ASSERT_TRUE(b.settle());

    // Runs on the coordinator's worker, between the project record and the tracks.
    std::atomic<bool> stopped = false;
    cutOff->faults().beforeModify = [&] { stopped = cluster.stop(); };
    a.edit(QStringLiteral("Rename Track"), [](Project& p) { p.timeline.videoTracks[0].name = QStringLiteral("Kept"); });
    a.scheduler.advance(1s);
    ASSERT_TRUE(a.settle());
    cutOff->faults().beforeModify = nullptr;
    ASSERT_TRUE(stopped);
    EXPECT_EQ(a.coordinator.syncState.get().kind, SyncState::Kind::offline);
    EXPECT_EQ(a.coordinator.offlineUploadCount(), 1u);
    // A second edit while the server is away joins the waiting upload.
    a.edit(QStringLiteral("Add Marker"), [](Project& p) { p.timeline.markers.push_back(Marker(QStringLiteral("Also kept"), 2, MarkerColor::red)); });
    a.scheduler.advance(1s);
    ASSERT_TRUE(a.settle());
    EXPECT_EQ(a.coordinator.offlineUploadCount(), 1u);

    ASSERT_TRUE(cluster.start());
    ASSERT_TRUE(testing::pumpUntil({&a, &b}, [&] {
        return b.project().timeline.videoTracks[0].name == QStringLiteral("Kept") && b.project().timeline.markers.size() == 1;
    }, 20000));
    EXPECT_EQ(a.coordinator.offlineUploadCount(), 0u);
    EXPECT_EQ(a.coordinator.syncState.get().kind, SyncState::Kind::synced);
}

} // namespace
} // namespace cutova
