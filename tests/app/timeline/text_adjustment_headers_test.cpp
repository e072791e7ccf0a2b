// The headers of text and adjustment tracks in the header column, driven with real mouse and key
// events: their buttons show the present state and call the engine (each press its own undo step,
// as on video and audio headers), the text header's delete button appears with the pointer, its rename keeps what was
// typed, the adjustment header's rename trims, keeps a blank name's predecessor and cancels on
// Escape, "+ Layer" adds a 5-s selected layer at the playhead, and both context menus.
#include "MenuTestSupport.h"
#include "TimelineViewTestSupport.h"

#include "design/PlainButton.h"
#include "support/WaitFor.h"
#include "timeline/frame/TrackHeaderColumn.h"
#include "timeline/lanes/AdjustmentTrackHeaderView.h"
#include "timeline/lanes/TextTrackHeaderView.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>

namespace cutova::testing {
namespace {

// The helpers read the project and look up the headers on each call, so a test sees the state
// after its latest edit. They take element 0 of both track lists, so the fixture must hold at
// least one text track and one adjustment track.
class TrackHeadersTest : public TimelineViewTest {
  protected:
    void SetUp() override {
        openFixture();
        showPanel();
    }
    // Indexes without a check: not to be called between a deletion of the track and its undo, when
    // the list is empty.
    const TextTrack& textTrack() { return current().timeline.textTracks[0]; }
    const AdjustmentTrack& adjustmentTrack() { return current().timeline.adjustmentTracks[0]; }
    // qobject_cast gives null when the row's header is missing or of another class, so a null
    // result covers both failures.
    TextTrackHeaderView* textHeader() {
        return qobject_cast<TextTrackHeaderView*>(view_->headerColumn()->rowHeaderOf(textTrack().id));
    }
    AdjustmentTrackHeaderView* adjustmentHeader() {
        return qobject_cast<AdjustmentTrackHeaderView*>(view_->headerColumn()->rowHeaderOf(adjustmentTrack().id));
    }
    // Lets 3 s pass on the test scheduler and requires the unsaved flag to have fallen. A later
    // check that the flag is set then proves that the edits in between set it. The ASSERT leaves
    // only this helper; the calling test runs on after a failure.
    void markSaved() {
        env.scheduler.advance(3s);
        ASSERT_FALSE(app().hasUnsavedChanges.get());
    }
};

TEST_F(TrackHeadersTest, TheColumnBuildsBothHeadersLevelWithTheirLanes) {
    // ASSERT, not EXPECT: the pointers are dereferenced below, and a null one would crash the run
    // instead of failing the test.
    ASSERT_NE(textHeader(), nullptr);
    ASSERT_NE(adjustmentHeader(), nullptr);
    const LaneRow* text = view_->laneLayout().laneOf(textTrack().id);
    const LaneRow* adjustment = view_->laneLayout().laneOf(adjustmentTrack().id);
    // Lane positions count from the top of the lanes, headers from the top of the column, which
    // lies 28 px higher. A lane at y 0 has its header at 28.
    EXPECT_EQ(textHeader()->geometry().top(), int(28 + text->y));
    EXPECT_EQ(textHeader()->height(), 60);
    EXPECT_EQ(adjustmentHeader()->geometry().top(), int(28 + adjustment->y));
    EXPECT_EQ(textHeader()->nameLabel()->text(), QStringLiteral("Titles"));
    EXPECT_EQ(adjustmentHeader()->nameLabel()->text(), QStringLiteral("Grade"));
}

TEST_F(TrackHeadersTest, TextHeaderButtonsShowThePresentStateAndEachIsOneStep) {
    // Clears the flag first, otherwise the check for unsaved changes after the clicks could pass
    // because of an earlier change.
    markSaved();
    // The same pointer is used before and after the clicks, so the header has to refresh its
    // buttons in place; a header rebuilt on an edit would leave it dangling.
    TextTrackHeaderView* header = textHeader();
    EXPECT_EQ(header->hideButton()->buttonStyle().symbol, QStringLiteral("eye.fill"));
    EXPECT_EQ(header->hideButton()->toolTip(), QStringLiteral("Hide text track"));
    EXPECT_EQ(header->lockButton()->buttonStyle().symbol, QStringLiteral("lock.open.fill"));
    EXPECT_EQ(header->lockButton()->toolTip(), QStringLiteral("Lock text track"));
    QTest::mouseClick(header->hideButton(), Qt::LeftButton);
    QTest::mouseClick(header->lockButton(), Qt::LeftButton);
    EXPECT_TRUE(textTrack().isHidden);
    EXPECT_TRUE(textTrack().isLocked);
    // The names are listed oldest first, in the order of the clicks. Two entries show that the
    // presses were not merged into one step.
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Toggle Track Visibility", "Toggle Track Lock"}));
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    EXPECT_EQ(header->hideButton()->buttonStyle().symbol, QStringLiteral("eye.slash.fill"));
    EXPECT_EQ(header->hideButton()->buttonStyle().foreground, CutovaColors::textMuted());
    EXPECT_EQ(header->hideButton()->toolTip(), QStringLiteral("Show text track"));
    EXPECT_EQ(header->lockButton()->buttonStyle().symbol, QStringLiteral("lock.fill"));
    EXPECT_EQ(header->lockButton()->buttonStyle().foreground, CutovaColors::accent());
    EXPECT_EQ(header->lockButton()->toolTip(), QStringLiteral("Unlock text track"));
    // One Ctrl+Z takes back the lock alone, the next the hiding.
    app().undoLastEdit();
    // Undo runs newest first: the lock was pressed last, so it goes first and the track stays
    // hidden.
    EXPECT_TRUE(textTrack().isHidden);
    EXPECT_FALSE(textTrack().isLocked);
    app().undoLastEdit();
    EXPECT_FALSE(textTrack().isHidden);
}

TEST_F(TrackHeadersTest, TheTrashAppearsWithThePointerAndDeletesAsOneStep) {
    TextTrackHeaderView* header = textHeader();
    EXPECT_FALSE(header->isDeleteShown());
    // The events are built by hand and sent straight to the header, so the test does not depend on
    // where the real pointer is. The three positions are local, window and global.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), header->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(header, &enter);
    EXPECT_TRUE(header->isDeleteShown());
    EXPECT_TRUE(header->deleteButton()->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(header, &leave);
    EXPECT_FALSE(header->isDeleteShown());
    // The leave has hidden the button again, so the pointer must enter once more before the click.
    QApplication::sendEvent(header, &enter);
    // Waits up to 2 s for the button to be visible, and stops here if it never is: the click below
    // is meant for a button the user could see.
    ASSERT_TRUE(waitFor([&] { return header->deleteButton()->isVisible(); }, 2000));
    QTest::mouseClick(header->deleteButton(), Qt::LeftButton);
    // From here to the undo the list is empty, so the count is read from the project and not
    // through textTrack().
    EXPECT_TRUE(current().timeline.textTracks.empty());
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Delete Text Track")});
    app().undoLastEdit();
    EXPECT_EQ(current().timeline.textTracks.size(), 1u);
}

TEST_F(TrackHeadersTest, TextRenameKeepsWhatWasTyped) {
    // Two passes on one track: outer spaces must survive, then an empty name must be accepted. The
    // second pass begins with the name left by the first, so its check of the prefilled field also
    // covers a name with spaces at both ends.
    for (const QString& typed : {QStringLiteral("  Lower thirds  "), QString()}) {
        TextTrackHeaderView* header = textHeader();
        // The double click is sent to the header itself, at the centre of the label's geometry,
        // and not to the label widget.
        QTest::mouseDClick(header, Qt::LeftButton, {}, header->nameLabel()->geometry().center());
        ASSERT_TRUE(header->isEditing());
        EXPECT_EQ(header->nameField()->text(), textTrack().name); // filled with the current name
        // Without this the typed text would be mixed with the prefilled name. For the empty case
        // no key is typed at all, and Return commits the cleared field.
        header->nameField()->clear();
        QTest::keyClicks(header->nameField(), typed);
        QTest::keyClick(header->nameField(), Qt::Key_Return);
        EXPECT_FALSE(header->isEditing());
        EXPECT_EQ(textTrack().name, typed);
    }
    // Renaming is not undoable: it leaves the stack empty, yet it counts as an unsaved change.
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_TRUE(app().hasUnsavedChanges.get());
}

TEST_F(TrackHeadersTest, TextHeaderMenuFollowsTheTrack) {
    // The test owns the menu it gets, hence the unique_ptr; the later reset() deletes the old menu
    // before the new one is used.
    std::unique_ptr<QMenu> menu(textHeader()->buildContextMenu());
    EXPECT_EQ(menuEntries(*menu),
              (std::vector<QString>{"Rename Track", "-", "Track Color", "Assign Track Color to Clips", "-", "Hide Track",
                                    "Lock Track", "-", "Delete Track"}));
    EXPECT_FALSE(menuEntry(*menu, "Assign Track Color to Clips")->isEnabled());
    // A colour from "Track Color" tints the header and enables the assignment.
    QMenu* colors = menuEntry(*menu, "Track Color")->menu();
    ASSERT_NE(colors, nullptr);
    // The entry is found by its displayed name, so the test follows displayName() instead of
    // repeating a literal. The check below keeps a missing entry from being triggered through
    // null.
    QAction* red = nullptr;
    for (QAction* action : colors->actions())
        if (action->text() == displayName(TimelineColor::red)) red = action;
    ASSERT_NE(red, nullptr);
    // A point 3 px in from the right edge and 3 px below the top. It has to be bare background,
    // since a button or text there would hide the tint.
    const QPoint probe(textHeader()->width() - 3, 3);
    // grab() paints the header into an image, so the colour is read from what is really drawn and
    // not from a style value.
    const QColor before = textHeader()->grab().toImage().pixelColor(probe);
    red->trigger();
    EXPECT_EQ(textTrack().color, TimelineColor::red);
    const QColor after = textHeader()->grab().toImage().pixelColor(probe);
    EXPECT_NE(before, after);
    EXPECT_GT(after.red(), after.green()); // the red tag at 0.15
    // The entries reflect the track at the time the menu was built, so the newly enabled one shows
    // only in a new menu.
    menu.reset(textHeader()->buildContextMenu());
    EXPECT_TRUE(menuEntry(*menu, "Assign Track Color to Clips")->isEnabled());
    menuEntry(*menu, "Rename Track")->trigger();
    EXPECT_TRUE(textHeader()->isEditing());
    // Both entries come from the menu built before either change, and the rename is still open.
    // Only a rebuilt menu shows the opposite wording.
    menuEntry(*menu, "Hide Track")->trigger();
    menuEntry(*menu, "Lock Track")->trigger();
    menu.reset(textHeader()->buildContextMenu());
    EXPECT_NE(menuEntry(*menu, "Show Track"), nullptr);
    EXPECT_NE(menuEntry(*menu, "Unlock Track"), nullptr);
    // Three steps for four triggered entries: opening the rename records nothing.
    EXPECT_EQ(actionNames(),
              (std::vector<QString>{"Set Text Track Color", "Toggle Track Visibility", "Toggle Track Lock"}));
}

TEST_F(TrackHeadersTest, AdjustmentRenameTrimsKeepsBlankNamesOutAndCancelsOnEscape) {
    struct Case {
        QString typed;
        Qt::Key key;
        QString stored;
    };
    // The cases run on one track and build on each other. The first turns "Grade" into "Warm
    // look"; the other two expect that name to survive a blank entry and an Escape. In another
    // order they would fail.
    for (const Case& c : {Case{"  Warm look\t", Qt::Key_Return, "Warm look"}, Case{"   ", Qt::Key_Return, "Warm look"},
                          Case{"Other", Qt::Key_Escape, "Warm look"}}) {
        SCOPED_TRACE(c.typed.toStdString());
        AdjustmentTrackHeaderView* header = adjustmentHeader();
        QTest::mouseDClick(header, Qt::LeftButton, {}, header->nameLabel()->geometry().center());
        ASSERT_TRUE(header->isEditing());
        header->nameField()->clear();
        QTest::keyClicks(header->nameField(), c.typed);
        QTest::keyClick(header->nameField(), c.key);
        // Both keys must close the editor, whether or not the typed name is taken.
        EXPECT_FALSE(header->isEditing());
        EXPECT_EQ(adjustmentTrack().name, c.stored);
    }
    // As with text tracks, a rename leaves no undo step.
    EXPECT_TRUE(history().undoStack().empty());
}

TEST_F(TrackHeadersTest, AddLayerAtThePlayheadThenEachButtonIsOneStep) {
    AdjustmentTrackHeaderView* header = adjustmentHeader();
    // The playhead sets where the layer starts: 12.5 s, so with the default length of 5 s it ends
    // at 17.5 s.
    app().playheadClock.time = 12.5;
    EXPECT_EQ(header->addLayerButton()->toolTip(), QStringLiteral("Add adjustment layer"));
    QTest::mouseClick(header->addLayerButton(), Qt::LeftButton);
    ASSERT_EQ(adjustmentTrack().layers.size(), 1u);
    // A copy, so that its values stay readable whatever later edits do to the track's list.
    const AdjustmentLayer layer = adjustmentTrack().layers[0];
    EXPECT_DOUBLE_EQ(layer.timelineStart, 12.5);
    EXPECT_DOUBLE_EQ(layer.timelineStart + layer.duration, 17.5);
    EXPECT_EQ(app().selectedAdjustmentLayerID.get(), layer.id);
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Add Adjustment Layer")});

    // Adding the layer was itself a change. Clearing the flag here makes the later check speak for
    // the two buttons alone; the undo steps stay, so the layer's step still leads the list.
    markSaved();
    EXPECT_EQ(header->hideButton()->toolTip(), QStringLiteral("Hide track"));
    QTest::mouseClick(header->hideButton(), Qt::LeftButton);
    QTest::mouseClick(header->lockButton(), Qt::LeftButton);
    EXPECT_TRUE(adjustmentTrack().isHidden);
    EXPECT_TRUE(adjustmentTrack().isLocked);
    EXPECT_EQ(actionNames(), (std::vector<QString>{"Add Adjustment Layer", "Toggle Track Visibility",
                                                   "Toggle Track Lock"}));
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    EXPECT_EQ(header->hideButton()->buttonStyle().symbol, QStringLiteral("eye.slash.fill"));
    EXPECT_EQ(header->hideButton()->buttonStyle().foreground, CutovaColors::textMuted());
    EXPECT_EQ(header->hideButton()->toolTip(), QStringLiteral("Show track"));
    EXPECT_EQ(header->lockButton()->buttonStyle().symbol, QStringLiteral("lock.fill"));
    EXPECT_EQ(header->lockButton()->toolTip(), QStringLiteral("Unlock track"));

    // A locked track still takes new layers from its header.
    QTest::mouseClick(header->addLayerButton(), Qt::LeftButton);
    // The test has not moved the playhead, so this is a second press at the same time. It still
    // yields a layer of its own.
    EXPECT_EQ(adjustmentTrack().layers.size(), 2u);
    // Each Ctrl+Z takes back one of them, newest first.
    app().undoLastEdit();
    // The steps are now add, hide, lock, add. The first undo takes the second layer only; the lock
    // pressed before it must hold.
    EXPECT_EQ(adjustmentTrack().layers.size(), 1u);
    EXPECT_TRUE(adjustmentTrack().isLocked);
    app().undoLastEdit();
    EXPECT_FALSE(adjustmentTrack().isLocked);
    EXPECT_TRUE(adjustmentTrack().isHidden);
    app().undoLastEdit();
    EXPECT_FALSE(adjustmentTrack().isHidden);
    // Three undos for four steps: the first layer is what remains.
    EXPECT_EQ(adjustmentTrack().layers.size(), 1u);
}

TEST_F(TrackHeadersTest, AdjustmentHeaderMenu) {
    std::unique_ptr<QMenu> menu(adjustmentHeader()->buildContextMenu());
    // Unlike the text header's menu, this one has no entries for colour, hiding or locking.
    EXPECT_EQ(menuEntries(*menu), (std::vector<QString>{"Rename Track", "-", "Add Layer", "-", "Delete Track"}));
    app().playheadClock.time = 2.0;
    menuEntry(*menu, "Add Layer")->trigger();
    EXPECT_EQ(adjustmentTrack().layers.size(), 1u);
    menuEntry(*menu, "Rename Track")->trigger();
    EXPECT_TRUE(adjustmentHeader()->isEditing());
    // Deletes the track while its header is still in editing mode, so an open rename must not get
    // in the way. The header is not looked up again after this.
    menuEntry(*menu, "Delete Track")->trigger();
    EXPECT_TRUE(current().timeline.adjustmentTracks.empty());
    // Only the last name is checked, because adding the layer has left a step before it.
    EXPECT_EQ(actionNames().back(), QStringLiteral("Delete Adjustment Track"));
    app().undoLastEdit();
    // ASSERT, because the next line indexes the first track of this list.
    ASSERT_EQ(current().timeline.adjustmentTracks.size(), 1u);
    EXPECT_EQ(adjustmentTrack().layers.size(), 1u); // its layers come back with it
}

} // namespace
} // namespace cutova::testing
