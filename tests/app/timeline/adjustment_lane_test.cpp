// Adjustment layers on their lane, driven with real mouse events: a click selects the layer and
// clears the clip and text selections, a move of 100 px at zoom 1 is 1 s and one undo step with
// one rebuild, trims keep 0.1 s and carry a leading edge dragged past the end, a locked track's
// layers do not move, Escape puts a dragged layer back, and the block's menu (Enabled one step).
#include "TimelineViewTestSupport.h"

#include "timeline/lanes/AdjustmentLayerBlocks.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QMenu>
#include <QMouseEvent>

namespace cutova::testing {
namespace {

class AdjustmentLaneTest : public TimelineViewTest {
  protected:
    // A project with one video clip and one adjustment track holding a 2 ... 7 s layer.
    const AdjustmentLayer& openLayer(bool locked = false) {
        Project project = projectWith({trackOf("V1", TrackType::video, clipsAt({{0, 4}}))});
        AdjustmentTrack track(QStringLiteral("Grade"));
        track.layers.push_back(AdjustmentLayer(2, 5, {}, QStringLiteral("Warm")));
        track.isLocked = locked;
        project.timeline.adjustmentTracks.push_back(track);
        open(std::move(project));
        showPanel(1100, 500);
        builds();
        return layer();
    }
    const AdjustmentLayer& layer() { return current().timeline.adjustmentTracks[0].layers[0]; }
    QWidget* lanes() { return view_->lanes()->viewport(); }
    int laneY() {
        const LaneRow* row = view_->laneLayout().laneOf(current().timeline.adjustmentTracks[0].id);
        return int(row->y + row->height / 2 - view_->lanes()->verticalOffset());
    }
    void drag(QPoint from, const std::vector<QPoint>& steps) {
        QTest::mousePress(lanes(), Qt::LeftButton, {}, from);
        for (QPoint p : steps) {
            QMouseEvent move(QEvent::MouseMove, p, lanes()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(lanes(), &move);
        }
        QTest::mouseRelease(lanes(), Qt::LeftButton, {}, steps.back());
    }
};

TEST_F(AdjustmentLaneTest, AClickSelectsTheLayerAndClearsClipAndTextSelections) {
    openLayer();
    app().selectedClipIDs = UuidSet{current().timeline.videoTracks[0].clips[0].id};
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(400, laneY()));
    EXPECT_EQ(app().selectedAdjustmentLayerID.get(), layer().id);
    EXPECT_TRUE(app().selectedClipIDs->empty());
    EXPECT_TRUE(history().undoStack().empty());
}

TEST_F(AdjustmentLaneTest, AMoveOf100PixelsIsOneSecondAndOneStep) {
    openLayer();
    const int y = laneY();
    drag(QPoint(400, y), {QPoint(410, y), QPoint(450, y), QPoint(480, y), QPoint(500, y)});
    EXPECT_TRUE(app().hasUnsavedChanges.get()); // the save will carry it
    EXPECT_NEAR(layer().timelineStart, 3, 1e-9);
    EXPECT_NEAR(layer().duration, 5, 1e-9);
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Move Adjustment Layer")});
    EXPECT_EQ(builds(), 1u);
    // Left past 0 the start stops at 0.
    drag(QPoint(400, y), {QPoint(0, y), QPoint(-200, y)});
    EXPECT_DOUBLE_EQ(layer().timelineStart, 0);
    app().undoLastEdit();
    EXPECT_NEAR(layer().timelineStart, 3, 1e-9);
}

TEST_F(AdjustmentLaneTest, TrimsKeepATenthOfASecond) {
    struct Case {
        int from, to; // x of the press and of the release (the layer spans x 200 ... 700)
        double start, duration;
    };
    for (const Case& c : {Case{698, 748, 2, 5.5}, Case{698, 100, 2, 0.1}, Case{202, 302, 3, 4},
                          Case{202, 902, 9, 0.1}, Case{202, -50, 0, 7}}) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        hidePanel();
        openLayer();
        const int y = laneY();
        drag(QPoint(c.from, y), {QPoint((c.from + c.to) / 2, y), QPoint(c.to, y)});
        EXPECT_NEAR(layer().timelineStart, c.start, 1e-9);
        EXPECT_NEAR(layer().duration, c.duration, 1e-9);
        EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Resize Adjustment Layer")});
    }
}

TEST_F(AdjustmentLaneTest, ALockedTracksLayerSelectsButDoesNotMove) {
    openLayer(true);
    const int y = laneY();
    drag(QPoint(400, y), {QPoint(450, y), QPoint(500, y)});
    EXPECT_DOUBLE_EQ(layer().timelineStart, 2);
    EXPECT_TRUE(history().undoStack().empty());
    QTest::mouseMove(lanes(), QPoint(698, y));
    EXPECT_EQ(lanes()->cursor().shape(), Qt::ArrowCursor); // no trim cursor on a locked layer
}

TEST_F(AdjustmentLaneTest, TheBlockMenu) {
    openLayer();
    const AdjustmentLayer copy = layer();
    const Uuid trackID = current().timeline.adjustmentTracks[0].id;
    std::unique_ptr<QMenu> menu(adjustmentLayerMenu(copy, trackID, app(), engine(), nullptr));
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Select"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Enabled"));
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Delete"));
    app().selectedClipIDs = UuidSet{current().timeline.videoTracks[0].clips[0].id};
    actions[0]->trigger();
    EXPECT_EQ(app().selectedAdjustmentLayerID.get(), copy.id);
    EXPECT_EQ(app().selectedClipIDs->size(), 1u); // the menu's Select leaves the clip selection
    actions[1]->trigger();
    EXPECT_FALSE(layer().isEnabled);
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Disable Adjustment Layer")});
    actions[3]->trigger();
    EXPECT_TRUE(current().timeline.adjustmentTracks[0].layers.empty());
    EXPECT_FALSE(app().selectedAdjustmentLayerID.get().has_value());
    EXPECT_EQ(actionNames().back(), QStringLiteral("Remove Adjustment Layer"));
    // Each is its own step: one Ctrl+Z brings the layer back still disabled, the next enables it.
    app().undoLastEdit();
    ASSERT_EQ(current().timeline.adjustmentTracks[0].layers.size(), 1u);
    EXPECT_FALSE(layer().isEnabled);
    app().undoLastEdit();
    EXPECT_TRUE(layer().isEnabled);
    EXPECT_TRUE(history().undoStack().empty());
}

TEST_F(AdjustmentLaneTest, EscapeDuringALayerDragPutsItBackAndRecordsNothing) {
    openLayer();
    const int y = laneY();
    QTest::mousePress(lanes(), Qt::LeftButton, {}, QPoint(400, y));
    for (const QPoint p : {QPoint(420, y), QPoint(500, y)}) {
        QMouseEvent move(QEvent::MouseMove, p, lanes()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(lanes(), &move);
    }
    EXPECT_NEAR(layer().timelineStart, 3, 1e-9);
    QTest::keyClick(lanes(), Qt::Key_Escape);
    EXPECT_DOUBLE_EQ(layer().timelineStart, 2);
    QTest::mouseRelease(lanes(), Qt::LeftButton, {}, QPoint(500, y));
    EXPECT_DOUBLE_EQ(layer().timelineStart, 2);
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_TRUE(history().redoStack().empty());
}

TEST(AdjustmentBlocks, PlacementAtTheTimelinesScale) {
    TimeScale scale;
    const QRectF lane(0, 100, 900, 60);
    for (auto [zoom, start, duration, x, width] : std::vector<std::tuple<double, double, double, double, double>>{
             {1, 2, 5, 200, 500}, {2, 2, 5, 400, 1000}, {1, 3, 0.01, 300, 4}}) {
        scale.setZoom(zoom);
        const QRectF block = adjustmentBlockRect(AdjustmentLayer(start, duration), lane, scale);
        EXPECT_DOUBLE_EQ(block.left(), x);
        EXPECT_DOUBLE_EQ(block.width(), width);
        EXPECT_DOUBLE_EQ(block.top(), 104);
        EXPECT_DOUBLE_EQ(block.height(), 52);
    }
}

} // namespace
} // namespace cutova::testing
