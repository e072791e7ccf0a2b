/*
 * Drives the saving side of the application state through a hand-moved scheduler and clock, then
 * compares what reached storage with the flags and messages the user would see. A change goes into
 * the current project, marking it changed requests a debounced write, and advancing the scheduler
 * lets that write happen. The result is read back from storage by project id. The scheduler fires
 * timers while the clock supplies timestamps, so a test that checks a save time must move both.
 * After a debounced write the tests call runDue before they check the flags, because the outcome
 * reaches the state in a later task.
 */
#include "state/AppState.h"

#include "StateTestSupport.h"

#include <QDir>
#include <QFile>

#include <cmath>

using namespace cutova;
using namespace cutova::testing;

namespace {

class SavingTest : public AppStateTest {
  protected:
    // An edit as the timeline engine makes one: change the project, then mark it changed.
    void edit(const QString& name) {
        // The lambda dereferences the optional unchecked, so a project must be open before this is
        // called.
        app().currentProject.modify([&](std::optional<Project>& p) { p->name = name; });
        app().markProjectChanged();
    }
    // Reads the stored document rather than the project in memory, so an edit shows up here after
    // its write. The placeholder keeps a missing document apart from a wrong name without
    // dereferencing an empty result.
    QString storedName(const Uuid& id) const {
        auto data = env.stored(id);
        return data ? data->project.name : QStringLiteral("<none>");
    }
};

TEST_F(SavingTest, TwoEditsOneSecondApartWriteOnce2sAfterTheSecondWithItsContent) {
    const Uuid id = createProject("Start").id;
    // Creating the project already set a save time; it is copied here so that a later check can
    // prove the time stood still while the write was pending.
    const QDateTime created = *app().lastSavedTime.get();
    edit("One");
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    EXPECT_TRUE(app().isSaving.get());
    env.scheduler.advance(1s);
    env.clock.advance(std::chrono::seconds(1));
    edit("Two");
    env.scheduler.runDue();
    // The first request learnt it was superseded: the indicator already turns off.
    EXPECT_FALSE(app().isSaving.get());

    env.scheduler.advance(1s); // 2 s after the first edit: it never writes
    EXPECT_EQ(storedName(id), "Start");
    // The second edit came at 1 s, so its write is due at 3 s. The steps 1 s + 1 s + 999 ms stop
    // at 2.999 s, and the final 1 ms reaches the deadline.
    env.scheduler.advance(999ms);
    EXPECT_EQ(storedName(id), "Start");
    EXPECT_EQ(app().lastSavedTime.get(), created);
    env.clock.advance(std::chrono::seconds(2));
    env.scheduler.advance(1ms);
    EXPECT_EQ(storedName(id), "Two");
    env.scheduler.runDue();
    EXPECT_FALSE(app().hasUnsavedChanges.get());
    EXPECT_EQ(app().lastSavedTime.get(), env.clock.now());
}

TEST_F(SavingTest, ThePeriodicSaveWritesOnlyWhileThereAreUnsavedChanges) {
    const Uuid id = createProject("Periodic").id;
    // A change the save state does not know of: the periodic loop has nothing to do.
    app().currentProject.modify([](std::optional<Project>& p) { p->name = "Unmarked"; });
    env.scheduler.advance(125s);
    EXPECT_EQ(storedName(id), "Periodic");

    // The flag is set directly because markProjectChanged would also request a debounced write,
    // which would land after 2 s and hide what the periodic round does. The steps 125 s + 54 s + 1
    // s make 180 s.
    app().hasUnsavedChanges = true;
    env.scheduler.advance(54s); // 179 s
    EXPECT_EQ(storedName(id), "Periodic");
    env.scheduler.advance(1s); // the round at 180 s writes at once
    EXPECT_EQ(storedName(id), "Unmarked");
    // No runDue is needed here, so the periodic round must clear the flag as part of its own step.
    EXPECT_FALSE(app().hasUnsavedChanges.get());

    app().stopPeriodicSave();
    app().stopPeriodicSave(); // stopping twice is harmless
    EXPECT_FALSE(app().isPeriodicSaveRunning());
}

TEST_F(SavingTest, SwitchingProjectsWithin2sKeepsBothProjectsEditsOnDisk) {
    const Uuid a = createProject("A").id;
    edit("A edited");
    env.scheduler.advance(1s);

    // The scheduler does not move between this call and the next check, so creating B must itself
    // write A's pending edit.
    const Uuid b = createProject("B").id; // within the 2 s of A's pending save
    EXPECT_EQ(storedName(a), "A edited");
    edit("B edited");
    env.scheduler.advance(500ms);

    app().openProject(ProjectSummary::of(env.stored(a)->project, std::nullopt));
    EXPECT_EQ(storedName(b), "B edited");
    // Runs well past both 2 s delays, so a leftover request that wrote one project's content over
    // the other, or an older state, would show up here.
    env.scheduler.advance(10s);
    EXPECT_EQ(storedName(a), "A edited");
    EXPECT_EQ(storedName(b), "B edited");
    EXPECT_EQ(app().currentProject.get()->name, "A edited");
}

TEST_F(SavingTest, ClosingWritesTheNewestStateAndNoOlderPendingSaveLandsAfterIt) {
    const Uuid id = createProject("Draft").id;
    edit("Requested");
    // Changed again without a new request: only close's own write carries this.
    app().currentProject.modify([](std::optional<Project>& p) { p->name = "Newest"; });
    app().closeProject();
    EXPECT_EQ(storedName(id), "Newest");
    // The request made for "Requested" would have come due within this span; the name staying
    // "Newest" shows that closing disposed of it.
    env.scheduler.advance(10s);
    EXPECT_EQ(storedName(id), "Newest");
    EXPECT_FALSE(app().isSaving.get());
}

TEST_F(SavingTest, RenamingTheOpenProjectWithASavePendingKeepsBothTheEditAndTheName) {
    const Uuid id = createProject("Draft").id;
    // The pending edit is a new track rather than a name, so the two changes can be told apart: a
    // rename working from the old document would lose the track, and a pending save with the old
    // name would undo the rename. The expected 2 tracks are the one a new project has plus this
    // one.
    app().currentProject.modify([](std::optional<Project>& p) { p->timeline.addVideoTrack(); });
    app().markProjectChanged();
    app().renameProject(id, "Renamed");
    env.scheduler.advance(10s);
    auto stored = env.stored(id);
    EXPECT_EQ(stored->project.name, "Renamed");
    EXPECT_EQ(stored->project.timeline.videoTracks.size(), 2u);
}

TEST_F(SavingTest, RepeatedSaveFailuresReachTheUserAsAnErrorToast) {
    const Uuid id = createProject("Fragile").id;
    // A value no document can hold, as a faulty edit might leave behind.
    app().currentProject.modify([](std::optional<Project>& p) { p->settings.frameRate = std::nan(""); });
    app().markProjectChanged();
    env.scheduler.advance(2s);
    env.scheduler.runDue();
    EXPECT_FALSE(app().toastMessage.get()); // one failure may pass
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    EXPECT_FALSE(app().isSaving.get());
    const auto log = logs.messages("ProjectStorage");
    // Must stop the test when the log is empty, since back() on an empty list is undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().startsWith("Auto-save failed: Unable to encode a non-finite number"));

    // Nothing in the project changed; marking it again merely requests a second attempt, which
    // fails on the same value and brings the count to the point where the toast appears.
    app().markProjectChanged();
    env.scheduler.advance(2s);
    env.scheduler.runDue();
    ASSERT_TRUE(app().toastMessage.get());
    EXPECT_TRUE(app().toastMessage.get()->startsWith(
        "Could not save the project. Unable to encode a non-finite number"));
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::error);
    EXPECT_EQ(storedName(id), "Fragile"); // the last good document stays

    // Restoring a finite value lets the next save encode the document, which must clear the
    // unsaved flag despite the earlier failures.
    app().currentProject.modify([](std::optional<Project>& p) { p->settings.frameRate = 25; });
    app().markProjectChanged();
    env.scheduler.advance(2s);
    env.scheduler.runDue();
    EXPECT_FALSE(app().hasUnsavedChanges.get());
    EXPECT_EQ(env.stored(id)->project.settings.frameRate, 25);
}

TEST_F(SavingTest, AFailingSaveSaysWhyKeepsTryingAndSaysWhenItSucceeds) {
    const Uuid id = createProject("Kept").id;
    // The document's place taken by a folder: every write of it fails until the folder goes.
    const QString file = env.projectFile(id);
    // The file has to go first, because a folder cannot be created on a path that a file occupies.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));
    edit("Edited");
    env.scheduler.advance(2s);
    env.scheduler.runDue();
    // The failure text is present after a single failed write, whereas the error toast in the
    // previous test waits for a second one.
    EXPECT_EQ(app().saveFailure.get(), QStringLiteral("Could not save: a folder has that name"));
    EXPECT_TRUE(app().hasUnsavedChanges.get());

    ASSERT_TRUE(QDir(file).removeRecursively());
    // Tried again without another edit.
    env.scheduler.advance(AppState::saveRetryDelay + ProjectStorageService::autoSaveDelay);
    // The advance above covers the wait before the retry plus the ordinary debounce that the
    // retried save goes through; this call then delivers its outcome.
    env.scheduler.runDue();
    EXPECT_FALSE(app().saveFailure.get());
    EXPECT_FALSE(app().hasUnsavedChanges.get());
    EXPECT_EQ(storedName(id), "Edited");
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("The project is saved again."));
}

TEST_F(SavingTest, ChangesOfACloudProjectAreHandedToSyncAtOnce) {
    createProject("Local");
    app().markProjectChanged();
    EXPECT_TRUE(env.sync.handedOver.empty());

    app().currentProject.modify([](std::optional<Project>& p) { p->isCloudEnabled = true; });
    app().markProjectChanged();
    app().markProjectChanged();
    // Each of the two marks hands the project over, so sync is not merged the way disk writes are.
    // The stored copy still says the cloud is off, which proves that no write came first.
    EXPECT_EQ(env.sync.handedOver.size(), 2u); // before the debounced write
    EXPECT_FALSE(env.stored(app().currentProject.get()->id)->project.isCloudEnabled);

    // While this flag is set, marking a change must not reach sync, or a received version would be
    // sent straight back. The count therefore stays at 2.
    app().isApplyingRemoteUpdate = true;
    app().markProjectChanged();
    app().isApplyingRemoteUpdate = false;
    EXPECT_EQ(env.sync.handedOver.size(), 2u);
}

TEST_F(SavingTest, ARemoteVersionReplacesTheProjectKeepingPlayheadAndSelection) {
    Project mine = createProject("Mine");
    app().setCurrentTime(7.5);
    const UuidSet clips{makeUuid()}, overlays{makeUuid()};
    app().selectedClipIDs = clips;
    app().selectedTextOverlayIDs = overlays;
    app().hasUnsavedChanges = true;

    // Copying the open project keeps its id, so the remote version counts as the same project and
    // the stored document is found under mine.id.
    Project remote = mine;
    remote.name = "Theirs";
    remote.isCloudEnabled = true;
    app().applyRemoteProject(remote);
    EXPECT_EQ(app().currentProject.get()->name, "Theirs");
    EXPECT_EQ(app().currentTime(), 7.5);
    EXPECT_EQ(app().selectedClipIDs.get(), clips); // kept even though no such clip exists
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), overlays);
    // Nothing advanced the scheduler, so applying a remote version writes at once instead of
    // waiting for the debounce.
    EXPECT_EQ(env.stored(mine.id)->project.name, "Theirs");
    EXPECT_FALSE(app().hasUnsavedChanges.get());
    EXPECT_FALSE(app().isApplyingRemoteUpdate);
    EXPECT_TRUE(env.sync.handedOver.empty()); // not handed back
}

TEST_F(SavingTest, ASuccessfulSaveMakesTheThumbnailFromTheFirstVideo) {
    const Uuid id = createProject("Thumb").id;
    // The audio entry comes first and a second video comes last, so the expected b.mp4 shows that
    // the choice skips other media types and then follows list order.
    app().mediaReferences =
        std::vector<MediaReference>{reference(env.writeFile("a.m4a"), MediaType::audio, 3),
                                    reference(env.writeMovie("b.mp4"), MediaType::video, 1),
                                    reference(env.writeFile("c.mov"), MediaType::video, 3)};
    app().markProjectChanged();
    env.scheduler.advance(2s);
    env.scheduler.runDue();
    ASSERT_EQ(env.thumbnails.requested.size(), 1u);
    EXPECT_EQ(env.thumbnails.requested.front().fileName, "b.mp4");
    const auto path = env.storage.existingThumbnailPath(id);
    ASSERT_TRUE(path);
    EXPECT_EQ(QImage(*path).size(), QSize(32, 18));
}

TEST_F(SavingTest, SaveWithoutAProjectDoesNothing) {
    // The first edit test shows isSaving turning on within the call itself, so checking it without
    // advancing the scheduler is enough to show that no save was requested.
    app().saveProject();
    app().markProjectChanged();
    EXPECT_FALSE(app().isSaving.get());
    EXPECT_FALSE(env.storage.pendingSaveProjectID());
}

} // namespace
