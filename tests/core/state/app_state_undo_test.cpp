#include "state/AppState.h"

#include "StateTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

class UndoTest : public AppStateTest {
  protected:
    // An undoable edit as the engine makes it: snapshot under the name, change, mark changed.
    void edit(const QString& actionName, const QString& newName) {
        app().undoRedoManager.pushSnapshot(*app().currentProject.get(), app().selectedClipIDs.get(),
                                           actionName);
        app().currentProject.modify([&](std::optional<Project>& p) { p->name = newName; });
        app().markProjectChanged();
    }
    QString name() { return app().currentProject.get()->name; }
    void settle() {
        env.scheduler.advance(2s);
        env.scheduler.runDue();
    }
};

TEST_F(UndoTest, WithoutAProjectOrAHistoryNothingHappens) {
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
    app().selectedClipIDs = after;
    app().selectedTextOverlayIDs = overlays;

    app().undoLastEdit();
    EXPECT_EQ(name(), "Before");
    EXPECT_EQ(app().selectedClipIDs.get(), before);
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), overlays); // other selections stay
    EXPECT_EQ(app().toastMessage.get(), "Undid: Split Clip");
    EXPECT_EQ(app().toastStyle.get(), ToastStyle::info);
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
    EXPECT_TRUE(app().currentProject.get()->timeline.videoTracks[0].clips.positionsOf(clip.id).empty());
    app().redoLastEdit();
    EXPECT_TRUE(indexed());
    EXPECT_EQ(app().currentProject.get()->timeline.videoTracks[0].clips.positionsOf(clip.id),
              std::vector<std::size_t>{0});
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

    app().jumpToUndoHistoryEntry(1); // back to the state "Step 2" started from
    EXPECT_EQ(name(), "S1");
    EXPECT_EQ(app().toastMessage.get(), "Jumped to: Step 2");
    ASSERT_EQ(app().undoRedoManager.redoStack().size(), 2u);
    EXPECT_EQ(app().undoRedoManager.redoStack().front().actionName, "Current State");
    EXPECT_EQ(app().undoRedoManager.redoStack().front().project->name, "S3");

    app().jumpToRedoHistoryEntry(0);
    EXPECT_EQ(name(), "S3");
    EXPECT_EQ(app().toastMessage.get(), "Jumped to: Current State");

    app().showToast("unchanged");
    for (std::int64_t index : {-1, 3, 99})
        app().jumpToUndoHistoryEntry(index);
    app().jumpToRedoHistoryEntry(0);
    EXPECT_EQ(name(), "S3");
    EXPECT_EQ(app().toastMessage.get(), "unchanged");
}

TEST_F(UndoTest, FiftyStepsAreKeptAndANewEditClearsRedo) {
    createProject("E0");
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
