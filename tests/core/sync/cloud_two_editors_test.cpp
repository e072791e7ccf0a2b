// Two editors with different device identities on one cloud: an edit on one appears on the
// other within seconds, through the push, while each keeps its own undo history. Run on the
// embedded SQLite store in one folder and on a private PostgreSQL server.
#include "CloudEditorInstance.h"

#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

using testing::CloudEditorInstance;
using testing::pumpUntil;

class TwoEditors : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        backend_ = testing::makeBackend(QString::fromLatin1(GetParam()));
        if (const QString reason = backend_->unavailableReason(); !reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
        a_ = std::make_unique<CloudEditorInstance>(backend_->open(QStringLiteral("alice")));
        b_ = std::make_unique<CloudEditorInstance>(backend_->open(QStringLiteral("alice")));
        ASSERT_NE(a_->identity.deviceID(), b_->identity.deviceID());
        a_->coordinator.setup();
        b_->coordinator.setup();
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->settle());
        ASSERT_TRUE(a_->coordinator.isAccountAvailable());
    }
    void TearDown() override {
        b_.reset();
        a_.reset();
    }

    // A makes a project and switches sync on; B has the same project open, as after a download.
    void shareProject() {
        a_->app.createNewProject(QStringLiteral("Shared"), ProjectSettings{});
        a_->coordinator.enableCloudSync(a_->project().id);
        ASSERT_TRUE(a_->project().isCloudEnabled);
        ASSERT_TRUE(a_->settle());
        ASSERT_TRUE(b_->storage.saveProject(a_->project(), {}));
        b_->app.openProject(ProjectSummary::of(a_->project(), std::nullopt));
        ASSERT_TRUE(b_->app.currentProject.get());
        b_->coordinator.performIncrementalSync();
        ASSERT_TRUE(b_->settle());
        a_->coordinator.performIncrementalSync();
        ASSERT_TRUE(a_->settle());
    }

    std::unique_ptr<testing::CloudBackend> backend_;
    std::unique_ptr<CloudEditorInstance> a_, b_;
};

TEST_P(TwoEditors, AnEditOnOneAppearsOnTheOtherAndUndoStaysLocal) {
    shareProject();
    const Uuid track = a_->project().timeline.videoTracks[0].id;
    a_->edit(QStringLiteral("Rename Track"), [](Project& p) { p.timeline.videoTracks[0].name = QStringLiteral("Interview"); });
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()},
                          [&] { return b_->project().timeline.videoTracks[0].name == QStringLiteral("Interview"); }, 5000));
    EXPECT_EQ(b_->project().timeline.videoTracks[0].id, track);
    EXPECT_TRUE(a_->app.undoRedoManager.canUndo.get());
    EXPECT_FALSE(b_->app.undoRedoManager.canUndo.get());

    b_->edit(QStringLiteral("Add Marker"), [](Project& p) { p.timeline.markers.push_back(Marker(QStringLiteral("Cut"), 4, MarkerColor::red)); });
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return a_->project().timeline.markers.size() == 1; }, 5000));
    EXPECT_EQ(a_->project().timeline.markers[0].name, QStringLiteral("Cut"));
    EXPECT_EQ(a_->app.undoRedoManager.undoStack().size(), 1u);
    EXPECT_EQ(b_->app.undoRedoManager.undoStack().size(), 1u);

    // Undo on A changes A's project and goes out as A's edit; it takes back A's rename only, and
    // B's marker stays on both.
    a_->app.undoLastEdit();
    EXPECT_EQ(a_->project().timeline.markers.size(), 1u);
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()},
                          [&] { return b_->project().timeline.videoTracks[0].name != QStringLiteral("Interview"); }, 5000));
    EXPECT_FALSE(b_->app.undoRedoManager.canRedo.get());
    pumpUntil({a_.get(), b_.get()}, [] { return false; }, 500);
    EXPECT_EQ(b_->project().timeline.markers.size(), 1u);
    EXPECT_EQ(a_->project().timeline.markers.size(), 1u);

    // Redo on A brings the rename back, still beside B's marker.
    a_->app.redoLastEdit();
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()},
                          [&] { return b_->project().timeline.videoTracks[0].name == QStringLiteral("Interview"); }, 5000));
    EXPECT_EQ(a_->project().timeline.markers.size(), 1u);
    EXPECT_EQ(b_->project().timeline.markers.size(), 1u);
}

// The deletion of another kind of record that carries a track's name leaves the track alone:
// only the deletion of a track record takes a track away.
TEST_P(TwoEditors, ADeletedRecordOfAnotherKindNamedLikeATrackLeavesTheTrack) {
    shareProject();
    const Uuid track = a_->project().timeline.videoTracks[0].id;
    const RecordID named{uuidString(track), CloudKitSchema::projectZoneID(a_->project().id)};
    CloudDatabase& db = b_->container->privateCloudDatabase();
    CloudRecord other(QStringLiteral("CutovaNote"), named);
    ASSERT_TRUE(db.modifyRecords({other}, {}, SavePolicy::allKeys));
    ASSERT_TRUE(db.deleteRecord(named));
    a_->coordinator.performIncrementalSync();
    ASSERT_TRUE(a_->settle());
    const auto& tracks = a_->project().timeline.videoTracks;
    EXPECT_TRUE(std::any_of(tracks.begin(), tracks.end(), [&](const auto& t) { return t.id == track; }));
}

// Switching sync changes the open project too, so its next save keeps the switch; switching off
// removes the project's records and later edits stay local.
TEST_P(TwoEditors, SwitchingSyncChangesTheOpenProjectAndOffRemovesTheRecords) {
    shareProject();
    const Uuid id = a_->project().id;
    a_->app.saveProject();
    a_->storage.flushPendingSave();
    EXPECT_TRUE(a_->storage.loadProject(id)->project.isCloudEnabled);

    a_->coordinator.disableCloudSync(id);
    ASSERT_TRUE(a_->settle());
    EXPECT_FALSE(a_->project().isCloudEnabled);
    EXPECT_EQ(a_->project().syncStatus, SyncStatus::local);
    a_->app.saveProject();
    a_->storage.flushPendingSave();
    EXPECT_FALSE(a_->storage.loadProject(id)->project.isCloudEnabled);
    EXPECT_EQ(a_->engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(id)).error().code,
              CloudErrorCode::zoneNotFound);
    a_->edit(QStringLiteral("Rename Track"), [](Project& p) { p.timeline.videoTracks[0].name = QStringLiteral("Local"); });
    pumpUntil({a_.get()}, [] { return false; }, 300);
    EXPECT_FALSE(a_->coordinator.isUploadPending(id));
    EXPECT_FALSE(a_->engine.privateDatabase().fetchRecord(CloudKitSchema::projectRecordID(id)));
}

INSTANTIATE_TEST_SUITE_P(Backends, TwoEditors, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace cutova
