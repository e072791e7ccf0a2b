// Text overlays on their lanes. The rules as tables (culling, followers, the release's commit,
// trim clamps, diamond grouping and click cycling), then real mouse drags on the timeline panel:
// a move, a trim and a keyframe drag are one undo step each, a move onto another lane changes the
// overlay's track, a selection moves together, a locked overlay in the selection stops the move,
// the block's menu follows the locks, "Split at Playhead" splits the block it was opened on, and
// "Cut" on a locked track says why it only copied.
#include "MenuTestSupport.h"
#include "TimelineViewTestSupport.h"

#include "timeline/lanes/TextLaneEditing.h"
#include "timeline/lanes/TextOverlayLane.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QMenu>
#include <QMouseEvent>

namespace cutova::testing {
namespace {

// Start and duration are in seconds. The lane checks below turn them into pixels at 100 px per
// second for zoom 1.
TextOverlay textLaneOverlayAt(double start, double duration, QString text = QStringLiteral("Title")) {
    return TextOverlay(std::move(text), start, duration);
}

// --- the rules

TEST(TextLaneRules, CullingKeepsBlocksWithin200PixelsOfTheView) {
    // The view starts at 1000 px and is 800 px wide, so blocks touching 800 to 2000 px are built.
    // An overlay ending at 8 s (800 px) or starting at 20 s (2000 px) is just in; one ending at
    // 7.99 s (799 px) or starting at 20.01 s (2001 px) is out. Being selected or in motion
    // overrides the distance, so such a block exists even far outside the view.
    struct Case {
        double start, duration;
        bool selected, moving, built;
    };
    for (const Case& c : {Case{7, 1, false, false, true}, Case{20, 1, false, false, true},
                          Case{6.5, 1.49, false, false, false}, Case{6.5, 1.49, true, false, true},
                          Case{6.5, 1.49, false, true, true}, Case{20.01, 1, false, false, false}}) {
        SCOPED_TRACE(std::to_string(c.start) + " + " + std::to_string(c.duration));
        EXPECT_EQ(isTextBlockBuilt(textLaneOverlayAt(c.start, c.duration), c.selected, c.moving, 1, 1000, 800), c.built);
    }
}

TEST(TextLaneRules, PlacementFollowsItsOwnMoveASelectedClipOrAnotherSelectedOverlay) {
    // At zoom 1 a stands at 100 px and b at 500 px; the expected positions below are these plus
    // the offset that applies.
    const TextOverlay a = textLaneOverlayAt(1, 2), b = textLaneOverlayAt(5, 1);
    const UuidSet both{a.id, b.id};
    struct Case {
        const char* name;
        // Held by reference, so the table is only valid while a and b live; both outlast the loop.
        const TextOverlay& overlay;
        bool selected;
        TextDragState drag;
        double x;
    };
    TextDragState own;
    // A move in its own lane: 100 - 150 would be -50, so the block is held at 0.
    own.laneDragOverlayID = a.id;
    own.laneDragOffset = -150; // stops at 0
    TextDragState clip;
    // A selected clip dragged by 40 px takes the selected overlay along, 500 + 40 = 540. An
    // unselected overlay stays at 500.
    clip.isDraggingClip = true;
    clip.draggedClipSelected = true;
    clip.clipDragOffset = 40;
    // The same drag with a clip outside the selection: even a selected overlay must not follow it.
    TextDragState unselectedClip = clip;
    unselectedClip.draggedClipSelected = false;
    TextDragState text;
    // Here a is dragged by -600. The selected b would land at 500 - 600 = -100 and is held at 0.
    // The dragged a ignores this offset and reads its lane's own one, which is unset here, so it
    // stays at 100.
    text.isDraggingText = true;
    text.textDragOverlayID = a.id;
    text.textDragOffset = -600;
    for (const Case& c : {Case{"own move", a, false, own, 0}, Case{"selected follows a clip", b, true, clip, 540},
                          Case{"unselected stays", b, false, clip, 500},
                          Case{"the clip is not selected", b, true, unselectedClip, 500},
                          Case{"follows another overlay, never left of 0", b, true, text, 0},
                          Case{"the moved one itself uses its lane's offset", a, true, text, 100}}) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(textBlockX(c.overlay, c.selected, both, c.drag, 1), c.x);
    }
    // Only the dragged overlay is dimmed, and only while the drag points outside its lane; other
    // overlays keep full opacity.
    text.textDragLeavesLane = true;
    EXPECT_DOUBLE_EQ(textBlockOpacity(a, text), 0.3);
    EXPECT_DOUBLE_EQ(textBlockOpacity(b, text), 1.0);
    text.textDragLeavesLane = false;
    EXPECT_DOUBLE_EQ(textBlockOpacity(a, text), 1.0);
}

// Going by the case names, the values stand for: locked, towards another lane, in the new-track
// band, overlay selected, number of selected overlays, clip selected. A lock beats the rest. Then
// another lane wins over the band, and both win over the selection, which is why the first case
// sets the later conditions too. The selection moves as a whole only if the dragged overlay
// belongs to it and something else is selected with it.
TEST(TextLaneRules, TheReleaseCommitsTheFirstMatch) {
    struct Case {
        const char* name;
        TextMoveRelease release;
        TextMoveCommit commit;
    };
    for (const Case& c : {
             Case{"another lane", {false, true, true, true, 3, true}, TextMoveCommit::toTrack},
             Case{"the new-track band", {false, false, true, true, 3, false}, TextMoveCommit::toNewTrack},
             Case{"two selected overlays", {false, false, false, true, 2, false}, TextMoveCommit::items},
             Case{"one overlay and a clip", {false, false, false, true, 1, true}, TextMoveCommit::items},
             Case{"the only selected overlay", {false, false, false, true, 1, false}, TextMoveCommit::single},
             Case{"not selected while others are", {false, false, false, false, 3, true}, TextMoveCommit::single},
             Case{"locked, with a selection", {true, false, false, true, 3, true}, TextMoveCommit::none},
             Case{"locked, towards another lane", {true, true, false, true, 1, false}, TextMoveCommit::none},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textMoveCommit(c.release), c.commit);
    }
}

// Moving the left edge by -100 px reaches time 0. The least length is 0.1 s, or 10 px, so a 300 px
// block can lose at most 290 px from either side. The trailing edge has no upper limit: 5000 px
// passes unchanged.
TEST(TextLaneRules, TrimsStopAtTimeZeroAndATenthOfASecond) {
    struct Case {
        TextTrimEdge edge;
        double dx, clamped;
    };
    // An overlay from 1 s to 4 s at zoom 1: 100 ... 400 px.
    for (const Case& c : {Case{TextTrimEdge::leading, -500, -100}, Case{TextTrimEdge::leading, 500, 290},
                          Case{TextTrimEdge::leading, 50, 50}, Case{TextTrimEdge::trailing, -500, -290},
                          Case{TextTrimEdge::trailing, 5000, 5000}}) {
        EXPECT_NEAR(clampTextTrim(c.edge, c.dx, 1, 3, 1), c.clamped, 1e-9);
    }
    // The block keeps its right end during a leading trim and is never narrower than 20 px.
    const QRectF leading = textBlockRect(100, 60, 3, 1, TextTrimEdge::leading, 290);
    // The left edge stands at 100 + 290 = 390. The width left is 300 - 290 = 10 px, which is
    // raised to 20; the left edge is not moved back to make room.
    EXPECT_DOUBLE_EQ(leading.left(), 390);
    EXPECT_DOUBLE_EQ(leading.width(), 20);
    const QRectF tiny = textBlockRect(0, 60, 0.1, 1, std::nullopt, 0);
    // 0.1 s is 10 px at zoom 1, again raised to 20. In a lane 60 px high the block keeps 2 px free
    // above and below, which gives a height of 56.
    EXPECT_DOUBLE_EQ(tiny.width(), 20);
    EXPECT_DOUBLE_EQ(tiny.top(), 2);
    EXPECT_DOUBLE_EQ(tiny.height(), 56);
}

TEST(TextLaneRules, DiamondsGroupExactlyEqualTimesAndClicksCycleThroughThem) {
    TextOverlay overlay = textLaneOverlayAt(2, 4);
    // opacity is stored before fontSize on purpose for the check below: the keyframes of a group
    // come out by parameter name, not in the order they were added.
    overlay.keyframes[QStringLiteral("opacity")] = {PropertyKeyframe(1, 0.5, EasingMode::linear),
                                                    PropertyKeyframe(2, 1, EasingMode::linear)};
    overlay.keyframes[QStringLiteral("fontSize")] = {PropertyKeyframe(1, 40, EasingMode::linear),
                                                     PropertyKeyframe(1.0000001, 50, EasingMode::linear)};
    const auto groups = textKeyframeGroups(overlay);
    ASSERT_EQ(groups.size(), 3u); // 1, 1.0000001 and 2: any difference is a diamond of its own
    // The first group joins the two keyframes at exactly 1, one of each parameter. The second
    // holds fontSize at 1.0000001, the third opacity at 2.
    EXPECT_EQ(groups[0].refs.size(), 2u);
    EXPECT_EQ(groups[0].refs[0].parameter, QStringLiteral("fontSize"));
    EXPECT_EQ(groups[0].refs[1].parameter, QStringLiteral("opacity"));

    std::optional<TextKeyframeRef> selected;
    // The result is fed back in as the present selection, as repeated clicks would do. The steps
    // go from none to the first, to the second and back to none, so one click more than there are
    // keyframes clears the selection.
    selected = nextKeyframeSelection(groups[0], selected);
    EXPECT_EQ(selected->parameter, QStringLiteral("fontSize"));
    selected = nextKeyframeSelection(groups[0], selected);
    EXPECT_EQ(selected->parameter, QStringLiteral("opacity"));
    selected = nextKeyframeSelection(groups[0], selected);
    EXPECT_FALSE(selected.has_value());
    // A selection in another group starts this one from its first keyframe.
    EXPECT_EQ(nextKeyframeSelection(groups[0], groups[2].refs[0]), groups[0].refs[0]);
}

// --- on the panel

class TextLaneTest : public TimelineViewTest {
  protected:
    // Text lanes "T1" (overlay A 1-4 s with keyframes of two properties at 1 s from its start) and
    // "T2" (overlay B 6-8 s); one video clip 10-14 s.
    void openTexts(bool lockB = false, bool lockT2 = false) {
        // At 100 px per second A covers 100 to 400 px, its diamond stands at 200 px, B covers 600
        // to 800 px and the clip 1000 to 1400 px. The x values in the tests below rest on these
        // numbers.
        Project project = projectWith({trackOf("V1", TrackType::video, clipsAt({{10, 14}}))});
        TextOverlay a = textLaneOverlayAt(1, 3, QStringLiteral("A"));
        a.keyframes[QStringLiteral("opacity")] = {PropertyKeyframe(1, 0.5, EasingMode::linear)};
        a.keyframes[QStringLiteral("fontSize")] = {PropertyKeyframe(1, 40, EasingMode::linear)};
        TextOverlay b = textLaneOverlayAt(6, 2, QStringLiteral("B"));
        // This locks the overlay itself. It must be set before the track is built from b, since
        // the track gets a copy.
        b.isLocked = lockB;
        project.timeline.textTracks.push_back(textTrack(QStringLiteral("T1"), {a}));
        project.timeline.textTracks.push_back(textTrack(QStringLiteral("T2"), {b}));
        // This locks the whole track and leaves the overlay's own flag alone; the tests tell the
        // two cases apart.
        project.timeline.textTracks.back().isLocked = lockT2;
        open(std::move(project));
        // With snapping on, a released edge or block could jump to a nearby one. Off, 100 px of
        // drag is exactly 1 s; a test that needs snapping turns it on itself.
        app().isSnappingEnabled = false;
        showPanel(1600, 500); // the clip at 10-14 s in view
        builds();
    }
    // The first overlay of the first lane, not A for good: after a move to another lane or a cut
    // that list may be empty, and the index is not checked.
    const TextOverlay& a() { return current().timeline.textTracks[0].overlays[0]; }
    const TextOverlay& b() { return current().timeline.textTracks[1].overlays[0]; }
    // The lanes scroll, and the mouse events go to the viewport, so the points in these tests are
    // viewport coordinates.
    QWidget* lanes() { return view_->lanes()->viewport(); }
    // The middle of the lane, less what is scrolled off at the top. x has no such correction in
    // the tests, so they count on the lanes not being scrolled sideways.
    int laneY(int index) {
        const LaneRow* row = view_->laneLayout().laneOf(current().timeline.textTracks[std::size_t(index)].id);
        return int(row->y + row->height / 2 - view_->lanes()->verticalOffset());
    }
    // Presses, sends the moves one by one and releases at the last point. steps must not be empty,
    // because its last element is read for the release. Several moves let a test cross the click
    // threshold first and then go on to its target.
    void drag(QPoint from, const std::vector<QPoint>& steps) {
        QTest::mousePress(lanes(), Qt::LeftButton, {}, from);
        for (QPoint p : steps) {
            // As Qt does for moves, the event names no button that changed, but lists the left one
            // as held; without that a handler could not tell a drag from a hover.
            QMouseEvent move(QEvent::MouseMove, p, lanes()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(lanes(), &move);
        }
        QTest::mouseRelease(lanes(), Qt::LeftButton, {}, steps.back());
    }
    TextLaneEditor* editor() { return view_->lanes()->findChild<TextLaneEditor*>(); }
};

TEST_F(TextLaneTest, AClickSelectsAndModifiersExtend) {
    openTexts();
    // 300 px is 3 s, inside A and clear of its diamond and edges, so the press lands on the plain
    // block.
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(300, laneY(0)));
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), UuidSet{a().id});
    // Ctrl adds B to the selection instead of replacing A. Selecting is not an edit, hence the
    // empty undo stack.
    QTest::mouseClick(lanes(), Qt::LeftButton, Qt::ControlModifier, QPoint(700, laneY(1)));
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), (UuidSet{a().id, b().id}));
    EXPECT_TRUE(history().undoStack().empty());
    // A press that travels 3 px is still a click, not a move.
    drag(QPoint(300, laneY(0)), {QPoint(303, laneY(0))});
    // Taken as a move, 3 px would have shifted the start to 1.03 s.
    EXPECT_DOUBLE_EQ(a().timelineStart, 1);
    EXPECT_TRUE(history().undoStack().empty());
}

TEST_F(TextLaneTest, AMoveIsOneStepAndStopsAtTimeZero) {
    openTexts();
    const int y = laneY(0);
    // The distance counts from the press, not from where the threshold was crossed: 300 to 400 is
    // 100 px, so the start goes from 1 s to 2 s.
    drag(QPoint(300, y), {QPoint(310, y), QPoint(350, y), QPoint(400, y)});
    EXPECT_NEAR(a().timelineStart, 2, 1e-9);
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Move Text")});
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    EXPECT_FALSE(engine().isDraggingTextOverlay.get()); // the drag's fields are reset
    // A now covers 200 to 500 px. A press on its diamond would drag the keyframes instead, so this
    // one starts at 420. The way to -200 is -6.2 s, far past time 0.
    drag(QPoint(420, y), {QPoint(300, y), QPoint(-200, y)}); // the diamond now stands at x 300
    EXPECT_DOUBLE_EQ(a().timelineStart, 0);
    app().undoLastEdit();
    // One undo returns to 2 s and not to 1 s, so the second drag was one step of its own.
    EXPECT_NEAR(a().timelineStart, 2, 1e-9);
}

TEST_F(TextLaneTest, AMoveOntoAnotherLaneOrBelowTheLastChangesTrack) {
    openTexts();
    // Halfway the block is dimmed in its own lane and the engine names the target lane.
    QTest::mousePress(lanes(), Qt::LeftButton, {}, QPoint(300, laneY(0)));
    // The first point moves 20 px down to start the drag, the second lies in the other lane. x
    // ends where it began, so only the track changes.
    for (QPoint p : {QPoint(305, laneY(0) + 20), QPoint(300, laneY(1))}) {
        QMouseEvent move(QEvent::MouseMove, p, lanes()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(lanes(), &move);
    }
    // Checked before the release: the target must be known while the button is still held.
    EXPECT_EQ(engine().dragTextTargetTrackID.get(), current().timeline.textTracks[1].id);
    QTest::mouseRelease(lanes(), Qt::LeftButton, {}, QPoint(300, laneY(1)));
    ASSERT_EQ(current().timeline.textTracks[1].overlays.size(), 2u);
    // The moved overlay is appended: A comes after B in the list although it starts earlier.
    EXPECT_EQ(current().timeline.textTracks[1].overlays[1].text, QStringLiteral("A"));
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Move Text to Track")});

    // The band just below the last text lane makes a new text track.
    const int band = laneY(1) + 30 + 10;
    // laneY() is the middle of a 60 px lane, so 30 px further down is its lower edge and 10 more
    // is inside the band. The overlay at 700 px is B.
    drag(QPoint(700, laneY(1)), {QPoint(700, band - 10), QPoint(700, band)});
    // Three tracks: the first one, empty since A left it, is kept.
    EXPECT_EQ(current().timeline.textTracks.size(), 3u);
    EXPECT_EQ(actionNames().back(), QStringLiteral("Move Text to New Track"));
}

TEST_F(TextLaneTest, ASelectionMovesTogetherAndALockedOverlayStopsTheMove) {
    // B itself is locked here, its track is not.
    openTexts(true);
    // The selection is set directly, so that no click has to be told apart from the drags that
    // follow.
    app().selectedTextOverlayIDs = UuidSet{a().id, b().id};
    // Dragging the locked one moves nothing and records nothing.
    drag(QPoint(700, laneY(1)), {QPoint(720, laneY(1)), QPoint(800, laneY(1))});
    EXPECT_DOUBLE_EQ(a().timelineStart, 1);
    EXPECT_DOUBLE_EQ(b().timelineStart, 6);
    EXPECT_TRUE(history().undoStack().empty());
    // Dragging the other one moves the selection as one step, leaving the locked one in place.
    drag(QPoint(300, laneY(0)), {QPoint(320, laneY(0)), QPoint(400, laneY(0))});
    // The 100 px of this drag apply to A alone. The step is still named for a group, because two
    // overlays were selected.
    EXPECT_NEAR(a().timelineStart, 2, 1e-9);
    EXPECT_DOUBLE_EQ(b().timelineStart, 6);
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Move Items")});
}

TEST_F(TextLaneTest, ALockedTrackStopsItsOverlaysFromMovingAlone) {
    // Now the track is locked and B's own flag is clear: either lock alone is enough to stop the
    // move.
    openTexts(false, true);
    drag(QPoint(700, laneY(1)), {QPoint(720, laneY(1)), QPoint(800, laneY(1))});
    EXPECT_DOUBLE_EQ(b().timelineStart, 6);
    // The drag must not have been left half started in the engine.
    EXPECT_FALSE(engine().isDraggingTextOverlay.get());
    EXPECT_TRUE(history().undoStack().empty());
}

TEST_F(TextLaneTest, SelectedOverlaysOfBothLanesMoveTogether) {
    openTexts();
    app().selectedTextOverlayIDs = UuidSet{a().id, b().id};
    // The first move goes right, the last one left. Only the end counts: 650 - 700 is -50 px, or
    // half a second earlier for both overlays.
    drag(QPoint(700, laneY(1)), {QPoint(720, laneY(1)), QPoint(650, laneY(1))});
    EXPECT_NEAR(a().timelineStart, 0.5, 1e-9);
    EXPECT_NEAR(b().timelineStart, 5.5, 1e-9);
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Move Items")});
}

TEST_F(TextLaneTest, SelectedOverlaysFollowLiveAnOverlayOrAClipBeingDragged) {
    openTexts();
    const LaneRow* t1 = view_->laneLayout().laneOf(current().timeline.textTracks[0].id);
    // Asks the editor for its blocks on each call, so it gives the position drawn at that moment,
    // also in the middle of a drag before anything is stored.
    const auto blockLeft = [&] { return editor()->blocksOfRow(*t1).at(0).rect.left(); };
    // Copied, as the drags below change the project it comes from; only its id is needed later.
    const Clip clip = current().timeline.videoTracks[0].clips[0];
    const LaneRow* v1 = view_->laneLayout().laneOf(current().timeline.videoTracks[0].id);
    // The middle of the video lane, worked out as in laneY(), which knows only the text lanes.
    const int clipY = int(v1->y + v1->height / 2 - view_->lanes()->verticalOffset());
    const auto press = [&](QPoint at) { QTest::mousePress(lanes(), Qt::LeftButton, {}, at); };
    const auto moveTo = [&](QPoint p) {
        QMouseEvent move(QEvent::MouseMove, p, lanes()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(lanes(), &move);
    };

    // Overlay B dragged 50 px left: the selected A follows in its own lane.
    app().selectedTextOverlayIDs = UuidSet{a().id, b().id};
    // The three phases are sent one by one here because drag() would release before the position
    // could be checked.
    press(QPoint(700, laneY(1)));
    moveTo(QPoint(680, laneY(1)));
    moveTo(QPoint(650, laneY(1)));
    // A stood at 100 px and takes over B's offset of -50 while the button is still down.
    EXPECT_DOUBLE_EQ(blockLeft(), 50);
    QTest::mouseRelease(lanes(), Qt::LeftButton, {}, QPoint(650, laneY(1)));
    EXPECT_DOUBLE_EQ(blockLeft(), 50); // and stays there, now stored
    EXPECT_NEAR(a().timelineStart, 0.5, 1e-9);

    // The clip, selected with A, dragged 100 px right: A follows, then both move as one step.
    app().selectedTextOverlayIDs = UuidSet{a().id};
    // The selection now mixes kinds, one overlay and one clip, which makes the release commit them
    // together.
    app().selectedClipIDs = UuidSet{clip.id};
    press(QPoint(1200, clipY));
    moveTo(QPoint(1230, clipY));
    moveTo(QPoint(1300, clipY));
    // A starts this drag at 50 px, where the first one left it, and 50 + 100 is 150.
    EXPECT_DOUBLE_EQ(blockLeft(), 150);
    QTest::mouseRelease(lanes(), Qt::LeftButton, {}, QPoint(1300, clipY));
    EXPECT_NEAR(a().timelineStart, 1.5, 1e-9);
    // The clip moved by the same second, from 10 s to 11 s.
    EXPECT_NEAR(current().timeline.videoTracks[0].clips[0].timelineStart, 11, 1e-9);
    EXPECT_EQ(actionNames().back(), QStringLiteral("Move Items"));
}

TEST_F(TextLaneTest, TrimsAreOneStepClampedAndSnapped) {
    openTexts();
    const int y = laneY(0);
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(300, y)); // selected: its edges show
    // A ends at 400 px, so 399 takes hold of its trailing edge. 50 px to the right add 0.5 s to
    // the 3 s.
    drag(QPoint(399, y), {QPoint(420, y), QPoint(449, y)});
    EXPECT_NEAR(a().duration, 3.5, 1e-9);
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Trim Text")});
    // A leading edge dragged far left stops at time 0.
    drag(QPoint(101, y), {QPoint(50, y), QPoint(-300, y)});
    // A trim to the left lengthens the overlay: the start goes to 0 while the end stays at 4.5 s,
    // where the first trim put it. A move would have shifted the end too.
    EXPECT_DOUBLE_EQ(a().timelineStart, 0);
    EXPECT_NEAR(a().timelineStart + a().duration, 4.5, 1e-9);
    // With snapping on, the trailing edge released 5 px short of B's start commits B's start.
    app().isSnappingEnabled = true;
    // Overlay edges are the snap targets wanted here.
    app().snapMode = SnapMode::edgesOnly;
    // The edge is at 450 px and is dragged by 146 px, which alone would give 5.96 s. Snapping
    // turns it into 6 s.
    drag(QPoint(449, y), {QPoint(520, y), QPoint(595, y)});
    EXPECT_NEAR(a().timelineStart + a().duration, 6, 1e-9);
    // The snap line must vanish with the release.
    EXPECT_FALSE(engine().snapIndicatorX.get().has_value());
    // Three trims, three steps: snapping adds none of its own.
    EXPECT_EQ(actionNames().size(), 3u);
}

TEST_F(TextLaneTest, ALeadingTrimIntoAnAnimationKeepsItsValueAtTheNewStart) {
    openTexts();
    // A (1-4 s) fades its opacity from 0 at 0.5 s to 1 at 2.5 s of its own time.
    TextOverlay fading = a();
    // Both keyframes lie inside the overlay, and the trim below cuts between them, so one of them
    // falls before the new start.
    fading.keyframes[QStringLiteral("opacity")] = {PropertyKeyframe(0.5, 0, EasingMode::linear),
                                                   PropertyKeyframe(2.5, 1, EasingMode::linear)};
    fading.keyframes.erase(QStringLiteral("fontSize"));
    // The project is copied, changed and opened again, so the fade is part of the starting state
    // and not an undo step.
    Project project = current();
    project.timeline.textTracks[0].overlays[0] = fading;
    open(std::move(project));
    const int y = laneY(0);
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(300, y)); // selected: its edges show
    drag(QPoint(101, y), {QPoint(150, y), QPoint(251, y)}); // the start moves 1.5 s later
    ASSERT_NEAR(a().timelineStart, 2.5, 1e-9);
    ASSERT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Trim Text")});
    // A reference into the present project, so it is read only before the undo below.
    const auto& keys = a().keyframes.at(QStringLiteral("opacity"));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NEAR(keys[0].time, 0, 1e-9);
    // The new start lies 1.5 s into the old overlay, 1 s into a fade of 2 s, so the value is 0.5.
    // A keyframe with it now stands at time 0 in place of the one that was cut off.
    EXPECT_NEAR(keys[0].value, 0.5, 1e-9) << "halfway through the fade, as before the trim";
    // Keyframe times count from the overlay's start, so the later one goes from 2.5 s to 2.5 - 1.5
    // = 1 s and keeps its place on the timeline.
    EXPECT_NEAR(keys[1].time, 1, 1e-9);
    EXPECT_NEAR(keys[1].value, 1, 1e-9);
    app().undoLastEdit();
    // Compares the whole overlay: start, length and keyframes must all come back with a single
    // undo.
    EXPECT_TRUE(a() == fading);
}

TEST_F(TextLaneTest, DiamondClicksCycleAndADragIsOneStep) {
    openTexts();
    const int y = laneY(0);
    const QPoint diamond(200, y); // both keyframes at 1 s from the overlay's start at 1 s
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, diamond);
    ASSERT_TRUE(editor()->state().selectedKeyframe.has_value());
    EXPECT_EQ(editor()->state().selectedKeyframe->parameter, QStringLiteral("fontSize"));
    // The click also moves the playhead to the keyframe, 1 s into an overlay that starts at 1 s,
    // and selects the block.
    EXPECT_DOUBLE_EQ(app().currentTime(), 2);
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), UuidSet{a().id});
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, diamond);
    EXPECT_EQ(editor()->state().selectedKeyframe->parameter, QStringLiteral("opacity"));
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, diamond);
    // The third click passes the last of the two keyframes, so none is selected when the drag
    // begins.
    EXPECT_FALSE(editor()->state().selectedKeyframe.has_value());

    // With no keyframe selected the drag takes the whole diamond. 50 px are 0.5 s, so both
    // keyframes go from 1 s to 1.5 s.
    drag(diamond, {QPoint(220, y), QPoint(250, y)});
    ASSERT_EQ(a().keyframes.at(QStringLiteral("opacity")).size(), 1u);
    EXPECT_NEAR(a().keyframes.at(QStringLiteral("opacity"))[0].time, 1.5, 1e-9);
    EXPECT_NEAR(a().keyframes.at(QStringLiteral("fontSize"))[0].time, 1.5, 1e-9);
    // The playhead follows the drag, to 1 s for the start plus 1.5 s.
    EXPECT_NEAR(app().currentTime(), 2.5, 1e-9);
    // Two keyframes moved, but one step.
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Move Text Keyframe")});
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    // Released past the block's end, the keyframes stop at its duration.
    drag(QPoint(250, y), {QPoint(300, y), QPoint(900, y)});
    // 650 px would put the keyframes at 1.5 + 6.5 = 8 s; they are held at 3 s, the length of A.
    EXPECT_NEAR(a().keyframes.at(QStringLiteral("opacity"))[0].time, 3, 1e-9);
    app().undoLastEdit();
    EXPECT_NEAR(a().keyframes.at(QStringLiteral("opacity"))[0].time, 1.5, 1e-9);
}

TEST_F(TextLaneTest, DeleteRemovesTheSelectedKeyframeOfASelectedBlock) {
    openTexts();
    const QPoint diamond(200, laneY(0));
    // The first click selects fontSize, the first of the two by name, so that is the one Delete
    // removes.
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, diamond);
    // Keys go to the view, not to the viewport that gets the mouse events, and the view needs the
    // focus first.
    view_->lanes()->setFocus();
    QTest::keyClick(view_->lanes(), Qt::Key_Delete);
    // The parameter's entry goes with its last keyframe; no empty list is left behind.
    EXPECT_FALSE(a().keyframes.count(QStringLiteral("fontSize")));
    EXPECT_EQ(a().keyframes.count(QStringLiteral("opacity")), 1u);
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Delete Text Keyframe")});
    // Deselecting the block drops its keyframe selection: Delete then removes no keyframe.
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, diamond);
    // The click before this selected the remaining opacity keyframe. Clearing the block's
    // selection has to clear that too, or Delete would still remove a keyframe the user no longer
    // sees as selected.
    app().selectTextOverlay(std::nullopt);
    EXPECT_FALSE(editor()->state().selectedKeyframe.has_value());
    QTest::keyClick(view_->lanes(), Qt::Key_Delete);
    EXPECT_EQ(a().keyframes.count(QStringLiteral("opacity")), 1u);
}

TEST_F(TextLaneTest, DiamondMenus) {
    openTexts();
    auto groups = textKeyframeGroups(a());
    // Nothing is selected yet, so the entry for a single keyframe is absent. With two keyframes in
    // the group the one for all of them is offered.
    std::unique_ptr<QMenu> menu(editor()->diamondMenu(a(), groups[0], nullptr));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuEntries(*menu), (std::vector<QString>{"-", "Delete All Keyframes at This Time"}));
    // Selects fontSize, and the next menu names that keyframe. The menu has to be built again to
    // show it.
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(200, laneY(0)));
    menu.reset(editor()->diamondMenu(a(), groups[0], nullptr));
    EXPECT_EQ(menuEntries(*menu),
              (std::vector<QString>{"Delete Keyframe (fontSize)", "-", "Delete All Keyframes at This Time"}));
    menuEntry(*menu, "Delete All Keyframes at This Time")->trigger();
    EXPECT_TRUE(a().keyframes.empty());
    EXPECT_EQ(actionNames().size(), 2u); // one step per keyframe
    // A single unselected keyframe offers nothing: no menu.
    TextOverlay single = a();
    // A local overlay that is never stored in the project; the menu is built from the arguments
    // alone.
    single.keyframes[QStringLiteral("opacity")] = {PropertyKeyframe(1, 0.5, EasingMode::linear)};
    EXPECT_EQ(editor()->diamondMenu(single, textKeyframeGroups(single)[0], nullptr), nullptr);
}

TEST_F(TextLaneTest, BlockMenuFollowsTheOverlaysOwnLock) {
    openTexts(true);
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked);
        // A copy, since it is used across the menu checks while the project may change under a
        // reference.
        const TextOverlay overlay = locked ? b() : a();
        std::unique_ptr<QMenu> menu(editor()->blockMenu(overlay, nullptr));
        EXPECT_EQ(menuEntries(*menu),
                  (std::vector<QString>{"Hide", locked ? "Unlock" : "Lock", "-", "Split at Playhead", "-", "Duplicate",
                                        "Copy", "Cut", "-", "Delete", "-", "Clip Color"}));
        // The lock takes away what would alter or remove the block. Hiding, copying, duplicating
        // and colouring stay possible, and so does unlocking.
        for (const char* entry : {"Split at Playhead", "Cut", "Delete"})
            EXPECT_EQ(menuEntry(*menu, entry)->isEnabled(), !locked) << entry;
        for (const char* entry : {"Hide", "Duplicate", "Copy", "Clip Color"})
            EXPECT_TRUE(menuEntry(*menu, entry)->isEnabled()) << entry;
    }
    std::unique_ptr<QMenu> menu(editor()->blockMenu(a(), nullptr));
    menuEntry(*menu, "Hide")->trigger();
    EXPECT_TRUE(a().isHidden);
    EXPECT_TRUE(app().hasUnsavedChanges.get());
    // Hiding a single block is saved but cannot be undone, unlike hiding a track from its header.
    EXPECT_TRUE(history().undoStack().empty());
}

TEST_F(TextLaneTest, SplitAtPlayheadSplitsTheBlockItWasOpenedOn) {
    openTexts();
    // B is selected while the menu is opened on A, so a split that went by the selection would
    // leave A whole.
    app().selectedTextOverlayIDs = UuidSet{b().id};
    app().playheadClock.time = 2.5;
    std::unique_ptr<QMenu> menu(editor()->blockMenu(a(), nullptr));
    menuEntry(*menu, "Split at Playhead")->trigger();
    ASSERT_EQ(current().timeline.textTracks[0].overlays.size(), 2u);
    // 2.5 s lies 1.5 s into A, so both halves last 1.5 s. a() is now the first half.
    EXPECT_NEAR(a().duration, 1.5, 1e-9);
    EXPECT_EQ(current().timeline.textTracks[1].overlays.size(), 1u);
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Split Text")});
}

TEST_F(TextLaneTest, CutOnALockedTrackSaysItOnlyCopied) {
    // Only the track is locked. The overlay's own flag is clear, so its Cut entry can be
    // triggered.
    openTexts(false, true);
    // A copy, to compare its id with the clipboard after the menu has acted.
    const TextOverlay locked = b();
    std::unique_ptr<QMenu> menu(editor()->blockMenu(locked, nullptr));
    menuEntry(*menu, "Cut")->trigger();
    EXPECT_EQ(current().timeline.textTracks[1].overlays.size(), 1u);
    // The copying half of the cut still happens, and the overlay stays in its lane.
    ASSERT_EQ(engine().textOverlayClipboard.size(), 1u);
    EXPECT_EQ(engine().textOverlayClipboard[0].id, locked.id);
    EXPECT_EQ(app().toastMessage.get(), QStringLiteral("Text copied, not cut: its track is locked"));
    // On an unlocked track Cut copies and removes.
    menu.reset(editor()->blockMenu(a(), nullptr));
    menuEntry(*menu, "Cut")->trigger();
    EXPECT_TRUE(current().timeline.textTracks[0].overlays.empty());
    // The only step so far: the refused cut recorded nothing, and the one that worked is recorded
    // as a deletion.
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Delete Text")});
}

} // namespace
} // namespace cutova::testing
