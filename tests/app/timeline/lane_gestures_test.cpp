// The editing gestures of the lane area driven with real mouse and key events on the panel: the
// clip drag (threshold, tool, own-lane rule, other lane, new track, selection moves, snapping,
// every drag field idle after a release or any cancel), the drag ghost's geometry, the marquee
// (click versus marquee, touching edges, Ctrl, locked and hidden items) and the transition
// badges' duration handles.
#include "TimelineViewTestSupport.h"

#include "timeline/frame/DragGhosts.h"
#include "timeline/frame/TransitionIndicator.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QAction>
#include <QFocusEvent>
#include <QMouseEvent>

namespace cutova::testing {
namespace {

// Fixture rows at zoom 1 (100 px per second), nothing scrolled: text 20-80; V1 80-140 (centre
// 110); V2 144-244 (centre 194); adjustment 248-308; A1 309-369; A2 373-433.
constexpr double kV1 = 110;
constexpr double kV2 = 194;

// The helpers send events to the lanes' viewport, and the tests read the outcome from the engine,
// the app state and the undo stack. press, moveTo and release are separate so that a test can look
// at the state in the middle of a gesture; drag runs one whole.
class LaneGestureTest : public TimelineViewTest {
  protected:
    QWidget* lanes() { return view_->lanes()->viewport(); }

    // A real mouse event at a fractional point (QTest's take whole pixels).
    void send(QEvent::Type type, QPointF at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {}) {
        // Qt gives a move event no button of its own; the held ones travel in `buttons`, which is
        // how a move with the button down differs from a hover.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, lanes()->mapToGlobal(at), button, buttons, modifiers);
        // sendEvent delivers before it returns, so the test may check state on the next line, and
        // it does not take ownership, so the event can live on the stack.
        QApplication::sendEvent(lanes(), &event);
    }
    void press(QPointF at, Qt::KeyboardModifiers modifiers = {}) {
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, modifiers);
    }
    void moveTo(QPointF at, Qt::KeyboardModifiers modifiers = {}) {
        // The left button is reported as held on every move made here; a test that needs a move
        // without it has to call send itself.
        send(QEvent::MouseMove, at, Qt::LeftButton, modifiers);
    }
    // No buttons are held by the time of a release: Qt leaves the button that caused the event out
    // of `buttons`.
    void release(QPointF at) { send(QEvent::MouseButtonRelease, at, Qt::NoButton); }
    // Press, two moves, release: what a hand does.
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(lanes(), Qt::LeftButton, {}, from);
        // The halfway point gives the gesture a move before its end: from 150 to 200 it passes
        // 175, already 25 px from the press and past the ten that start a clip drag.
        QTest::mouseMove(lanes(), (from + to) / 2);
        QTest::mouseMove(lanes(), to);
        QTest::mouseRelease(lanes(), Qt::LeftButton, {}, to);
    }

    // Covers the clip drag's fields and the snap guide only. The marquee has its own flag, which
    // tests check separately.
    void expectDragIdle() {
        TimelineViewModel& e = engine();
        EXPECT_FALSE(e.isDraggingClip.get());
        EXPECT_FALSE(e.dragClipID.get());
        EXPECT_EQ(e.dragOffset.get(), 0.0);
        EXPECT_FALSE(e.dragTargetTrackID.get());
        EXPECT_FALSE(e.dragWillCreateTrack.get());
        EXPECT_EQ(e.dragCursorY.get(), 0.0);
        EXPECT_FALSE(e.snapIndicatorX.get());
    }
    // Looked up anew on each call, so an expectation after an edit reads the track as it is then.
    const Track& v1() { return timeline().videoTracks[0]; }
    const Track& v2() { return timeline().videoTracks[1]; }
};

TEST_F(LaneGestureTest, APressUnderTenPixelsOrWithTheRazorIsNoDrag) {
    // A copy, because the clip counts compared at the end must be those from before the gesture.
    const Project before = openFixture();
    app().isSnappingEnabled = false;
    showPanel();
    const Uuid clip = before.timeline.videoTracks[0].clips[0].id;

    press({150, kV1});
    // 9.9 px from the press, just short of the ten that start a drag; whole-pixel events could not
    // come this close.
    moveTo({159.9, kV1});
    EXPECT_FALSE(engine().isDraggingClip.get());
    release({159.9, kV1});
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{clip}) << "a short press is a click";

    app().currentTool = TimelineTool::razor;
    QTest::mousePress(lanes(), Qt::LeftButton, {}, QPoint(150, int(kV1)));
    // 100 px is far past the drag threshold, so only the tool can be what keeps the drag from
    // starting.
    QTest::mouseMove(lanes(), QPoint(250, int(kV1)));
    EXPECT_FALSE(engine().isDraggingClip.get());
    EXPECT_FALSE(engine().dragClipID.get());
    QTest::mouseMove(lanes(), QPoint(300, int(kV2)));
    QTest::mouseRelease(lanes(), Qt::LeftButton, {}, QPoint(300, int(kV2)));
    // The razor's press is a click where it was pressed (a cut there), never a move to the
    // release point: nothing lands on the second lane.
    EXPECT_LE(history().undoStack().size(), 1u);
    EXPECT_EQ(timeline().videoTracks[1].clips.size(), before.timeline.videoTracks[1].clips.size());
    // A cut at the press point leaves one clip more on V1 and no cut leaves the same number; both
    // are accepted, a lost clip is not.
    EXPECT_GE(timeline().videoTracks[0].clips.size(), before.timeline.videoTracks[0].clips.size());
    expectDragIdle();
}

TEST_F(LaneGestureTest, TheReleasePointDecidesTheMove) {
    struct Case {
        const char* name;
        double y;
        QString action;
        int videoTracks;
        int track; // where the clip ends up
    };
    // The `track` index also tells which kind of move is expected: 0 stays on V1, 1 has V2 as its
    // target, and 2 is a third video track that the release creates. The first case sits at y 140,
    // 30 px from the centre of the 60-px lane, so the limit itself still belongs to the lane.
    const Case cases[] = {
        {"exactly half the lane height from its centre stays on the lane", kV1 + 30, "Move Clip", 2, 0},
        {"over another video lane", kV2, "Move Clip to Track", 2, 1},
        {"below the last video lane, over the audio lanes", 400, "Move Clip to New Track", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project& before = openFixture();
        app().isSnappingEnabled = false;
        showPanel();
        const Uuid clip = before.timeline.videoTracks[0].clips[0].id;
        QTest::mousePress(lanes(), Qt::LeftButton, {}, QPoint(150, int(kV1)));
        // This move along the lane starts the drag; the next one then changes only where it
        // points, as the height under test comes in with it.
        QTest::mouseMove(lanes(), QPoint(200, int(kV1)));
        moveTo({250, c.y});
        EXPECT_TRUE(engine().isDraggingClip.get());
        // 250 - 150 = 100 px, which is 1 s at zoom 1. With snapping off the offset is the
        // pointer's travel exactly.
        EXPECT_EQ(engine().dragOffset.get(), 100);
        EXPECT_EQ(engine().dragCursorY.get(), c.y);
        EXPECT_EQ(engine().dragTargetTrackID.get().has_value(), c.track == 1);
        EXPECT_EQ(engine().dragWillCreateTrack.get(), c.track == 2);
        release({250, c.y});
        ASSERT_EQ(actionNames(), std::vector<QString>{c.action});
        ASSERT_EQ(int(timeline().videoTracks.size()), c.videoTracks);
        const auto location = TimelineViewModel::locateClip(clip, timeline());
        ASSERT_TRUE(location);
        EXPECT_EQ(int(location->trackIndex), c.track);
        // The clip began at 0, so the 1 s offset puts it at 1.0 whichever track takes it: the
        // vertical part of the drag does not touch the time.
        EXPECT_DOUBLE_EQ(currentClip(clip).timelineStart, 1.0);
        expectDragIdle();
    }
}

TEST_F(LaneGestureTest, ASelectionMovesTogetherOnlyWhenTheDraggedClipIsInIt) {
    {
        SCOPED_TRACE("two selected clips on their lane: one step moves both");
        const Project& before = openFixture();
        app().isSnappingEnabled = false;
        showPanel();
        const auto& clips = before.timeline.videoTracks[0].clips;
        app().selectedClipIDs = UuidSet{clips[0].id, clips[1].id};
        // 50 px is 0.5 s, so 0-4 becomes 0.5-4.5 and 5-9 becomes 5.5-9.5. The second clip moves
        // without ever being under the pointer.
        drag({150, int(kV1)}, {200, int(kV1)});
        EXPECT_EQ(actionNames(), std::vector<QString>{"Move Items"});
        expectSpans(v1().clips, {{0.5, 4.5}, {5.5, 9.5}});
    }
    {
        SCOPED_TRACE("an unselected clip moves alone");
        const Project& before = openFixture();
        app().isSnappingEnabled = false;
        showPanel();
        // Two other clips are selected, one on this lane and one on V2, so a drag that wrongly
        // took the selection along would show on either track.
        app().selectedClipIDs =
            UuidSet{before.timeline.videoTracks[0].clips[1].id, before.timeline.videoTracks[1].clips[0].id};
        drag({150, int(kV1)}, {200, int(kV1)});
        EXPECT_EQ(actionNames(), std::vector<QString>{"Move Clip"});
        expectSpans(v1().clips, {{0.5, 4.5}, {5, 9}});
        expectSpans(v2().clips, {{2, 6}});
    }
}

TEST_F(LaneGestureTest, TheDragSnapsThroughTheEngineAndTheGuideGoesAtTheEnd) {
    const Project& before = openFixture();
    showPanel();
    const Uuid clip = before.timeline.videoTracks[0].clips[0].id;
    QTest::mousePress(lanes(), Qt::LeftButton, {}, QPoint(150, int(kV1)));
    QTest::mouseMove(lanes(), QPoint(200, int(kV1)));
    QTest::mouseMove(lanes(), QPoint(253, int(kV1))); // end 5.03 s: 3 px from the next clip's start
    // The pointer has travelled 103 px, but the offset is pulled back to 100: that puts the clip's
    // end at 400 + 100 = 500 px, on the start of the next clip, and the guide stands there.
    EXPECT_DOUBLE_EQ(engine().dragOffset.get(), 100);
    ASSERT_TRUE(engine().snapIndicatorX.get());
    EXPECT_DOUBLE_EQ(*engine().snapIndicatorX.get(), 500);
    QTest::mouseRelease(lanes(), Qt::LeftButton, {}, QPoint(253, int(kV1)));
    // The release is at the unsnapped 253 px, yet the clip starts at 1.0 and not 1.03: what is
    // committed is the snapped offset.
    EXPECT_DOUBLE_EQ(currentClip(clip).timelineStart, 1.0);
    expectDragIdle();
}

TEST_F(LaneGestureTest, EveryDragFieldIsIdleAfterACancelAndTheProjectUnchanged) {
    // Each entry ends a running drag in its own way. The last one is a move with no button held,
    // the sign that the release went elsewhere.
    const std::vector<std::pair<const char*, std::function<void()>>> cancels = {
        {"Escape", [this] { QTest::keyClick(view_->lanes(), Qt::Key_Escape); }},
        {"focus loss",
         [this] {
             // Focus and key events go to the lanes view itself, while the mouse events of the
             // same gesture go to its viewport.
             QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
             QApplication::sendEvent(view_->lanes(), &out);
         }},
        {"release lost to another window", [this] { send(QEvent::MouseMove, {260, kV2}, Qt::NoButton); }},
    };
    for (const auto& [name, cancel] : cancels) {
        SCOPED_TRACE(name);
        const Project before = openFixture();
        showPanel();
        press({150, kV1});
        moveTo({200, kV1});
        moveTo({250, kV2});
        // These three make sure that a drag onto V2 is really under way; without them the idle
        // checks after the cancel would pass on a drag that never began.
        ASSERT_TRUE(engine().isDraggingClip.get());
        ASSERT_TRUE(engine().dragTargetTrackID.get());
        ASSERT_TRUE(clipGhost(timeline(), engine(), 1));
        cancel();
        expectDragIdle();
        EXPECT_FALSE(clipGhost(timeline(), engine(), 1));
        release({250, kV2}); // a late release moves nothing
        EXPECT_TRUE(history().undoStack().empty());
        // Compared with a copy taken before the press, so even a change that recorded no undo step
        // would be noticed.
        EXPECT_TRUE(timeline() == before.timeline);
    }
}

// No mouse and no panel here: the test sets the engine's drag fields by hand and asks clipGhost
// for the rectangles at zoom 1, where the first clip spans 200-400 px.
TEST_F(LaneGestureTest, GhostGeometry) {
    Project project = projectWith({trackOf("V1", TrackType::video, clipsAt({{2, 4}, {5, 5.005}})),
                                   trackOf("V2", TrackType::video, {})});
    const Project& opened = open(std::move(project));
    // V2 gets a height other than V1's 60 px, so that the slot, sized by the target lane, and the
    // copy, sized by the clip's own lane, can be told apart.
    engine().setTrackHeight(90, opened.timeline.videoTracks[1].id);
    const Uuid clip = opened.timeline.videoTracks[0].clips[0].id;
    const Uuid shortClip = opened.timeline.videoTracks[0].clips[1].id;
    const Uuid v2 = opened.timeline.videoTracks[1].id;
    TimelineViewModel& e = engine();
    e.isDraggingClip = true;
    e.dragCursorY = 200.0;

    e.dragClipID = clip;
    e.dragTargetTrackID = std::nullopt;
    EXPECT_FALSE(clipGhost(timeline(), e, 1)) << "within its own lane there is no ghost";

    e.dragTargetTrackID = v2;
    // The left edge goes from 200 to 150 px; the width stays 200 px for 2 s. V2 begins at 84 px, 4
    // px below V1's end at 80.
    e.dragOffset = -50.0;
    auto ghost = clipGhost(timeline(), e, 1);
    ASSERT_TRUE(ghost);
    EXPECT_EQ(ghost->slot, QRectF(150, 84, 200, 90)) << "the slot fills the 90-px lane";
    // The pointer is at y 200 and half of V1's 60 px is 30, so the copy's top is at 170.
    EXPECT_EQ(ghost->copy, QRectF(150, 170, 200, 60)) << "the copy keeps its own lane's height, centred on the pointer";

    e.dragOffset = -300.0;
    // 200 - 300 would be -100 px; the slot is held at 0.
    EXPECT_EQ(clipGhost(timeline(), e, 1)->slot.x(), 0) << "never left of time 0";

    e.dragClipID = shortClip;
    e.dragOffset = 0.0;
    // The clip lasts 0.005 s, which is 0.5 px at this zoom, and is raised to 1 px.
    EXPECT_EQ(clipGhost(timeline(), e, 1)->copy.width(), 1) << "at least 1 px wide";

    e.dragTargetTrackID = std::nullopt;
    e.dragWillCreateTrack = true;
    // With no target track the slot stands where the video lanes end and is 60 px high, not V2's
    // 90. Its left edge is the short clip's start, 5 s or 500 px.
    EXPECT_EQ(clipGhost(timeline(), e, 1)->slot, QRectF(500, e.laneAreaEndY(TrackType::video), 1, 60));
}

TEST_F(LaneGestureTest, AShortPressOnFreeLaneClearsTheSelectionAndSeeksToTheRelease) {
    // The playhead lands on the project's frame (30 fps) nearest the release: 2.539 s is frame
    // 76.17, 1.2695 s frame 38.09.
    for (const auto& [zoom, expected] : {std::pair(1.0, 76 / 30.0), std::pair(2.0, 38 / 30.0)}) {
        SCOPED_TRACE(zoom);
        const Project& project = openFixture();
        app().zoomLevel = zoom;
        showPanel();
        app().selectedClipIDs = UuidSet{project.timeline.videoTracks[0].clips[0].id};
        // A clip and a transition are both selected beforehand, so the click has two separate
        // selections to clear.
        app().selectedTransitionClipID = project.timeline.videoTracks[0].clips[1].id;
        press({250, 10});
        // 3.9 px from the press, just under the four that begin a marquee. At y 10 the pointer is
        // above the first row, which starts at 20.
        moveTo({253.9, 10});
        EXPECT_FALSE(engine().isMarqueeActive.get());
        release({253.9, 10});
        EXPECT_TRUE(app().selectedClipIDs->empty());
        EXPECT_FALSE(app().selectedTransitionClipID.get());
        // The tolerance is far smaller than the gap between the release and its frame: at zoom 1
        // the raw 2.539 s would fail against 76 / 30 = 2.5333.
        EXPECT_NEAR(app().currentTime(), expected, 1e-9);
        EXPECT_TRUE(history().undoStack().empty());
    }
}

TEST_F(LaneGestureTest, FourPixelsMakeAMarqueeFromThePressThatSelectsWhatItOverlaps) {
    const Project& project = openFixture();
    showPanel();
    const auto& v1Clips = project.timeline.videoTracks[0].clips;
    press({400, 10});
    // Exactly four pixels are enough. The origin checked below is the press at 400, not the point
    // where the marquee was recognised.
    moveTo({404, 10});
    ASSERT_TRUE(engine().isMarqueeActive.get());
    EXPECT_EQ(engine().marqueeOrigin.get(), QPointF(400, 10));

    moveTo({500, 120}); // edges touching V1's clips at 400 and 500 do not hit them
    EXPECT_TRUE(app().selectedClipIDs->empty());
    moveTo({501, 120});
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{v1Clips[1].id});
    moveTo({300, 60}); // back over the text overlay (1-3 s) only
    EXPECT_TRUE(app().selectedClipIDs->empty());
    EXPECT_EQ(app().selectedTextOverlayIDs.get(), UuidSet{project.timeline.textTracks[0].overlays[0].id});
    // Each move selects afresh, so the clip picked up at 501 px drops out again; the release then
    // leaves the last result in place.
    release({300, 60});
    EXPECT_FALSE(engine().isMarqueeActive.get());
    EXPECT_EQ(app().selectedTextOverlayIDs->size(), 1u);
    EXPECT_TRUE(history().undoStack().empty());
}

TEST_F(LaneGestureTest, CtrlWhenTheMarqueeBeginsKeepsTheSelection) {
    for (const bool ctrl : {false, true}) {
        SCOPED_TRACE(ctrl);
        const Project& project = openFixture();
        showPanel();
        const Uuid a1 = project.timeline.audioTracks[0].clips[0].id;
        const Uuid v1Second = project.timeline.videoTracks[0].clips[1].id;
        // The marquee ends at y 120 and A1 starts at 309, so this clip can stay selected only by
        // being kept, never by being hit.
        app().selectedClipIDs = UuidSet{a1};
        press({400, 10});
        // The press carries no modifier in either run; Ctrl counts on the move that turns the
        // press into a marquee.
        moveTo({404, 10}, ctrl ? Qt::ControlModifier : Qt::NoModifier);
        moveTo({501, 120}); // Ctrl let go: still extending
        release({501, 120});
        const UuidSet expected = ctrl ? UuidSet{a1, v1Second} : UuidSet{v1Second};
        EXPECT_EQ(app().selectedClipIDs.get(), expected);
    }
}

TEST_F(LaneGestureTest, TheMarqueeLeavesLockedAndHiddenItemsSoDeleteCannotReachThem) {
    const Project& project = openFixture();
    const Uuid v1First = project.timeline.videoTracks[0].clips[0].id;
    const Uuid v2Clip = project.timeline.videoTracks[1].clips[0].id;
    // V2 is locked and the text track hidden, though the marquee's rectangle, 150-350 by 10-200
    // px, overlaps items on both. V1's clip is the one left to select.
    engine().toggleTrackLock(project.timeline.videoTracks[1].id);
    engine().toggleTextTrackHidden(current().timeline.textTracks[0].id);
    showPanel();
    press({150, 10});
    moveTo({154, 10});
    moveTo({350, 200}); // over the text overlay, V1's first clip and V2's clip
    release({350, 200});
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{v1First});
    EXPECT_TRUE(app().selectedTextOverlayIDs->empty());

    // The marquee's own result is what gets deleted, so leaving V2's clip out of the selection
    // keeps it out of this request.
    engine().deleteClips(app().selectedClipIDs.get());
    EXPECT_FALSE(timeline().findClip(v1First));
    EXPECT_TRUE(timeline().findClip(v2Clip)) << "the locked track's clip stays";
}

// A stand-in for the editor window's Escape shortcut on the panel's window, counting its runs.
struct WindowEscape {
    explicit WindowEscape(QWidget& window) {
        action.setShortcut(QKeySequence(Qt::Key_Escape));
        action.setShortcutContext(Qt::WindowShortcut);
        // addAction does not pass ownership. The action is a member, and destroying it takes it
        // off the window, so each struct's shortcut lasts as long as the struct.
        window.addAction(&action);
        // The handler holds `this`, so the object must stay where it was built.
        QObject::connect(&action, &QAction::triggered, [this] { ++runs; });
        // A shortcut with window context fires only while its window is active; without the
        // activation the count would stay 0 for the wrong reason.
        QApplication::setActiveWindow(&window);
        window.activateWindow();
    }
    // Escape pressed wherever the keyboard focus is.
    static void press(QWidget& window) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        // QTest's key click passes through Qt's shortcut handling before the widget gets the key,
        // so the action can really compete with the drag for it.
        QTest::keyClick(target, Qt::Key_Escape);
    }
    QAction action;
    int runs = 0;
};

TEST_F(LaneGestureTest, EscapeCancelsADragInProgressBeforeTheWindowTakesTheKey) {
    struct Case {
        const char* name;
        QPointF from, to;
        bool isMarquee;
    };
    const Case cases[] = {
        {"a clip drag onto another lane", {150, kV1}, {320, kV2}, false},
        {"a clip drag along its lane", {150, kV1}, {260, kV1}, false},
        {"a marquee", {700, kV2}, {100, kV1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project before = openFixture();
        app().isSnappingEnabled = false;
        TimelineView& view = showPanel();
        WindowEscape escape(view);
        // Stops the case early if the window never becomes active, since the count of 1 expected
        // at the end depends on it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        // A1's clip is neither dragged nor within the marquee. The marquee case covers 100-700 by
        // 110-194 px and overlaps clips on V1 and V2, so the cancel has to bring this selection
        // back.
        const UuidSet selected{before.timeline.audioTracks[0].clips[0].id};
        app().selectedClipIDs = selected;
        press(c.from);
        moveTo((c.from + c.to) / 2);
        moveTo(c.to);
        ASSERT_TRUE(engine().isDraggingClip.get() || engine().isMarqueeActive.get());
        WindowEscape::press(view);
        EXPECT_EQ(escape.runs, 0) << "the drag takes Escape first";
        expectDragIdle();
        EXPECT_FALSE(engine().isMarqueeActive.get());
        if (c.isMarquee) { EXPECT_EQ(app().selectedClipIDs.get(), selected) << "the selection is what it was"; }
        moveTo(c.to + QPointF(30, 0)); // the button is still held: nothing follows the pointer
        release(c.to + QPointF(30, 0));
        expectDragIdle();
        EXPECT_TRUE(history().undoStack().empty());
        EXPECT_TRUE(current().timeline == before.timeline);
        // With no drag running, Escape is the window's.
        WindowEscape::press(view);
        EXPECT_EQ(escape.runs, 1);
        hidePanel();
    }
}

// --- transition badges

constexpr double kLane = 50;

// These tests use a project with a single lane, and kLane is its vertical centre. A transition is
// stored on the later clip of its cut, so bID_ serves both to read its length and to recognise it
// as selected.
class TransitionHandleTest : public LaneGestureTest {
  protected:
    // V1 (20-80 px, no text track): A 0-4 s (media 0-4 of 100 s), B 4-8 s starting `bHandle` s
    // into its media, with a 1 s cross dissolve: the badge spans 350-450 px, handles at 350-356
    // and 444-450.
    const Project& openTransition(double bHandle = 10) {
        Clip a = clipSpan(0, 4);
        Clip b = clipSpan(4, 8);
        // The media before B's in point limits how long the dissolve can get; the default of 10 s
        // leaves that limit out of play.
        b.mediaStart = bHandle;
        b.inTransition = Transition(TransitionType::crossDissolve, 1.0);
        const Project& opened = open(projectWith({trackOf("V1", TrackType::video, {a, b})}));
        bID_ = opened.timeline.videoTracks[0].clips[1].id;
        showPanel();
        return opened;
    }
    // Reads the stored length on each call. The clip must still have its transition, as the
    // optional is not checked.
    double duration() { return currentClip(bID_).inTransition->duration; }
    Uuid bID_;
};

TEST_F(TransitionHandleTest, AHandleDragChangesTheDurationLiveAsOneStepAndOneRebuild) {
    struct Case {
        const char* name;
        double bHandle;
        double pressX;
        double dx;
        double expected;
    };
    // The badge stays centred on the cut, so moving a handle changes the length by twice the
    // distance. 50 px outward gives 1 + 2 x 0.5 = 2.0 s; 50 px inward gives 0, raised to 0.1; 200
    // px gives 5, capped at 3.0; 100 px gives 3, held to 2 x 0.6 = 1.2 by B's media.
    const Case cases[] = {
        {"right handle 50 px right", 10, 447, 50, 2.0},
        {"left handle 50 px right, floored", 10, 353, 50, 0.1},
        {"past 3 s", 10, 447, 200, 3.0},
        {"past what 0.6 s of media before B's in point allow", 0.6, 447, 100, 1.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Project before = openTransition(c.bHandle);
        // Counted before the press, so a rebuild made by any of the live changes would show up in
        // the total as well.
        const std::size_t buildsBefore = builds();
        press({c.pressX, kLane});
        moveTo({c.pressX + c.dx / 2, kLane});
        moveTo({c.pressX + c.dx, kLane});
        EXPECT_NEAR(duration(), c.expected, 1e-9) << "live while dragging";
        EXPECT_EQ(app().selectedTransitionClipID.get(), bID_);
        release({c.pressX + c.dx, kLane});
        EXPECT_NEAR(duration(), c.expected, 1e-9);
        EXPECT_EQ(builds(), buildsBefore + 1);
        expectUndoRestores(QStringLiteral("Adjust Transition"), before);
    }
}

TEST_F(TransitionHandleTest, ATransitionNeverOutgrowsTheShorterOfItsClips) {
    // Two 0.6 s clips with a 0.2 s dissolve on the cut at 0.6 s (badge 50-70 px, its right
    // handle at 64-70), both with plenty of media around them.
    Clip a = clipSpan(0, 0.6);
    // With 10 s of media before each in point, it is the clips' own length that sets the limit
    // here.
    a.mediaStart = 10;
    Clip b = clipSpan(0.6, 1.2);
    b.mediaStart = 10;
    b.inTransition = Transition(TransitionType::crossDissolve, 0.2);
    const Project before = open(projectWith({trackOf("V1", TrackType::video, {a, b})}));
    bID_ = before.timeline.videoTracks[0].clips[1].id;
    showPanel();
    press({68, kLane});
    moveTo({218, kLane});
    // 300 px from the press would ask for 0.2 + 2 x 3 = 6.2 s. The 0.6 s of the clips holds it,
    // well below the general 3 s cap.
    moveTo({368, kLane});
    EXPECT_NEAR(duration(), 0.6, 1e-9) << "live, clamped";
    release({368, kLane});
    EXPECT_NEAR(duration(), 0.6, 1e-9);
    const auto badges = transitionBadges(timeline().videoTracks[0], 1);
    ASSERT_EQ(badges.size(), 1u);
    EXPECT_NEAR(badges[0].duration, 0.6, 1e-9) << "the badge shows the stored, clamped length";
    expectUndoRestores(QStringLiteral("Adjust Transition"), before);
}

TEST_F(TransitionHandleTest, EscapeDuringAHandleDragPutsTheLengthBackAndRecordsNothing) {
    const Project before = openTransition();
    TimelineView& view = *view_;
    WindowEscape escape(view);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    press({447, kLane});
    moveTo({497, kLane});
    // The length must have changed first, or Escape would have nothing to put back and the checks
    // below would prove nothing.
    ASSERT_NEAR(duration(), 2.0, 1e-9);
    WindowEscape::press(view);
    EXPECT_EQ(escape.runs, 0);
    EXPECT_DOUBLE_EQ(duration(), 1.0);
    // The button comes up after the cancel, at the dragged position; it must not commit the 2 s
    // that were showing.
    release({497, kLane});
    EXPECT_DOUBLE_EQ(duration(), 1.0);
    EXPECT_TRUE(history().undoStack().empty());
    // An empty redo stack too: the cancel is not a recorded step that was then undone.
    EXPECT_TRUE(history().redoStack().empty());
    EXPECT_TRUE(current().timeline == before.timeline);
}

TEST_F(TransitionHandleTest, AShortPressChangesNothingAndAClickSelects) {
    const Project& before = openTransition();
    // A clip is selected first, so that selecting the transition has to clear it.
    app().selectedClipIDs = UuidSet{before.timeline.videoTracks[0].clips[0].id};
    press({447, kLane});
    // 9 px of travel; if it counted as a drag the length would become 1 + 2 x 0.09 = 1.18 s.
    moveTo({456, kLane});
    release({456, kLane});
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_DOUBLE_EQ(duration(), 1.0);
    EXPECT_EQ(app().selectedTransitionClipID.get(), bID_);
    EXPECT_TRUE(app().selectedClipIDs->empty());

    // Cleared so that the click has to select the transition by itself. It lands at 400 px, on the
    // cut and away from the handles at 350-356 and 444-450.
    app().selectedTransitionClipID = std::nullopt;
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(400, int(kLane)));
    EXPECT_EQ(app().selectedTransitionClipID.get(), bID_);
}

} // namespace
} // namespace cutova::testing
