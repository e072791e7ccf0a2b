// The markers over the timeline on the real panel: flags in the ruler and lines over the lanes,
// their geometry and looks (probed in grabbed pictures), a click on a flag jumping to the marker
// instead of scrubbing, hover and tooltip, and the flag's menu deleting the marker as one step.
#include "MenuTestSupport.h"
#include "TimelineViewTestSupport.h"

#include "design/DesignSystem.h"
#include "timeline/frame/MarkersOverlay.h"
#include "timeline/frame/TimeRulerView.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QHelpEvent>
#include <QToolTip>

namespace cutova::testing {
namespace {

class MarkersTest : public TimelineViewTest {
  protected:
    // V1 with a clip 0-9; markers "Intro" at 0 (red), "Drop" at 2.5 s (yellow), "Cut" at 6 s and
    // "Cut again" at 6 s (blue, drawn over the first).
    void openWithMarkers() {
        Project project = projectWith({trackOf("V1", TrackType::video, clipsAt({{0, 9}}))});
        project.timeline.markers = {Marker(QStringLiteral("Intro"), 0, MarkerColor::red),
                                    Marker(QStringLiteral("Drop"), 2.5, MarkerColor::yellow),
                                    Marker(QStringLiteral("Cut"), 6, MarkerColor::green),
                                    Marker(QStringLiteral("Cut again"), 6, MarkerColor::blue)};
        open(std::move(project));
    }
    MarkersOverlay& markers() { return *view_->markers(); }
    const Marker& marker(int i) { return timeline().markers[std::size_t(i)]; }
    QPoint flagCentre(double time) { return QPoint(int(view_->scale().viewX(time)), 12); }
};

TEST_F(MarkersTest, FlagsStandCentredOnTheirTimesInTheRulerBand) {
    openWithMarkers();
    showPanel();
    const auto flags = markers().flags();
    ASSERT_EQ(flags.size(), 4u);
    // At time 0 half the flag lies left of the lane origin.
    EXPECT_EQ(flags[0].box, QRectF(-10, 0, 20, 24));
    EXPECT_EQ(flags[1].box, QRectF(250 - 10, 0, 20, 24));
    EXPECT_EQ(flags[1].color, designColor("EAB308"));
    // Two markers at one time: the later one lies on top and takes the pointer.
    EXPECT_EQ(markers().flagAt(QPointF(600, 10)), marker(3).id);
    EXPECT_EQ(markers().flagAt(QPointF(600, 26)), std::nullopt); // below the flag: the ruler's
    EXPECT_EQ(markers().flagAt(QPointF(400, 10)), std::nullopt);
    // Following the zoom and the scroll.
    app().zoomLevel = 2;
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(markers().flags()[1].x, view_->scale().viewX(2.5));
    EXPECT_DOUBLE_EQ(markers().flags()[1].x, 500 - view_->scale().scrollX());
}

TEST_F(MarkersTest, NoProjectOrNoMarkersDrawsNothingAndTheRulerStillScrubs) {
    TimelineView& view = showPanel();
    EXPECT_TRUE(markers().flags().empty());
    open(projectWith({trackOf("V1", TrackType::video, clipsAt({{0, 9}}))}));
    QApplication::processEvents();
    EXPECT_TRUE(markers().flags().empty());
    QTest::mouseClick(view.ruler(), Qt::LeftButton, {}, QPoint(300, 12));
    EXPECT_NEAR(app().currentTime(), 3, 0.05);
}

TEST_F(MarkersTest, ClickingAFlagJumpsToTheMarkerAndSelectsIt) {
    openWithMarkers();
    TimelineView& view = showPanel();
    app().selectedClipIDs = UuidSet{timeline().videoTracks[0].clips[0].id};
    const QPoint at = flagCentre(2.5);
    const QColor bandBefore = view.ruler()->grab().toImage().pixelColor(at.x() - 8, 2);
    const QColor lineBefore = view.lanes()->viewport()->grab().toImage().pixelColor(at.x(), 10);

    QTest::mouseClick(view.ruler(), Qt::LeftButton, {}, at);
    EXPECT_DOUBLE_EQ(app().currentTime(), 2.5);
    EXPECT_EQ(app().selectedMarkerID.get(), marker(1).id);
    EXPECT_TRUE(app().selectedClipIDs->empty());
    EXPECT_TRUE(history().undoStack().empty());
    const auto flags = markers().flags();
    EXPECT_TRUE(flags[1].isSelected);
    EXPECT_EQ(std::count_if(flags.begin(), flags.end(), [](const MarkerFlag& f) { return f.isSelected; }), 1);

    // The selected look: the accent behind the flag, and an opaque line.
    QApplication::processEvents();
    const QColor bandAfter = view.ruler()->grab().toImage().pixelColor(at.x() - 8, 2);
    EXPECT_GT(bandAfter.blue(), bandBefore.blue() + 20);
    const QColor lineAfter = view.lanes()->viewport()->grab().toImage().pixelColor(at.x(), 10);
    const QColor yellow = designColor("EAB308");
    EXPECT_LT(std::abs(lineAfter.red() - yellow.red()) + std::abs(lineAfter.green() - yellow.green()),
              std::abs(lineBefore.red() - yellow.red()) + std::abs(lineBefore.green() - yellow.green()));
    EXPECT_LE(std::abs(lineAfter.green() - yellow.green()), 12);

    // Clicking the other flag moves the selection there.
    QTest::mouseClick(view.ruler(), Qt::LeftButton, {}, flagCentre(6));
    EXPECT_EQ(app().selectedMarkerID.get(), marker(3).id);
    EXPECT_DOUBLE_EQ(app().currentTime(), 6);
}

TEST_F(MarkersTest, HoverTintsAndTheTooltipIsTheName) {
    openWithMarkers();
    TimelineView& view = showPanel();
    QTest::mouseMove(view.ruler(), flagCentre(2.5));
    EXPECT_EQ(markers().hoveredMarker(), marker(1).id);
    EXPECT_TRUE(markers().flags()[1].isHovered);
    QHelpEvent help(QEvent::ToolTip, flagCentre(2.5), view.ruler()->mapToGlobal(flagCentre(2.5)));
    QApplication::sendEvent(view.ruler(), &help);
    EXPECT_EQ(QToolTip::text(), "Drop");
    QTest::mouseMove(view.ruler(), QPoint(400, 12));
    EXPECT_EQ(markers().hoveredMarker(), std::nullopt);
    QToolTip::hideText();
}

TEST_F(MarkersTest, TheFlagMenuJumpsAndDeletesAsOneStep) {
    openWithMarkers();
    TimelineView& view = showPanel();
    const Uuid drop = marker(1).id;
    std::unique_ptr<QMenu> menu(markers().buildMenu(drop));
    EXPECT_EQ(menuEntries(*menu), (std::vector<QString>{"Jump to Marker", "-", "Delete Marker"}));
    menuEntry(*menu, "Jump to Marker")->trigger();
    EXPECT_EQ(app().selectedMarkerID.get(), drop);
    EXPECT_DOUBLE_EQ(app().currentTime(), 2.5);

    menuEntry(*menu, "Delete Marker")->trigger();
    EXPECT_EQ(timeline().markers.size(), 3u);
    EXPECT_EQ(app().selectedMarkerID.get(), std::nullopt);
    ASSERT_EQ(history().undoStack().size(), 1u);
    EXPECT_EQ(history().undoStack().back().actionName, "Delete Marker");
    EXPECT_EQ(markers().flagAt(QPointF(flagCentre(2.5))), std::nullopt);
    app().undoLastEdit();
    EXPECT_EQ(timeline().markers.size(), 4u);

    // A secondary click on a flag opens the menu; elsewhere on the ruler it does not.
    QContextMenuEvent request(QContextMenuEvent::Mouse, flagCentre(0) + QPoint(4, 0),
                              view.ruler()->mapToGlobal(flagCentre(0) + QPoint(4, 0)));
    QApplication::sendEvent(view.ruler(), &request);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->objectName(), "markerMenu");
    popup->close();
    QApplication::processEvents();
}

} // namespace
} // namespace cutova::testing
