// What belongs to one project stays with it: the solo set across switches and undo, writes of a
// project being left, bookmarks of files moved while open, the identity of imported copies, the
// date of a rename and the thumbnail of a deleted project; and saves keep up with steady editing.
#include "state/AppState.h"

#include "StateTestSupport.h"

#include <cmath>

using namespace cutova;
using namespace cutova::testing;

namespace {

class ProjectScopeTest : public AppStateTest {
  protected:
    Uuid soloFirstTrack() {
        const Uuid track = app().currentProject.get()->timeline.videoTracks.front().id;
        app().soloedTrackIDs = UuidSet{track};
        return track;
    }
    void breakSaving() {
        app().currentProject.modify([](std::optional<Project>& p) { p->settings.frameRate = std::nan(""); });
        app().markProjectChanged();
    }
};

TEST_F(ProjectScopeTest, TheSoloSetNeverOutlivesItsProject) {
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"create", [this] { createProject("Next"); }},
        {"close", [this] { app().closeProject(); }},
        {"open",
         [this] {
             const Project other = makeProject("Stored");
             ASSERT_TRUE(env.storage.saveProject(other, {}).ok());
             app().openProject(ProjectSummary::of(other, std::nullopt));
         }},
        {"import",
         [this] {
             const Project other = makeProject("Elsewhere");
             ProjectData data;
             data.project = other;
             const QString file = env.path("elsewhere.cutova.json");
             ASSERT_TRUE(writeFileAtomically(file, encodeJson(data).value()).ok());
             app().importProjectFile(fileUrl(file));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        createProject("Soloed");
        soloFirstTrack();
        c.leave();
        EXPECT_TRUE(app().soloedTrackIDs->empty());
    }
}

TEST_F(ProjectScopeTest, UndoingTheAdditionOfASoloedTrackUnsolosIt) {
    createProject("Tracks");
    const Project before = *app().currentProject.get();
    app().undoRedoManager.pushSnapshot(before, {}, QStringLiteral("Add Track"));
    Uuid added;
    app().currentProject.modify([&](std::optional<Project>& p) { added = p->timeline.addVideoTrack().id; });
    const Uuid kept = before.timeline.audioTracks.front().id;
    app().soloedTrackIDs = UuidSet{added, kept};
    app().undoLastEdit();
    EXPECT_EQ(app().soloedTrackIDs.get(), UuidSet{kept});
}

// An edit every 1.5 s keeps pushing the 2 s debounce back; the periodic save must still write.
TEST_F(ProjectScopeTest, SteadyEditingIsWrittenAtLeastEveryMinute) {
    const Uuid id = createProject("Edit 0").id;
    int edits = 0;
    for (int step = 0; step < 90; ++step) { // 135 s of editing
        app().currentProject.modify(
            [&](std::optional<Project>& p) { p->name = QStringLiteral("Edit %1").arg(++edits); });
        app().markProjectChanged();
        env.scheduler.advance(1500ms);
        if (step == 40) { // 61.5 s in: the round at 60 s wrote what was there then
            EXPECT_EQ(env.stored(id)->project.name, "Edit 40");
        }
    }
    EXPECT_EQ(env.stored(id)->project.name, "Edit 80"); // written at 120 s
}

TEST_F(ProjectScopeTest, AFailedWriteOfTheProjectBeingLeftIsShownAsSoonAsItFails) {
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing);
        createProject("Fragile");
        breakSaving();
        if (closing)
            app().closeProject();
        else
            createProject("Next");
        env.scheduler.runDue(); // the write's outcome comes back on the next turn
        ASSERT_TRUE(app().toastMessage.get());
        EXPECT_TRUE(app().toastMessage.get()->startsWith("Could not save the project."));
        EXPECT_EQ(app().toastStyle.get(), ToastStyle::error);
        env.scheduler.advance(3s);
    }
}

TEST_F(ProjectScopeTest, AMediaFileMovedWhileOpenKeepsItsBookmark) {
    const Uuid id = createProject("Media").id;
    const QUrl url = env.writeFile("media/take.mov");
    const MediaReference media = reference(url, MediaType::video, 4);
    app().importMediaURLs({media});
    const QString key = uuidString(media.id);
    ASSERT_TRUE(env.stored(id)->mediaBookmarks.contains(key));

    ASSERT_TRUE(QFile::rename(env.path("media/take.mov"), env.path("media/renamed.mov")));
    app().saveProject();
    env.scheduler.advance(2s);
    const auto stored = env.stored(id);
    ASSERT_TRUE(stored->mediaBookmarks.contains(key));
    // The kept bookmark still finds the file under its new name.
    auto loaded = env.storage.loadProject(id);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.value().mediaReferences.front().url, fileUrl(env.path("media/renamed.mov")));
}

// The store's own file chosen in File > Open is the stored project itself: it opens with its
// ids and cloud state, and no copy of it is made.
TEST_F(ProjectScopeTest, TheStoresOwnFileOpensAsItselfWithItsIdsAndCloudState) {
    Project original = makeProject("Shared");
    original.isCloudEnabled = true;
    original.syncStatus = SyncStatus::synced;
    original.cloudRecordChangeTag = QStringLiteral("tag");
    Track& track = original.timeline.videoTracks.front();
    track.cloudRecordChangeTag = QStringLiteral("track tag");
    track.vectorClock[QStringLiteral("device")] = 3;
    track.lastModifiedBy = QStringLiteral("someone");
    ASSERT_TRUE(env.storage.saveProject(original, {}).ok());

    app().importProjectFile(fileUrl(env.projectFile(original.id)));
    env.storage.waitForWrites();
    env.scheduler.runDue();
    ASSERT_TRUE(app().currentProject.get());
    const Project& opened = *app().currentProject.get();
    EXPECT_EQ(opened.id, original.id);
    EXPECT_TRUE(opened.isCloudEnabled);
    EXPECT_EQ(opened.syncStatus, SyncStatus::synced);
    EXPECT_EQ(opened.cloudRecordChangeTag, QStringLiteral("tag"));
    const Track& kept = opened.timeline.videoTracks.front();
    EXPECT_EQ(kept.id, track.id);
    EXPECT_EQ(kept.cloudRecordChangeTag, QStringLiteral("track tag"));
    EXPECT_EQ(kept.vectorClock, track.vectorClock);
    EXPECT_EQ(env.listProjects().size(), 1u);
}

TEST_F(ProjectScopeTest, ClosingARenamedProjectKeepsTheRenameDate) {
    const Uuid id = createProject("Before").id;
    env.clock.advance(std::chrono::hours(1));
    app().renameProject(id, "After");
    const QDateTime renamed = env.stored(id)->project.modifiedAt;
    env.clock.advance(std::chrono::hours(1));
    app().closeProject();
    EXPECT_EQ(env.stored(id)->project.name, "After");
    EXPECT_EQ(env.stored(id)->project.modifiedAt, renamed);
}

// A thumbnail service that answers when the test says so.
class DeferredThumbnails : public ThumbnailService {
  public:
    void thumbnail(const MediaReference&, std::function<void(std::optional<QImage>)> completion) override {
        pending.push_back(std::move(completion));
    }
    std::vector<std::function<void(std::optional<QImage>)>> pending;
};

TEST_F(ProjectScopeTest, AThumbnailFinishingAfterADeleteWritesNothing) {
    DeferredThumbnails thumbnails;
    AppStateServices services = env.services();
    services.thumbnails = &thumbnails;
    AppState state(services);
    state.createNewProject("Doomed", ProjectSettings{});
    const Uuid id = state.currentProject.get()->id;
    state.importMediaURLs({reference(env.writeFile("clip.mov"), MediaType::video, 2)});
    state.markProjectChanged();
    env.scheduler.advance(2s);
    env.scheduler.runDue();
    ASSERT_FALSE(thumbnails.pending.empty());

    state.closeProject();
    state.deleteProject(id);
    for (auto& completion : thumbnails.pending)
        completion(FakeThumbnailService::solid(Qt::blue));
    EXPECT_FALSE(env.storage.existingThumbnailPath(id));
}

} // namespace
