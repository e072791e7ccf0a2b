// The timeline panel as a widget, driven with real events: its geometry reported to the engine,
// pinch and Ctrl + wheel zoom through one path, the ruler scrub with its throttle and its final
// position, the tool cursor, clip selection, the toolbar's controls, and repaint scoping.
#include "TimelineViewTestSupport.h"

#include "design/PlainButton.h"
#include "preview/RazorCursor.h"
#include "timeline/frame/MarkersOverlay.h"
#include "timeline/frame/TimeRulerView.h"
#include "timeline/frame/TimelineToolbarView.h"
#include "timeline/frame/TrackHeaderColumn.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>

#include <map>

namespace cutova::testing {
namespace {

// Sends zoom gestures to the lanes' viewport with sendEvent, which returns only after the widget
// has handled the event. A test can therefore check zoom and gesture state on the next line
// without spinning the event loop.
class TimelinePanelTest : public TimelineViewTest {
  protected:
    // Qt reports a zoom gesture as an increment, not a factor, so a magnification of 3 is sent as
    // the value 2. With `end` false the gesture stays open: the caller can inspect the live zoom
    // and has to send EndNativeGesture itself.
    void pinch(TimelineView& view, double magnification, bool end = true) {
        QWidget* target = view.lanes()->viewport();
        const QPointF at(10, 10);
        auto send = [&](Qt::NativeGestureType type, double value) {
            QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                      target->mapToGlobal(at), value, QPointF());
            QApplication::sendEvent(target, &event);
        };
        send(Qt::BeginNativeGesture, 0);
        send(Qt::ZoomNativeGesture, magnification - 1);
        if (end) send(Qt::EndNativeGesture, 0);
    }
    // The angle is in Qt's eighths of a degree, 120 to a usual wheel notch. The event has no
    // scroll phase, so nothing in it marks the end of the zoom; that has to come from the Ctrl
    // release or from the idle limit.
    void ctrlWheel(TimelineView& view, int angle) {
        QWidget* target = view.lanes()->viewport();
        const QPointF at(10, 10);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }
};

TEST_F(TimelinePanelTest, WithoutAProjectItStillLaysOut) {
    TimelineView& view = showPanel(900, 400);
    EXPECT_DOUBLE_EQ(view.laneLayout().totalTracksHeight, 0);
    EXPECT_FALSE(view.canSplit());
    EXPECT_FALSE(view.toolbar()->splitButton()->isEnabled());
    // With no clips the content still spans 10 s of room at 100 px per second, which makes 1,000
    // px. The viewport's width counts only when it is larger than that.
    EXPECT_DOUBLE_EQ(view.lanes()->contentWidth(), std::max(1000, view.lanes()->viewport()->width())); // 10 s
    EXPECT_DOUBLE_EQ(engine().timelineAvailableWidth.get(), 900 - 120);
}

TEST_F(TimelinePanelTest, ContentWidthFollowsTheTimelineAndAPanelNarrowerThanTheHeaders) {
    openFixture(); // 9 s long: (9 + 10) x 100 px at zoom 1
    TimelineView& view = showPanel(100, 400);
    EXPECT_DOUBLE_EQ(view.lanes()->contentWidth(), 1900);
    EXPECT_DOUBLE_EQ(engine().timelineAvailableWidth.get(), view.width() - 120); // the narrowest the panel goes
    // At 3,000 px the viewport is wider than the 1,900 px the timeline asks for, so the content
    // stretches to fill it. The width reported to the engine is still the panel's less the 120 px
    // of headers.
    view.resize(3000, 400);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(view.lanes()->contentWidth(), view.lanes()->viewport()->width());
    EXPECT_DOUBLE_EQ(engine().timelineAvailableWidth.get(), 3000 - 120);
}

TEST_F(TimelinePanelTest, VisibleWidthIsTheViewportsSoCullingRemovesClipsToTheRight) {
    openFixture();
    app().zoomLevel = 4; // 19 s x 400 px = 7,600 px of content
    TimelineView& view = showPanel(900, 400);
    view.lanes()->scrollToX(300);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(engine().visibleScrollOffset, 300);
    EXPECT_DOUBLE_EQ(engine().visibleWidth, view.lanes()->viewport()->width());
    EXPECT_LT(engine().visibleWidth, view.lanes()->contentWidth());
    // V1's second clip (5 ... 9 s: x 2,000 ... 3,600) lies past the window's right margin.
    const Track& v1 = current().timeline.videoTracks[0];
    // The panel leaves at most 900 - 120 = 780 px for the lanes. From offset 300 the window ends
    // at 1,080, or 1,280 with the 200 px margin, well short of the second clip's start at 2,000.
    // The first clip covers 0 to 1,600 px and stays.
    const auto drawn = view.lanes()->clipIndex().visibleClips(v1, 4, engine().visibleScrollOffset,
                                                              engine().visibleWidth, {}, std::nullopt);
    EXPECT_EQ(drawn, std::vector<int>{0});
}

TEST_F(TimelinePanelTest, LaneCullingAtOnePixelFromTheMargins) {
    // Offset 1,000, width 800 at zoom 1: the window with its margins is 800 ... 2,000 px.
    Track track = trackOf("V", TrackType::video, clipsAt({{5, 7.99}, {5, 8}, {20, 21}, {20.01, 21}, {30, 31}}));
    Project project = projectWith({track});
    open(project);
    const Track& t = current().timeline.videoTracks[0];
    LaneClipIndex index;
    index.rebuild(&current().timeline);
    // Both edges of the window are inclusive. The clips ending at 799 px and starting at 2,001 px
    // drop out, while those ending at exactly 800 and starting at exactly 2,000 stay.
    EXPECT_EQ(index.visibleClips(t, 1, 1000, 800, {}, std::nullopt), (std::vector<int>{1, 2}));
    // A selected clip far away is kept, after the unselected ones; so is the dragged clip.
    EXPECT_EQ(index.visibleClips(t, 1, 1000, 800, {t.clips[4].id}, std::nullopt), (std::vector<int>{1, 2, 4}));
    // Clip 0 ends one pixel outside the window and is kept because it is dragged, in its normal
    // place among the unselected clips. Clip 1 is inside the window but selected, so it moves to
    // the end of the list.
    EXPECT_EQ(index.visibleClips(t, 1, 1000, 800, {t.clips[1].id}, t.clips[0].id), (std::vector<int>{0, 2, 1}));
}

TEST_F(TimelinePanelTest, PinchDrawsLiveAndCommitsAtItsEnd) {
    openFixture();
    TimelineView& view = showPanel();
    struct Case {
        double committed, magnification, live, result;
    };
    // The live zoom is the committed zoom times the magnification, held between 0.1 and 10. So 2 x
    // 3 gives 6, 8 x 2 = 16 is cut to 10, and 1 x 0.01 is raised to 0.1. The limits already apply
    // while the pinch runs, not just at the commit.
    for (const Case& c : std::vector<Case>{{2, 3, 6, 6}, {8, 2, 10, 10}, {1, 0.01, 0.1, 0.1}}) {
        SCOPED_TRACE(c.committed);
        app().zoomLevel = c.committed;
        pinch(view, c.magnification, false);
        EXPECT_TRUE(view.isMagnifying());
        EXPECT_NEAR(view.effectiveZoom(), c.live, 1e-9);
        EXPECT_DOUBLE_EQ(app().zoomLevel.get(), c.committed); // untouched while the pinch runs
        // The end event carries the value 0, so what gets committed comes from the scale gathered
        // during the gesture.
        QNativeGestureEvent end(Qt::EndNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10),
                                QPointF(10, 10), QPointF(10, 10), 0, QPointF());
        QApplication::sendEvent(view.lanes()->viewport(), &end);
        EXPECT_FALSE(view.isMagnifying());
        EXPECT_NEAR(app().zoomLevel.get(), c.result, 1e-9);
        EXPECT_NEAR(view.baseZoom(), c.result, 1e-9);
        EXPECT_NEAR(view.effectiveZoom(), c.result, 1e-9);
        // Once the result is the new base, the scale has to return to 1. Otherwise the effective
        // zoom would apply the same pinch a second time.
        EXPECT_DOUBLE_EQ(view.zoomGestureScale(), 1.0);
    }
}

TEST_F(TimelinePanelTest, CtrlWheelTakesThePinchPath) {
    openFixture();
    TimelineView& view = showPanel();
    // The idle limit is set far beyond the length of the test, so that a slow run cannot commit
    // the zoom before the checks on the uncommitted state.
    view.lanes()->setWheelZoomIdle(60'000); // only the Ctrl release ends it here
    struct Case {
        double committed;
        int angle; // four notches (480) double the zoom
        double result;
    };
    // The factor is 2 to the power angle / 480. For 761 that is about 3.0009, so 2 becomes 6.0019.
    // For 480 it is 2, and 16 is cut to 10. For -3190 it is about 0.01, and the result is raised
    // to 0.1.
    for (const Case& c : std::vector<Case>{{2, 761, 6.0019}, {8, 480, 10}, {1, -3190, 0.1}}) {
        SCOPED_TRACE(c.committed);
        app().zoomLevel = c.committed;
        ctrlWheel(view, c.angle / 2);
        // The second event takes the remainder rather than another half, so an odd angle still
        // adds up: 761 is sent as 380 and 381. Both events have to gather into one gesture, as
        // nothing is committed between them.
        ctrlWheel(view, c.angle - c.angle / 2);
        EXPECT_TRUE(view.isMagnifying());
        EXPECT_DOUBLE_EQ(app().zoomLevel.get(), c.committed);
        QTest::keyRelease(view.lanes(), Qt::Key_Control);
        EXPECT_FALSE(view.isMagnifying());
        EXPECT_NEAR(app().zoomLevel.get(), c.result, 0.001);
    }
    // Plain wheel scrolls down, Shift + wheel sideways.
    app().zoomLevel = 4;
    QWidget* target = view.lanes()->viewport();
    QWheelEvent down(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &down);
    QWheelEvent sideways(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                         Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &sideways);
    // Neither of the two wheel events holds Ctrl, so the zoom set just above must be untouched. At
    // zoom 4 the content is 7,600 px wide, which leaves room for the sideways scroll checked next.
    EXPECT_DOUBLE_EQ(app().zoomLevel.get(), 4);
    EXPECT_GT(view.lanes()->horizontalScrollBar()->value(), 0);
}

TEST_F(TimelinePanelTest, AToolbarZoomDuringAPinchLeavesItsBase) {
    openFixture();
    TimelineView& view = showPanel();
    app().zoomLevel = 2;
    pinch(view, 1.5, false);
    app().zoomLevel = 3; // from the toolbar's zoom controls, say
    // The base is fixed when the pinch begins. If it followed the zoom set meanwhile, the end of
    // the gesture would commit 3 x 1.5 = 4.5 instead of 3.
    EXPECT_DOUBLE_EQ(view.baseZoom(), 2);
    QNativeGestureEvent end(Qt::EndNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10),
                            QPointF(10, 10), QPointF(10, 10), 0, QPointF());
    QApplication::sendEvent(view.lanes()->viewport(), &end);
    EXPECT_DOUBLE_EQ(app().zoomLevel.get(), 3); // 2 x 1.5
}

TEST_F(TimelinePanelTest, ScrubIsThrottledAndItsReleaseLandsOnThePointer) {
    openFixture();
    app().isSnappingEnabled = false;
    TimelineView& view = showPanel();
    double now = 50;
    // The throttle reads this clock, in seconds, instead of real time. The test can then step by
    // exact milliseconds, and its result does not depend on how fast it runs.
    view.setScrubClock([&] { return now; });
    // Text editing is switched on here so that the press below has something to end.
    app().isEditingTextOverlay = true;
    QWidget* ruler = view.ruler();
    QTest::mousePress(ruler, Qt::LeftButton, {}, QPoint(250, 14));
    EXPECT_DOUBLE_EQ(app().currentTime(), 2.5);
    EXPECT_TRUE(engine().isAudioScrubbing);
    EXPECT_FALSE(app().isEditingTextOverlay.get());
    now += 0.010;
    QTest::mouseMove(ruler, QPoint(300, 14));
    EXPECT_DOUBLE_EQ(app().currentTime(), 2.5); // dropped: 10 ms after the last step
    now += 0.010;
    QTest::mouseMove(ruler, QPoint(320, 14));
    // 20 ms after the last applied step the move goes through. Together with the dropped move at
    // 10 ms this places the throttle's interval above 10 ms and at no more than 20 ms.
    EXPECT_DOUBLE_EQ(app().currentTime(), 3.2);
    now += 0.005;
    QTest::mouseMove(ruler, QPoint(410, 14));
    EXPECT_DOUBLE_EQ(app().currentTime(), 3.2);
    QTest::mouseRelease(ruler, Qt::LeftButton, {}, QPoint(410, 14));
    EXPECT_DOUBLE_EQ(app().currentTime(), 4.1); // the release applies the pointer's last position
    EXPECT_FALSE(engine().isAudioScrubbing);
    // Between frames the playhead lands on the nearest frame at the project's 30 fps: 2.06 s is
    // frame 61.8, so 62; a split there cuts on that frame.
    QTest::mousePress(ruler, Qt::LeftButton, {}, QPoint(206, 14));
    QTest::mouseRelease(ruler, Qt::LeftButton, {}, QPoint(206, 14));
    EXPECT_NEAR(app().currentTime(), 62 / 30.0, 1e-12);
    // Left of the start the seek clamps to 0.
    now += 1;
    view.scrubTo(-50);
    EXPECT_DOUBLE_EQ(app().currentTime(), 0);
    view.endScrub(-50);
}

TEST_F(TimelinePanelTest, SplitAtAPausedPlayheadCutsOnTheFrameTheTimecodeShows) {
    const Project& project = openFixture();
    const Uuid clip = project.timeline.videoTracks[0].clips[0].id; // 0 ... 4 s
    app().selectedClipIDs = UuidSet{clip};
    // The clock is written directly to leave the playhead between two frames. A scrub to the same
    // time would round 61.74 up to frame 62, whereas the split has to round down to the frame on
    // display.
    app().playheadClock.time = 2.058; // where playback stopped: frame 61.74, shown as 61
    engine().splitSelectionAtPlayhead();
    ASSERT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Split Clip")});
    // The piece left of the cut keeps the original clip's id, so looking that id up gives the clip
    // that now ends at the cut.
    EXPECT_NEAR(currentClip(clip).timelineEnd(), 61 / 30.0, 1e-12);
}

TEST_F(TimelinePanelTest, RazorCursorOverTheLanesOnly) {
    openFixture();
    TimelineView& view = showPanel();
    QWidget* lanes = view.lanes()->viewport();
    app().currentTool = TimelineTool::razor;
    // Enter and Leave are sent by hand, so the cursor does not depend on where the real pointer
    // happens to be.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(lanes, &enter);
    EXPECT_EQ(lanes->cursor().shape(), Qt::BitmapCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(lanes, &leave);
    EXPECT_EQ(lanes->cursor().shape(), Qt::ArrowCursor);
    pinch(view, 1.2, false); // during a pinch the razor shows even outside
    EXPECT_EQ(lanes->cursor().shape(), Qt::BitmapCursor);
    QNativeGestureEvent end(Qt::EndNativeGesture, QPointingDevice::primaryPointingDevice(), 2, QPointF(10, 10),
                            QPointF(10, 10), QPointF(10, 10), 0, QPointF());
    QApplication::sendEvent(lanes, &end);
    EXPECT_EQ(lanes->cursor().shape(), Qt::ArrowCursor);
    app().currentTool = TimelineTool::select;
    QApplication::sendEvent(lanes, &enter);
    EXPECT_EQ(lanes->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(TimelinePanelTest, ClickingAClipSelectsItCtrlClickAddsTheNext) {
    const Project& project = openFixture();
    TimelineView& view = showPanel();
    const LaneRow* v1 = view.laneLayout().laneOf(project.timeline.videoTracks[0].id);
    ASSERT_NE(v1, nullptr);
    QWidget* lanes = view.lanes()->viewport();
    // The height is taken at the middle of the lane, clear of its edges. At 100 px per second, x
    // 150 is 1.5 s, inside the first clip, and x 650 is 6.5 s, inside the second.
    const int y = int(v1->y + v1->height / 2);
    QTest::mouseClick(lanes, Qt::LeftButton, {}, QPoint(150, y));
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{project.timeline.videoTracks[0].clips[0].id});
    QTest::mouseClick(lanes, Qt::LeftButton, Qt::ControlModifier, QPoint(650, y));
    EXPECT_EQ(app().selectedClipIDs->size(), 2u);
    // The header of the same track stands at the same height.
    EXPECT_DOUBLE_EQ(view.headerColumn()->verticalOffset(), view.lanes()->verticalOffset());
}

TEST_F(TimelinePanelTest, ToolbarControlsReachTheAppState) {
    openFixture();
    TimelineView& view = showPanel();
    TimelineToolbarView* bar = view.toolbar();
    // Zoom above the slider's range pegs it; the middle of its track is 2.55 for zoom and base.
    app().zoomLevel = 8;
    EXPECT_EQ(bar->zoomSlider()->value(), bar->zoomSlider()->maximum());
    // The slider stands at its maximum here, so this is a real change of value and is passed on to
    // the app state.
    bar->zoomSlider()->setValue(TimelineToolbarView::sliderSteps / 2);
    EXPECT_NEAR(app().zoomLevel.get(), 2.55, 1e-9);
    EXPECT_NEAR(view.baseZoom(), 2.55, 1e-9);

    QTest::mouseClick(bar->razorToolButton(), Qt::LeftButton);
    EXPECT_EQ(app().currentTool.get(), TimelineTool::razor);
    // A second click on the active tool keeps it. The buttons choose a tool, they do not toggle
    // it.
    QTest::mouseClick(bar->razorToolButton(), Qt::LeftButton);
    EXPECT_EQ(app().currentTool.get(), TimelineTool::razor);
    QTest::mouseClick(bar->selectToolButton(), Qt::LeftButton);
    EXPECT_EQ(app().currentTool.get(), TimelineTool::select);

    app().isMagnetEnabled = false;
    EXPECT_EQ(bar->magnetButton()->toolTip(), QStringLiteral("Turn on main track magnet (P)"));
    QTest::mouseClick(bar->magnetButton(), Qt::LeftButton);
    EXPECT_TRUE(app().isMagnetEnabled.get());
    EXPECT_EQ(bar->magnetButton()->toolTip(), QStringLiteral("Turn off main track magnet (P)"));

    EXPECT_TRUE(bar->snapModeMenu()->isVisible());
    // Both positions are noted while the snap menu is still visible, since hiding it is what could
    // shift the layout. The razor button's position is mapped to the bar so that it is measured in
    // the bar's own coordinates.
    const QPoint splitAt = bar->splitButton()->pos();
    const QPoint razorAt = bar->razorToolButton()->mapTo(bar, QPoint());
    QTest::mouseClick(bar->snappingButton(), Qt::LeftButton);
    EXPECT_FALSE(app().isSnappingEnabled.get());
    EXPECT_FALSE(bar->snapModeMenu()->isVisible());
    QApplication::processEvents(); // the layout settles
    EXPECT_EQ(bar->splitButton()->pos(), splitAt) << "the centre group stays put";
    EXPECT_EQ(bar->razorToolButton()->mapTo(bar, QPoint()), razorAt);
    EXPECT_EQ(bar->snappingButton()->toolTip(), QStringLiteral("Turn on auto snapping (N)"));

    bar->highPerformanceTrimSwitch()->click();
    EXPECT_TRUE(app().isHighPerformanceTrimEnabled.get());
    EXPECT_EQ(bar->durationLabel()->text(), QStringLiteral("0:09"));

    // Split follows the playhead: inside a clip it splits, at the end of the last clip it is off.
    app().setCurrentTime(9.0);
    // The selection is emptied so that the button's state depends on the playhead alone. A clip's
    // end does not count as inside it, so at 9.0 s there is nothing to cut.
    app().selectedClipIDs = UuidSet{};
    EXPECT_FALSE(bar->splitButton()->isEnabled());
    app().setCurrentTime(1.0);
    EXPECT_TRUE(bar->splitButton()->isEnabled());
    const std::size_t clipsBefore = current().timeline.videoTracks[0].clips.size();
    QTest::mouseClick(bar->splitButton(), Qt::LeftButton);
    EXPECT_EQ(current().timeline.videoTracks[0].clips.size(), clipsBefore + 1);

    engine().timelineAvailableWidth = 900;
    QTest::mouseClick(bar->fitButton(), Qt::LeftButton);
    // The zoom was last set to 2.55 by the slider, so any other value shows that the fit took
    // effect. No exact result is demanded.
    EXPECT_NE(app().zoomLevel.get(), 2.55);
}

// Records the paint events of every widget of the panel.
class PaintRecorder : public QObject {
  public:
    // Watches the root and the descendants it has at this moment. Widgets created later are not
    // recorded, so the panel must be complete before the recorder is built.
    explicit PaintRecorder(QWidget* root) {
        watch(root);
        for (QWidget* child : root->findChildren<QWidget*>())
            watch(child);
    }
    std::map<QObject*, QRegion> painted;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Several paints of one widget are united. The exact region is taken rather than its
        // bounding rectangle, which would also cover the gap between two separate areas.
        if (event->type() == QEvent::Paint) painted[watched] += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets the paint event go on to its widget, so recording does not change
        // what is drawn.
        return false;
    }

  private:
    void watch(QWidget* w) { w->installEventFilter(this); }
};

TEST_F(TimelinePanelTest, APlayheadTickRepaintsThePlayheadAndNothingElse) {
    openFixture();
    app().zoomLevel = 1;
    TimelineView& view = showPanel();
    app().isPlaying = true;
    app().setCurrentTime(1.0);
    // Paints still pending from showing the panel and from the first seek are worked off before
    // the recorder exists; otherwise they would be counted as part of the tick.
    QApplication::processEvents();
    PaintRecorder recorder(&view);
    app().setCurrentTime(1.0 + 1.0 / 30); // one frame later: 3.3 px to the right
    QApplication::processEvents();
    const QRect laneOld = view.lanes()->playheadRect(1.0);
    const QRect laneNew = view.lanes()->playheadRect(1.0 + 1.0 / 30);
    const QRect rulerOld = view.ruler()->playheadRect(1.0);
    const QRect rulerNew = view.ruler()->playheadRect(1.0 + 1.0 / 30);
    // The layer of marker lines lies over the lanes: it repaints the same two rectangles with them.
    QWidget* markerLines = view.markers()->linesLayer();
    if (recorder.painted.count(markerLines)) {
        EXPECT_EQ(recorder.painted[markerLines], QRegion(laneOld) + QRegion(laneNew));
        recorder.painted.erase(markerLines);
    }
    // With the marker layer taken out, exactly two entries may remain, the lanes' viewport and the
    // ruler. A repaint of the toolbar, a header or any other watched widget raises the count.
    ASSERT_EQ(recorder.painted.size(), 2u);
    EXPECT_EQ(recorder.painted[view.lanes()->viewport()], QRegion(laneOld) + QRegion(laneNew));
    EXPECT_EQ(recorder.painted[view.ruler()], QRegion(rulerOld) + QRegion(rulerNew));
    // The regions above are compared with what playheadRect itself returns, so an overly wide
    // rectangle would match them too. These limits keep the rectangles narrow.
    EXPECT_LE(laneNew.width(), 6);
    EXPECT_LE(rulerNew.width(), 14);
}

} // namespace
} // namespace cutova::testing
