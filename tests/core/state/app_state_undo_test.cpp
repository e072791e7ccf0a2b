/*
 * Follows edits through the undo history and back. An edit pushes a snapshot of the project and
 * clip selection, changes the project in place and marks it changed; undo puts the snapshot back
 * and keeps what it replaced for redo, while a jump can cross several entries at once. The
 * restored project is also checked for what hangs on it: its clip indexes, its autosave and sync,
 * and changes merged in from another device. Opening a project empties the history, so the edits
 * are made after createProject().
 */
#include "state/AppState.h"

#include "model/ClipIndex.h"

#include "StateTestSupport.h"
#include "core/timeline/TimelineBuilders.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

class UndoTest : public AppStateTest {
  protected:
    // An undoable edit as the engine makes it: snapshot under the name, change, mark changed.
    void edit(const QString& actionName, const QString& newName) {
        // The snapshot has to come before the change, because it is the state undo returns to. A
        // project must be open, since the optional is dereferenced here.
        app().undoRedoManager.pushSnapshot(*app().currentProject.get(), app().selectedClipIDs.get(),
                                           actionName);
        app().currentProject.modify([&](std::optional<Project>& p) { p->name = newName; });
        app().markProjectChanged();
    }
    QString name() { return app().currentProject.get()->name; }
    // Moves past the 2 s autosave delay, then runs what became due on the way, so the document is
    // on disk afterwards.
    void settle() {
        env.scheduler.advance(2s);
        env.scheduler.runDue();
    }
};

TEST_F(UndoTest, WithoutAProjectOrAHistoryNothingHappens) {
    // An entry with no open project to apply it to: the four calls must neither use it up nor show
    // a toast.
    app().undoRedoManager.pushSnapshot(makeProject("x"), {}, "Edit");
    app().undoLastEdit();
    app().redoLastEdit();
    app().jumpToUndoHistoryEntry(0);
    app().jumpToRedoHistoryEntry(0);
    EXPECT_EQ(app().undoRedoManager.undoStack().size(), 1u); // untouched without a project
    EXPECT_FALSE(app().toastMessage.get());

    createProject("Open");
    app().undoLastEdit();
    app().redoLastEdit();
    EXPECT_FALSE(app().toastMessage.get());
    EXPECT_FALSE(app().undoRedoTrigger.get());
}

TEST_F(UndoTest, UndoAndRedoRestoreProjectAndClipSelectionAndNameTheAction) {
    createProject("Before");
    const UuidSet before{makeUuid()}, after{makeUuid()};
    const UuidSet overlays{makeUuid()};
    app().selectedClipIDs = before;
    edit("Split Clip", "After");
    // Changed after the snapshot, so redo can give back `after` only if undo saved the selection
    // it was replacing.
    app().selectedClipIDs = after;
    app().selectedTextOverlayIDs = overlays;

    app().undoLastEdit();
    EXPECT_EQ(name(), "Before");
    EXPECT_EQ(app().selectedClipIDs.get(), before);
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), overlays); // other selections stay
    EXPECT_EQ(app().toastMessage.get(), "Undid: Split Clip");
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::info);
    // Kept to compare with the value after redo: the two must differ, so that a watcher of the
    // trigger can tell the second step from the first.
    const auto trigger = app().undoRedoTrigger.get();
    EXPECT_TRUE(trigger);
    EXPECT_TRUE(app().undoRedoManager.canRedo.get());

    app().redoLastEdit();
    EXPECT_EQ(name(), "After");
    EXPECT_EQ(app().selectedClipIDs.get(), after);
    EXPECT_EQ(app().toastMessage.get(), "Redid: Split Clip");
    EXPECT_NE(app().undoRedoTrigger.get(), trigger);
}

TEST_F(UndoTest, TheOpenProjectsTracksAreIndexedOnOpeningAndAfterUndoAndRedo) {
    // Each track's clips are indexed whenever the open project is replaced, so an edit that
    // follows reads only the clips it changes.
    const auto indexed = [&] {
        const Timeline& timeline = app().currentProject.get()->timeline;
        for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
            for (const Track& track : *tracks)
                if (!track.clips.index()) return false;
        // With no video track the loop could pass without testing one, so that counts as a
        // failure.
        return !timeline.videoTracks.empty();
    };
    createProject("Indexed");
    EXPECT_TRUE(indexed());
    const Clip clip(MediaReference(QUrl::fromLocalFile(QStringLiteral("/v/a.mp4")), QStringLiteral("a.mp4"), 10,
                                   MediaType::video, 1920, 1080),
                    3);
    app().undoRedoManager.pushSnapshot(*app().currentProject.get(), {}, QStringLiteral("Add Clip"));
    app().currentProject.modify([&](std::optional<Project>& p) { p->timeline.videoTracks[0].clips.push_back(clip); });
    app().markProjectChanged();

    app().undoLastEdit();
    EXPECT_TRUE(indexed());
    // The clip is looked up by ID, so an index left over from before the undo would still report
    // it.
    EXPECT_TRUE(app().currentProject.get()->timeline.videoTracks[0].clips.positionsOf(clip.id).empty());
    app().redoLastEdit();
    EXPECT_TRUE(indexed());
    EXPECT_EQ(app().currentProject.get()->timeline.videoTracks[0].clips.positionsOf(clip.id),
              std::vector<std::size_t>{0});
}

TEST_F(UndoTest, UndoAndRedoKeepTheListsTheEditLeftAloneAndChangeOnlyWhatDiffers) {
    // The open project is restored over itself: the tracks the edit did not touch keep their very
    // clips and index, and the edited track keeps its index, changed where the edit was.
    createProject("Shared");
    const MediaReference media(QUrl::fromLocalFile(QStringLiteral("/v/a.mp4")), QStringLiteral("a.mp4"), 10,
                               MediaType::video, 1920, 1080);
    app().currentProject.modify([&](std::optional<Project>& p) {
        p->timeline.addVideoTrack();
        for (Track& track : p->timeline.videoTracks)
            for (int c = 0; c < 300; ++c)
                track.clips.push_back(Clip(media, c * 10.0));
    });
    app().markProjectChanged();
    app().sharedCurrentProject(); // indexed and taken apart, as after opening
    // A function and not a saved reference, because undo and redo may replace the project the
    // tracks live in.
    const auto& tracks = [&]() -> const std::vector<Track>& { return app().currentProject.get()->timeline.videoTracks; };
    // These addresses are kept for comparison and not read through: an equal address at the end
    // means the list or index was kept, not rebuilt elsewhere.
    const Clip* untouched = tracks()[1].clips.data();
    const ClipIndex* untouchedIndex = tracks()[1].clips.index();
    const ClipIndex* editedIndex = tracks()[0].clips.index();
    ASSERT_TRUE(untouchedIndex && editedIndex);
    const Project before = *app().currentProject.get();

    app().undoRedoManager.pushSnapshot(*app().sharedCurrentProject(), {}, QStringLiteral("Split Clip"));
    Clip inserted(media, 1500.5);
    app().currentProject.modify([&](std::optional<Project>& p) {
        auto& clips = p->timeline.videoTracks[0].clips;
        // Imitates a split at 1500.5 s: clip 150 starts at 150 × 10 = 1500 s and is cut to 0.5 s,
        // and the new clip takes position 151 where it ends.
        clips[150].mediaDuration = 0.5;
        clips.insert(clips.cbegin() + 151, inserted);
    });
    app().markProjectChanged();
    const Project after = *app().currentProject.get();

    for (int round = 0; round < 3; ++round) {
        app().undoLastEdit();
        EXPECT_TRUE(*app().currentProject.get() == before);
        app().redoLastEdit();
        EXPECT_TRUE(*app().currentProject.get() == after);
    }
    EXPECT_EQ(tracks()[1].clips.data(), untouched);
    EXPECT_EQ(tracks()[1].clips.index(), untouchedIndex);
    EXPECT_EQ(tracks()[0].clips.index(), editedIndex);
    EXPECT_EQ(tracks()[0].clips.positionsOf(inserted.id), std::vector<std::size_t>{151});
    // The last clip stood at 299 and the insertion before it moves it to 300, so the kept index
    // must also have its later positions shifted.
    EXPECT_EQ(tracks()[0].clips.positionsOf(before.timeline.videoTracks[0].clips[299].id),
              std::vector<std::size_t>{300});
}

TEST_F(UndoTest, TheRestoredStateIsSavedAndSyncedLikeAnyChange) {
    const Uuid id = createProject("Original").id;
    app().currentProject.modify([](std::optional<Project>& p) { p->isCloudEnabled = true; });
    edit("Rename", "Edited");
    settle();
    ASSERT_EQ(env.stored(id)->project.name, "Edited");
    const std::size_t handed = env.sync.handedOver.size();

    app().undoLastEdit();
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    // Sync gets the project at once, with no scheduler step in between; the file follows after
    // settle().
    EXPECT_EQ(env.sync.handedOver.size(), handed + 1);
    EXPECT_EQ(env.sync.handedOver.back().name, "Original");
    settle();
    EXPECT_EQ(env.stored(id)->project.name, "Original");

    app().jumpToRedoHistoryEntry(0);
    settle();
    EXPECT_EQ(env.stored(id)->project.name, "Edited");
}

TEST_F(UndoTest, HistoryJumpsSaveTheCurrentStateAsCurrentState) {
    createProject("S0");
    edit("Step 1", "S1");
    edit("Step 2", "S2");
    edit("Step 3", "S3");

    // The history holds S0, S1 and S2, each saved under the step that left it. Entry 1 is S1 under
    // "Step 2"; S2 and the open S3 move to the redo side, which makes its size 2.
    app().jumpToUndoHistoryEntry(1); // back to the state "Step 2" started from
    EXPECT_EQ(name(), "S1");
    EXPECT_EQ(app().toastMessage.get(), "Jumped to: Step 2");
    ASSERT_EQ(app().undoRedoManager.redoStack().size(), 2u);
    EXPECT_EQ(app().undoRedoManager.redoStack().front().actionName, "Current State");
    EXPECT_EQ(app().undoRedoManager.redoStack().front().project->name, "S3");

    app().jumpToRedoHistoryEntry(0);
    EXPECT_EQ(name(), "S3");
    EXPECT_EQ(app().toastMessage.get(), "Jumped to: Current State");

    // If one of the jumps below took effect, its own toast would replace this text.
    app().showToast("unchanged");
    // Indexes before the first entry and past the last are ignored; with three steps made, 3 is
    // the first one too many.
    for (std::int64_t index : {-1, 3, 99})
        app().jumpToUndoHistoryEntry(index);
    app().jumpToRedoHistoryEntry(0);
    EXPECT_EQ(name(), "S3");
    EXPECT_EQ(app().toastMessage.get(), "unchanged");
}

TEST_F(UndoTest, FiftyStepsAreKeptAndANewEditClearsRedo) {
    createProject("E0");
    // Edit n saves E(n-1), so 60 edits save E0 to E59. Keeping the last 50 drops E0 to E9, and the
    // oldest left is E10 under "Edit 11".
    for (int i = 1; i <= 60; ++i)
        edit(QStringLiteral("Edit %1").arg(i), QStringLiteral("E%1").arg(i));
    int undone = 0;
    while (app().undoRedoManager.canUndo.get()) {
        app().undoLastEdit();
        ++undone;
    }
    EXPECT_EQ(undone, 50);
    EXPECT_EQ(name(), "E10");
    EXPECT_EQ(app().toastMessage.get(), "Undid: Edit 11");

    app().redoLastEdit();
    EXPECT_EQ(name(), "E11");
    edit("Fresh", "F");
    EXPECT_FALSE(app().undoRedoManager.canRedo.get());
    app().redoLastEdit();
    EXPECT_EQ(name(), "F");
}

TEST_F(UndoTest, OpeningAnotherProjectEmptiesTheHistory) {
    createProject("A");
    edit("Edit", "A2");
    createProject("B");
    EXPECT_FALSE(app().undoRedoManager.canUndo.get());
    app().undoLastEdit();
    EXPECT_EQ(name(), "B");
}

} // namespace

namespace {

// Undo and redo take back this device's edits only: what another device changed in the meantime
// (a track's name, a clip it moved on a track edited here too, a marker, a new track) stays,
// through undo, redo and history jumps.
TEST_F(UndoTest, AnotherDevicesChangesSurviveUndoAndRedo) {
    createProject("Shared");
    // This setup pushes no snapshot, so the undo steps below go back to it and no further.
    app().currentProject.modify([](std::optional<Project>& p) {
        Track& video = p->timeline.videoTracks[0];
        for (int i = 0; i < 3; ++i) {
            Clip clip = builders::clipAt(i * 5, 2);
            clip.label = QStringLiteral("clip%1").arg(i);
            video.clips.push_back(clip);
        }
    });
    const Uuid videoID = app().currentProject.get()->timeline.videoTracks[0].id;
    // Looks the clip up afresh at each call and by position, so the checks rely on clip 0 staying
    // first in the list although it moves to 20, behind the others.
    auto clipStart = [&](int index) { return app().currentProject.get()->timeline.videoTracks[0].clips[std::size_t(index)].timelineStart; };

    // This device moves clip 0, then renames the project.
    app().undoRedoManager.pushSnapshot(*app().currentProject.get(), {}, "Move Clip");
    app().currentProject.modify([](std::optional<Project>& p) { p->timeline.videoTracks[0].clips[0].timelineStart = 20; });
    app().markProjectChanged();
    edit("Rename Project", "Mine");

    // Another device moves clip 2, renames the audio track, adds a marker and a text track.
    Project remote = *app().currentProject.get();
    remote.timeline.videoTracks[0].clips[2].timelineStart = 30;
    remote.timeline.audioTracks[0].name = QStringLiteral("Music");
    remote.timeline.markers.push_back(Marker(QStringLiteral("Theirs"), 4, MarkerColor::red));
    const std::size_t textTracks = remote.timeline.textTracks.size() + 1;
    remote.timeline.textTracks.push_back(TextTrack(QStringLiteral("Their Titles"), {}));
    app().applyRemoteProject(remote);

    auto holdsTheirs = [&] {
        const Timeline& t = app().currentProject.get()->timeline;
        return t.audioTracks[0].name == QStringLiteral("Music") && t.markers.size() == 1 && t.textTracks.size() == textTracks &&
               clipStart(2) == 30;
    };
    app().undoLastEdit(); // the rename
    EXPECT_EQ(name(), "Shared");
    EXPECT_TRUE(holdsTheirs());
    app().undoLastEdit(); // the move of clip 0, merged with their move of clip 2 on the same track
    EXPECT_EQ(clipStart(0), 0);
    EXPECT_TRUE(holdsTheirs());
    EXPECT_EQ(app().currentProject.get()->timeline.videoTracks[0].id, videoID);
    app().redoLastEdit();
    EXPECT_EQ(clipStart(0), 20);
    EXPECT_TRUE(holdsTheirs());
    app().redoLastEdit();
    EXPECT_EQ(name(), "Mine");
    EXPECT_TRUE(holdsTheirs());

    // A change arriving while edits wait to be redone applies to them too.
    app().jumpToUndoHistoryEntry(0);
    // Entry 0 is the state before the move, so both local edits now wait on the redo side.
    EXPECT_EQ(clipStart(0), 0);
    Project later = *app().currentProject.get();
    later.timeline.markers.clear();
    app().applyRemoteProject(later);
    // The waiting state was saved while the marker was still there. It must come back without it,
    // but with the local name and move, and with clip 2 still at the other device's 30.
    app().jumpToRedoHistoryEntry(0);
    EXPECT_EQ(name(), "Mine");
    EXPECT_EQ(clipStart(0), 20);
    EXPECT_TRUE(app().currentProject.get()->timeline.markers.empty());
    EXPECT_EQ(clipStart(2), 30);
}

} // namespace
