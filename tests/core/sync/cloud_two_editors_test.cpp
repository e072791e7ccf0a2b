// Two editors with different device identities on one cloud: an edit on one appears on the
// other within seconds, through the push, while each keeps its own undo history. Run on the
// embedded SQLite store in one folder and on a private PostgreSQL server.
#include "CloudEditorInstance.h"

#include "core/timeline/TimelineBuilders.h"
#include "support/CloudBackendTest.h"
#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"

#include <gtest/gtest.h>

namespace cutova {
namespace {

using testing::CloudEditorInstance;
using testing::pumpUntil;

class TwoEditors : public testing::CloudBackendTest {
  protected:
    void SetUpOnBackend() override {
        a_ = std::make_unique<CloudEditorInstance>(backend_->open(QStringLiteral("alice")));
        b_ = std::make_unique<CloudEditorInstance>(backend_->open(QStringLiteral("alice")), bHome_.path());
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

    // B quits, `meanwhile` runs, and B is launched again with the project open.
    void relaunchB(const std::function<void()>& meanwhile) {
        const Uuid id = b_->project().id;
        b_->quit();
        b_.reset();
        meanwhile();
        b_ = std::make_unique<CloudEditorInstance>(backend_->open(QStringLiteral("alice")), bHome_.path());
        b_->coordinator.setup();
        ASSERT_TRUE(b_->settle());
        auto stored = b_->storage.loadProject(id);
        ASSERT_TRUE(stored);
        b_->app.openProject(ProjectSummary::of(stored->project, std::nullopt));
        ASSERT_TRUE(b_->app.currentProject.get());
    }

    static bool has(const Project& p, const Uuid& track) {
        const auto& v = p.timeline.videoTracks;
        return std::any_of(v.begin(), v.end(), [&](const Track& t) { return t.id == track; });
    }
    bool onServer(const Uuid& projectID, const Uuid& track) {
        return bool(a_->engine.privateDatabase().fetchRecord(RecordID{uuidString(track), CloudKitSchema::projectZoneID(projectID)}));
    }

    QTemporaryDir bHome_;
    std::unique_ptr<CloudEditorInstance> a_, b_;
};

// An edit on A reaches B through the push and is no undo step there; undo and redo on A go out
// as A's edits and take back only A's own change, leaving B's marker on both devices.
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

// B has a track A added, and quits; A deletes it. When B opens the project again the track is
// gone there too, and B's next edit does not bring it back, on the server or on A.
TEST_P(TwoEditors, ATrackDeletedWhileTheOtherDeviceIsClosedStaysGoneThere) {
    shareProject();
    const Uuid projectID = a_->project().id;
    Track added(QStringLiteral("B-roll"), TrackType::video);
    a_->edit(QStringLiteral("Add Track"), [&](Project& p) { p.timeline.videoTracks.push_back(added); });
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return has(b_->project(), added.id); }, 5000));
    ASSERT_TRUE(b_->settle());

    relaunchB([&] {
        a_->edit(QStringLiteral("Delete Track"),
                 [&](Project& p) { std::erase_if(p.timeline.videoTracks, [&](const Track& t) { return t.id == added.id; }); });
        ASSERT_TRUE(pumpUntil({a_.get()}, [&] { return !a_->coordinator.isUploadPending(projectID) && !onServer(projectID, added.id); }, 5000));
    });
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !has(b_->project(), added.id); }, 5000));
    EXPECT_TRUE(b_->coordinator.conflicts.get().empty());

    b_->edit(QStringLiteral("Rename Track"), [](Project& p) { p.timeline.videoTracks[0].name = QStringLiteral("Main"); });
    ASSERT_TRUE(pumpUntil({a_.get(), b_.get()},
                          [&] { return a_->project().timeline.videoTracks[0].name == QStringLiteral("Main"); }, 5000));
    ASSERT_TRUE(b_->settle());
    EXPECT_FALSE(onServer(projectID, added.id));
    EXPECT_FALSE(has(a_->project(), added.id));
    EXPECT_FALSE(has(b_->project(), added.id));
}

// The same, but B renamed the track just before it quit, before the rename went up: B keeps its
// version as a conflict shown to the user, and nothing is sent until the user chooses. Keeping it
// sends it up again as a track; taking the other version removes it on B.
TEST_P(TwoEditors, ATrackDeletedElsewhereButChangedHereIsAConflictUntilTheUserChooses) {
    shareProject();
    const Uuid projectID = a_->project().id;
    for (ConflictChoice choice : {ConflictChoice::keepThisVersion, ConflictChoice::useOtherVersion}) {
        SCOPED_TRACE(choice == ConflictChoice::keepThisVersion ? "keep this version" : "use the other version");
        Track added(QStringLiteral("B-roll"), TrackType::video);
        a_->edit(QStringLiteral("Add Track"), [&](Project& p) { p.timeline.videoTracks.push_back(added); });
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return has(b_->project(), added.id); }, 5000));
        ASSERT_TRUE(b_->settle());
        b_->edit(QStringLiteral("Rename Track"), [&](Project& p) {
            for (Track& t : p.timeline.videoTracks)
                if (t.id == added.id) t.name = QStringLiteral("Kept");
        });
        relaunchB([&] {
            a_->edit(QStringLiteral("Delete Track"),
                     [&](Project& p) { std::erase_if(p.timeline.videoTracks, [&](const Track& t) { return t.id == added.id; }); });
            ASSERT_TRUE(pumpUntil({a_.get()}, [&] { return !a_->coordinator.isUploadPending(projectID) && !onServer(projectID, added.id); }, 5000));
        });
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !b_->coordinator.conflicts.get().empty(); }, 5000));
        EXPECT_EQ(b_->coordinator.conflicts.get()[0].trackName, QStringLiteral("Kept"));
        EXPECT_TRUE(has(b_->project(), added.id));
        pumpUntil({a_.get(), b_.get()}, [] { return false; }, 500);
        EXPECT_FALSE(onServer(projectID, added.id)) << "nothing goes up before the user chooses";

        b_->coordinator.resolveConflict(projectID, uuidString(added.id), choice);
        if (choice == ConflictChoice::keepThisVersion) {
            ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return has(a_->project(), added.id); }, 5000));
            EXPECT_TRUE(onServer(projectID, added.id));
            EXPECT_TRUE(has(b_->project(), added.id));
            // Settled for good: the next launch finds nothing to ask about.
            a_->edit(QStringLiteral("Delete Track"),
                     [&](Project& p) { std::erase_if(p.timeline.videoTracks, [&](const Track& t) { return t.id == added.id; }); });
            ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !has(b_->project(), added.id); }, 5000));
        } else {
            ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !has(b_->project(), added.id); }, 5000));
            pumpUntil({a_.get(), b_.get()}, [] { return false; }, 500);
            EXPECT_FALSE(onServer(projectID, added.id));
        }
        EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
    }
}

// A renames a track, deletes it and takes the deletion back (the undo makes its record again),
// while B, whose fetches fail, still has the track as it was before. B's edit of it names the old
// track's change tag: the store refuses it as changed on the server, B merges it with A's version
// and sends the merge, so both devices end with A's name and B's edit, with no conflict. For a
// video track and for a text track.
TEST_P(TwoEditors, AnEditOfATrackMadeAgainElsewhereIsMergedWithIt) {
    struct Case {
        const char* name;
        bool text;
    };
    for (const Case& c : {Case{"a video track", false}, Case{"a text track", true}}) {
        SCOPED_TRACE(c.name);
        shareProject();
        const Uuid projectID = a_->project().id;
        Track video(QStringLiteral("B-roll"), TrackType::video);
        for (int i = 0; i < 3; ++i) video.clips.push_back(builders::clipAt(i * 4, 3));
        std::vector<TextOverlay> overlays(3);
        for (int i = 0; i < 3; ++i) {
            overlays[std::size_t(i)].id = makeUuid();
            overlays[std::size_t(i)].text = QStringLiteral("Title %1").arg(i);
            overlays[std::size_t(i)].timelineStart = i * 4;
            overlays[std::size_t(i)].duration = 3;
        }
        TextTrack titles(QStringLiteral("B-roll"), overlays);
        const Uuid track = c.text ? titles.id : video.id;
        auto name = [&](const Project& p) -> QString {
            for (const Track& t : p.timeline.videoTracks)
                if (t.id == track) return t.name;
            for (const TextTrack& t : p.timeline.textTracks)
                if (t.id == track) return t.name;
            return {};
        };
        auto firstStart = [&](const Project& p) -> double {
            for (const Track& t : p.timeline.videoTracks)
                if (t.id == track) return t.clips.at(0).timelineStart;
            for (const TextTrack& t : p.timeline.textTracks)
                if (t.id == track) return t.overlays.at(0).timelineStart;
            return -1;
        };
        a_->edit(QStringLiteral("Add Track"), [&](Project& p) {
            if (c.text) p.timeline.textTracks.push_back(titles);
            else p.timeline.videoTracks.push_back(video);
        });
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return name(b_->project()) == QStringLiteral("B-roll"); }, 5000));
        ASSERT_TRUE(b_->settle());

        testing::FaultyDatabase* bFaults = nullptr;
        const Uuid openID = b_->project().id;
        b_->quit();
        b_.reset();
        a_->edit(QStringLiteral("Rename Track"), [&](Project& p) {
            for (Track& t : p.timeline.videoTracks)
                if (t.id == track) t.name = QStringLiteral("Interview");
            for (TextTrack& t : p.timeline.textTracks)
                if (t.id == track) t.name = QStringLiteral("Interview");
        });
        ASSERT_TRUE(pumpUntil({a_.get()}, [&] { return !a_->coordinator.isUploadPending(projectID); }, 5000));
        a_->edit(QStringLiteral("Delete Track"), [&](Project& p) {
            std::erase_if(p.timeline.videoTracks, [&](const Track& t) { return t.id == track; });
            std::erase_if(p.timeline.textTracks, [&](const TextTrack& t) { return t.id == track; });
        });
        ASSERT_TRUE(pumpUntil({a_.get()}, [&] { return !a_->coordinator.isUploadPending(projectID) && !onServer(projectID, track); }, 5000));
        // A has fetched its own deletion before it takes it back (a deletion fetched after the
        // undo is taken for another device's).
        a_->coordinator.performIncrementalSync();
        ASSERT_TRUE(a_->settle());
        a_->app.undoLastEdit();
        ASSERT_TRUE(pumpUntil({a_.get()}, [&] { return !a_->coordinator.isUploadPending(projectID) && onServer(projectID, track); }, 5000));
        ASSERT_TRUE(a_->settle());
        ASSERT_EQ(name(a_->project()), QStringLiteral("Interview"));

        // B, launched again, cannot fetch the project's changes; its edit goes up all the same.
        auto faulty = std::make_unique<testing::FaultyContainer>(backend_->open(QStringLiteral("alice")));
        bFaults = &faulty->faults();
        bFaults->failingZone = CloudKitSchema::projectZoneID(projectID).zoneName;
        b_ = std::make_unique<CloudEditorInstance>(std::move(faulty), bHome_.path());
        b_->coordinator.setup();
        ASSERT_TRUE(b_->settle());
        auto stored = b_->storage.loadProject(openID);
        ASSERT_TRUE(stored);
        b_->app.openProject(ProjectSummary::of(stored->project, std::nullopt));
        ASSERT_TRUE(b_->settle());
        ASSERT_EQ(name(b_->project()), QStringLiteral("B-roll")) << "B saw A's changes";
        b_->edit(QStringLiteral("Move Clip"), [&](Project& p) {
            for (Track& t : p.timeline.videoTracks)
                if (t.id == track) t.clips[0].timelineStart = 1;
            for (TextTrack& t : p.timeline.textTracks)
                if (t.id == track) t.overlays[0].timelineStart = 1;
        });
        ASSERT_TRUE(pumpUntil({a_.get(), b_.get()}, [&] { return !b_->coordinator.isUploadPending(projectID); }, 5000));
        ASSERT_TRUE(b_->settle());
        EXPECT_TRUE(b_->coordinator.conflicts.get().empty());

        // On the server: A's name and B's edit.
        auto records = a_->engine.fetchTrackRecords(projectID);
        ASSERT_TRUE(records);
        bool found = false;
        for (const CloudRecord& r : records.value()) {
            if (r.recordID.recordName != uuidString(track)) continue;
            found = true;
            EXPECT_EQ(r.string(CloudKitSchema::TrackField::name), QStringLiteral("Interview")) << "A's rename was lost";
            if (c.text) {
                auto t = CloudKitSchema::textTrackFromRecord(r);
                ASSERT_TRUE(t);
                EXPECT_EQ(t->overlays.at(0).timelineStart, 1);
            } else {
                auto t = CloudKitSchema::trackFromRecord(r);
                ASSERT_TRUE(t);
                EXPECT_EQ(t->clips.at(0).timelineStart, 1);
            }
        }
        EXPECT_TRUE(found);

        // Once B fetches again, both devices hold the same track.
        bFaults->failingZone.clear();
        b_->coordinator.performIncrementalSync();
        EXPECT_TRUE(pumpUntil(
            {a_.get(), b_.get()},
            [&] {
                return name(a_->project()) == QStringLiteral("Interview") && name(b_->project()) == QStringLiteral("Interview") &&
                       firstStart(a_->project()) == 1 && firstStart(b_->project()) == 1;
            },
            8000))
            << "A: '" << name(a_->project()).toStdString() << "' at " << firstStart(a_->project()) << "; B: '"
            << name(b_->project()).toStdString() << "' at " << firstStart(b_->project());
        EXPECT_TRUE(a_->coordinator.conflicts.get().empty());
        EXPECT_TRUE(b_->coordinator.conflicts.get().empty());
    }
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

CUTOVA_ON_BOTH_CLOUD_BACKENDS(TwoEditors);

} // namespace
} // namespace cutova
