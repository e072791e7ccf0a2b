// Clips edited where they lie, driven with real mouse and key events on the real timeline panel:
// trims (one "Trim Clip" step and one rebuild per drag, nothing for a release without movement,
// the main track's ripple), the razor, selection modifiers, the volume line, the speed curve and
// the effect keyframe band (one step and one rebuild per drag, Shift's axis lock, double clicks),
// the easing menu, the Delete key's guards, hover cursors, and a filmstrip of a real movie.
#include "TimelineViewTestSupport.h"

#include "core/playback/PlaybackTestSupport.h"
#include "playback/MediaThumbnailService.h"
#include "support/MediaFixtures.h"
#include "timeline/lanes/ClipEditing.h"
#include "timeline/lanes/TrackLanesView.h"

#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

namespace cutova::testing {
namespace {

// Drives the timeline panel with mouse and key events sent to the lanes' viewport, then reads the
// outcome from the project, the undo stack, the editor's state, the cursor or grabbed pixels. A
// test opens a project, shows the panel, presses and moves in viewport pixels, and checks what the
// release left behind. At zoom 1 a second is 100 px, so each expected time is the pointer's travel
// divided by 100 times the zoom. Rebuilds are counted as differences from a running total that
// newBuilds() keeps, so a test must call it before a gesture to drop the builds of its own setup.
class ClipLanesTest : public TimelineViewTest {
  protected:
    QWidget* lanes() { return view_->lanes()->viewport(); }
    ClipEditor& editor() { return *view_->lanes()->findChild<ClipEditor*>(); }
    const LaneRow& row(const Uuid& trackID) { return *view_->laneLayout().laneOf(trackID); }
    // Lane rows are laid out in content coordinates, while the events go to the viewport, so the
    // scroll offset is taken off. The track must be on the lanes, because row() dereferences the
    // lookup unchecked.
    int midY(const Uuid& trackID) { return int(row(trackID).y + row(trackID).height / 2 - view_->lanes()->verticalOffset()); }
    // A move with the button held and modifiers, as the window system sends it.
    void dragTo(QPoint at, Qt::KeyboardModifiers modifiers = {}) {
        // A move event names no button as its cause and reports the left one as held, which is
        // what marks it as a drag and not a hover. sendEvent delivers it at once, so the test can
        // read the editor's state on the next line.
        QMouseEvent move(QEvent::MouseMove, at, lanes()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, modifiers);
        QApplication::sendEvent(lanes(), &move);
    }
    // The modifiers go with the moves only; the press and the release are plain. A Shift drag
    // therefore starts like an unmodified press and meets Shift on its first move. With no steps
    // the release falls on the press point, which makes it a click.
    void drag(QPoint from, const std::vector<QPoint>& steps, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mousePress(lanes(), Qt::LeftButton, {}, from);
        for (QPoint p : steps)
            dragTo(p, modifiers);
        QTest::mouseRelease(lanes(), Qt::LeftButton, {}, steps.empty() ? from : steps.back());
    }
    // Builds requested since the last call (each debounced rebuild that ran).
    std::size_t newBuilds() {
        // builds() is a running total, so the difference to the total last seen is what ran since
        // the previous call. Calling this moves the mark, and a second call straight after returns
        // 0 if nothing ran in between.
        const std::size_t all = builds();
        const std::size_t fresh = all - seenBuilds_;
        seenBuilds_ = all;
        return fresh;
    }
    // A project of one video track (clip `video`) and one audio track (clip `audio`), shown.
    void openClips(Clip video, Clip audio, double zoom = 1) {
        // Each clip becomes the only one on the first track of its kind, which is what lets
        // videoClip() and audioClip() look them up by index 0. The builds that opening caused are
        // counted off at the end, so the caller's next count starts with its own gesture.
        open(projectWith({trackOf("V1", TrackType::video, {std::move(video)})},
                         {trackOf("A1", TrackType::audio, {std::move(audio)})}));
        app().zoomLevel = zoom;
        showPanel(1100, 500);
        newBuilds();
    }
    const Clip& videoClip() { return current().timeline.videoTracks[0].clips[0]; }
    const Clip& audioClip() { return current().timeline.audioTracks[0].clips[0]; }
    // Only the top and the height mean anything here: x and width stay 0, so callers use
    // center().y() and supply x themselves. The body sits 2 px inside the row at the top and the
    // bottom, hence the 2 and the 4.
    QRectF volumeFrame(const Uuid& trackID) { // the audio clip's body in the viewport
        const LaneRow& r = row(trackID);
        return QRectF(0, r.y + 2 - view_->lanes()->verticalOffset(), 0, r.height - 4);
    }

    std::size_t seenBuilds_ = 0;
};

// The press lands on the trailing handle, 4 px before the edge at 400, and the trim counts travel
// from the press and not from the edge. Going from 396 to 300 is -96 px, or 0.96 s, so the clip
// ends at 3.04 s and not at 3.
TEST_F(ClipLanesTest, ATrailingTrimIsOneStepAndOneRebuildAndDrawsTheClipTrimmed) {
    const Project& project = openFixture();
    showPanel();
    newBuilds();
    const Uuid clipID = project.timeline.videoTracks[0].clips[0].id; // 0 ... 4 s: x 0 ... 400
    const int y = midY(project.timeline.videoTracks[0].id);
    QTest::mousePress(lanes(), Qt::LeftButton, {}, QPoint(396, y));
    dragTo(QPoint(350, y));
    dragTo(QPoint(300, y));
    EXPECT_TRUE(engine().isTrimming);
    EXPECT_DOUBLE_EQ(editor().state().trimDelta, -96);
    EXPECT_TRUE(history().undoStack().empty()); // nothing is edited while the pointer moves
    const QImage during = view_->lanes()->viewport()->grab().toImage();
    // The gap between the two clips covers 400 to 500 px, so 450 is a sample of the bare lane. The
    // trimmed clip is drawn up to 304, which puts 340 beyond it and 250 still inside.
    EXPECT_EQ(during.pixelColor(340, y), during.pixelColor(450, y)); // the cut-off part shows the lane
    EXPECT_NE(during.pixelColor(250, y), during.pixelColor(450, y));
    QTest::mouseRelease(lanes(), Qt::LeftButton, {}, QPoint(300, y));
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Trim Clip")});
    EXPECT_NEAR(currentClip(clipID).timelineEnd(), 3.04, 1e-9);
    EXPECT_NEAR(app().currentTime(), 3.04, 1e-9); // the playhead goes to the new edge
    EXPECT_EQ(newBuilds(), 1u);
    EXPECT_FALSE(engine().isTrimming);
    EXPECT_FALSE(editor().state().trimEdge.has_value());
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{clipID});
}

TEST_F(ClipLanesTest, ATrimReleasedWithoutMovementRecordsNothing) {
    const Project& project = openFixture();
    showPanel();
    const Uuid clipID = project.timeline.videoTracks[0].clips[0].id;
    const int y = midY(project.timeline.videoTracks[0].id);
    // The click is 4 px short of the edge, yet the playhead goes to 4 s and not to 3.96: it takes
    // the clip's edge, not the pointer's place. The click still selects the clip, although no step
    // is recorded.
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(396, y));
    EXPECT_TRUE(history().undoStack().empty());
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{clipID});
    EXPECT_NEAR(app().currentTime(), 4, 1e-9);
    EXPECT_NEAR(currentClip(clipID).timelineEnd(), 4, 1e-9);
}

TEST_F(ClipLanesTest, TrimmingOnTheMainTrackWithTheMagnetRipplesTheLaterClips) {
    // The preview and the commit differ for the later clip. While dragging, it is shifted by the
    // trim's -100 px and drawn from 400, which keeps the 1 s gap to the first clip. The commit
    // packs the track, so the gap closes and the clip starts at 3 s, where the first one now ends.
    const Project& project = openFixture(); // V1: 0 ... 4, 5 ... 9
    showPanel();
    app().isMagnetEnabled = true;
    const Track& v1 = project.timeline.videoTracks[0];
    const Uuid first = v1.clips[0].id, second = v1.clips[1].id;
    const int y = midY(v1.id);
    const QImage before = lanes()->grab().toImage();
    QTest::mousePress(lanes(), Qt::LeftButton, {}, QPoint(396, y));
    dragTo(QPoint(296, y));
    EXPECT_EQ(engine().trimRippleClipID.get(), first);
    EXPECT_DOUBLE_EQ(engine().trimRippleDelta.get(), -100);
    const QImage during = lanes()->grab().toImage();
    // Pixel 420 lay in the gap before the drag and is covered by the second clip during it. Pixel
    // 350 lies past the first clip's new end at 300 and must look like the lane did at 450.
    EXPECT_NE(during.pixelColor(420, y), before.pixelColor(420, y)); // the second clip follows, drawn from 400
    EXPECT_EQ(during.pixelColor(350, y), before.pixelColor(450, y)); // the first clip's cut-off end: the lane
    QTest::mouseRelease(lanes(), Qt::LeftButton, {}, QPoint(296, y));
    EXPECT_FALSE(engine().trimRippleClipID.get().has_value());
    EXPECT_DOUBLE_EQ(engine().trimRippleDelta.get(), 0);
    EXPECT_NEAR(currentClip(first).timelineEnd(), 3, 1e-9);
    EXPECT_NEAR(currentClip(second).timelineStart, 3, 1e-9); // packed end to end
}

// The pointer at 250 px is 2.5 s, which is exactly frame 75 at 30 frames a second, so the first
// cut needs no rounding. The selected clip lies on another track, which shows that the razor
// neither needs a selection nor changes it.
TEST_F(ClipLanesTest, TheRazorCutsAtThePointerAndLeavesTheSelection) {
    const Project& project = openFixture();
    showPanel();
    const Track& v1 = project.timeline.videoTracks[0];
    const Uuid other = project.timeline.videoTracks[1].clips[0].id;
    app().selectedClipIDs = UuidSet{other};
    app().currentTool = TimelineTool::razor;
    const int y = midY(v1.id);
    QTest::mouseMove(lanes(), QPoint(250, y));
    EXPECT_EQ(editor().state().razorClipID, v1.clips[0].id);
    EXPECT_DOUBLE_EQ(editor().state().razorX, 250);
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(250, y));
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Split Clip")});
    // The two halves of the first clip and the untouched second clip.
    ASSERT_EQ(timeline().videoTracks[0].clips.size(), 3u);
    EXPECT_NEAR(timeline().videoTracks[0].clips[0].timelineEnd(), 2.5, 1e-9);
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{other});
    // A cut within a frame (1/30 s) of an edge splits nothing and records nothing: 1 px after the
    // cut lies 0.01 s past it, whose nearest frame is the cut itself.
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(1, y));
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(251, y));
    // 249 px is 2.49 s, or frame 74.7, which rounds up to the cut at frame 75. Both sides of a cut
    // are thus tried, since rounding pulls towards it from either one.
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(249, y));
    EXPECT_EQ(history().undoStack().size(), 1u);
    // 2 px after it is frame 76, one frame on: the shortest clip the razor makes.
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(252, y));
    ASSERT_EQ(history().undoStack().size(), 2u);
    double shortest = 1e9;
    for (const Clip& clip : timeline().videoTracks[0].clips) {
        shortest = std::min(shortest, clip.timelineDuration());
        const double startFrame = clip.timelineStart * 30;
        EXPECT_NEAR(startFrame, std::round(startFrame), 1e-6) << "every cut lies on a frame";
    }
    EXPECT_NEAR(shortest, 1 / 30.0, 1e-9);
    // Leaving the lanes must take the razor's mark away, as no further move will come to clear it.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(lanes(), &leave);
    EXPECT_FALSE(editor().state().razorClipID.has_value());
}

TEST_F(ClipLanesTest, ShiftAndCtrlExtendTheSelectionAltAloneDoesNot) {
    const Project& project = openFixture();
    showPanel();
    const Track& v1 = project.timeline.videoTracks[0];
    const int y = midY(v1.id);
    for (auto [modifier, count] : std::vector<std::pair<Qt::KeyboardModifier, std::size_t>>{
             {Qt::ShiftModifier, 2}, {Qt::ControlModifier, 2}, {Qt::AltModifier, 1}}) {
        SCOPED_TRACE(int(modifier));
        // The plain click on the first clip reduces the selection to that clip, so each modifier
        // starts from the same state whatever the previous round left. The second click, at 6.5 s,
        // falls in the clip from 5 to 9 s and selects it in every round; only the count tells
        // extending from replacing.
        QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(150, y));
        QTest::mouseClick(lanes(), Qt::LeftButton, modifier, QPoint(650, y));
        EXPECT_EQ(app().selectedClipIDs->size(), count);
        EXPECT_TRUE(app().selectedClipIDs->count(v1.clips[1].id));
    }
}

TEST_F(ClipLanesTest, DraggingTheVolumeLineIsOneStepAndOneRebuild) {
    Clip audio = clipSpan(0, 8, 1, MediaType::audio);
    openClips(clipSpan(0, 4), audio);
    const QRectF frame = volumeFrame(current().timeline.audioTracks[0].id);
    const int line = int(frame.center().y());
    drag(QPoint(300, line), {QPoint(300, line - 2), QPoint(300, line - 6), QPoint(300, line - 14)});
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Change Volume")});
    // The volume is read from where the pointer ends within the body, not added up from the moves.
    // The scale runs evenly from 2 at the top to 0 at the bottom, so in a body 56 px high, for
    // example, 14 px above the middle would give 1.5.
    EXPECT_NEAR(audioClip().volume, volumeAtY(line - 14 - frame.top(), frame.height()), 1e-9);
    EXPECT_EQ(newBuilds(), 1u);
    // A drag that starts 14 px or more off the line does nothing.
    drag(QPoint(300, int(frame.top() + volumeY(audioClip().volume, frame.height()) + 16)), {QPoint(300, line + 20)});
    EXPECT_EQ(history().undoStack().size(), 1u);
}

// At zoom 0.5 a second is 50 px, so x 250 is 5 s. The line was flat at the clip's volume of 1, and
// the end keyframes keep that value; only the middle one takes the height of the click, 10 px
// above the line. That new node is selected along with its clip.
TEST_F(ClipLanesTest, ADoubleClickOnTheVolumeLineMakesThreeAutomationKeyframes) {
    openClips(clipSpan(0, 4), clipSpan(0, 10, 1, MediaType::audio), 0.5); // 500 px wide
    const QRectF frame = volumeFrame(current().timeline.audioTracks[0].id);
    const int y = int(frame.center().y()) - 10;
    QTest::mouseDClick(lanes(), Qt::LeftButton, {}, QPoint(250, y));
    const auto& keys = audioClip().volumeKeyframes;
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_DOUBLE_EQ(keys[0].time, 0);
    EXPECT_DOUBLE_EQ(keys[1].time, 5);
    EXPECT_DOUBLE_EQ(keys[2].time, 10);
    EXPECT_DOUBLE_EQ(keys[0].volume, 1);
    EXPECT_NEAR(keys[1].volume, volumeAtY(y - frame.top(), frame.height()), 1e-9);
    EXPECT_DOUBLE_EQ(keys[2].volume, 1);
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Add Volume Automation")});
    ASSERT_TRUE(editor().state().selectedVolumeKeyframe);
    EXPECT_EQ(editor().state().selectedVolumeKeyframe->keyframeID, keys[1].id);
    EXPECT_EQ(app().selectedClipIDs.get(), UuidSet{audioClip().id});
    // The pointer now rests on the new node: its cursor, not the flat line's.
    QTest::mouseMove(lanes(), QPoint(250, int(frame.top() + volumeY(keys[1].volume, frame.height()))));
    EXPECT_EQ(lanes()->cursor().shape(), Qt::OpenHandCursor);
}

TEST_F(ClipLanesTest, ShiftLocksAVolumeNodeDragToOneAxis) {
    struct Case {
        int dx, dy;
        bool timeMoves;
    };
    // The first move is half the travel in whole pixels, (5, 1), (1, 5) and (2, -2), and already
    // carries Shift, so the axis is chosen there; a tie goes to time. The second case proves that
    // the lock holds: it ends at (23, -10), which would choose time if the axis were worked out
    // again.
    for (const Case& c : {Case{10, 3, true}, Case{3, 10, false}, Case{5, -5, true}}) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
        hidePanel();
        Clip audio = clipSpan(0, 10, 1, MediaType::audio);
        audio.volumeKeyframes = {VolumeKeyframe(0, 1, EasingMode::linear), VolumeKeyframe(5, 1, EasingMode::linear),
                                 VolumeKeyframe(10, 1, EasingMode::linear)};
        openClips(clipSpan(0, 4), audio, 0.5);
        const QRectF frame = volumeFrame(current().timeline.audioTracks[0].id);
        const QPoint node(250, int(frame.center().y()));
        // The lock is taken from the whole travel when Shift is first seen, and holds after.
        drag(node, {node + QPoint(c.dx / 2, c.dy / 2), node + QPoint(c.dx, c.dy), node + QPoint(c.dx + 20, c.dy - 20)},
             Qt::ShiftModifier);
        const VolumeKeyframe& moved = audioClip().volumeKeyframes[1];
        if (c.timeMoves) {
            // At 50 px a second, a travel of 10 + 20 px is 0.6 s, so the first case ends at 5.6 s
            // and the tie at 5.5 s, both with the volume untouched.
            EXPECT_NEAR(moved.time, 5 + (c.dx + 20) / 50.0, 1e-9);
            EXPECT_DOUBLE_EQ(moved.volume, 1);
        } else {
            EXPECT_DOUBLE_EQ(moved.time, 5);
            EXPECT_NEAR(moved.volume, volumeAtY(node.y() + c.dy - 20 - frame.top(), frame.height()), 1e-9);
        }
        EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Adjust Keyframe")});
        EXPECT_EQ(newBuilds(), 1u);
    }
}

TEST_F(ClipLanesTest, SpeedCurveDoubleClickAddsAKeyframeAndANodeDragIsOneStep) {
    Clip video = clipSpan(0, 10);
    video.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear), SpeedKeyframe(10, 1, EasingMode::linear)};
    openClips(video, clipSpan(0, 4, 1, MediaType::audio), 0.5); // 500 px
    const LaneRow& r = row(current().timeline.videoTracks[0].id);
    const QRectF body(0, r.y + 2, 500, r.height - 4);
    QTest::mouseDClick(lanes(), Qt::LeftButton, {}, QPoint(125, int(body.center().y())));
    ASSERT_EQ(videoClip().speedKeyframes.size(), 3u);
    EXPECT_NEAR(videoClip().speedKeyframes[1].time, 2.5, 1e-9);
    EXPECT_NEAR(videoClip().speedKeyframes[1].speed, speedAtY(int(body.center().y()) - body.top(), body.height()), 1e-9);
    EXPECT_FALSE(editor().state().selectedSpeedKeyframe.has_value()); // a new keyframe is not selected
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Add Speed Keyframe")});
    // Drops the builds of the double click, so that the count at the end belongs to the node drag
    // alone.
    newBuilds();
    // Drag the new node up 10 px with Shift after moving (+3, +10): locked to the speed.
    const double width = videoClip().timelineDuration() * 50; // the ramp changed the clip's length
    // A speed node is placed by its share of the media and not by when it plays: 2.5 of 10 media
    // seconds is a quarter of the drawn width. The width has to be read after the double click,
    // because the new keyframe can change the clip's length.
    const QPoint node(int(2.5 / 10 * width), int(body.top() + speedY(videoClip().speedKeyframes[1].speed, body.height())));
    // The first move is taller than it is wide, so Shift locks the drag to speed, and the 3 px to
    // the right must not show up in the keyframe's time.
    drag(node, {node + QPoint(3, -10), node + QPoint(3, -20)}, Qt::ShiftModifier);
    const SpeedKeyframe& moved = videoClip().speedKeyframes[1];
    EXPECT_NEAR(moved.time, 2.5, 1e-9);
    EXPECT_GT(moved.speed, 1.2);
    EXPECT_EQ(actionNames().back(), QStringLiteral("Adjust Speed Keyframe"));
    EXPECT_EQ(history().undoStack().size(), 2u);
    EXPECT_EQ(newBuilds(), 1u);
    ASSERT_TRUE(editor().state().selectedSpeedKeyframe);
    EXPECT_EQ(editor().state().selectedSpeedKeyframe->keyframeID, moved.id);
}

// Changing the node's speed changes the clip's length, and with it the width against which x is
// measured, in the middle of the drag. A time read from the pointer against the new width would
// drift although the pointer never moves sideways, so the time must stay at 4 media seconds in
// both directions.
TEST_F(ClipLanesTest, ASpeedNodeDraggedStraightUpOrDownKeepsItsTime) {
    for (const int dy : {-9, 15}) {
        SCOPED_TRACE(dy);
        Clip video = clipSpan(0, 10);
        video.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear), SpeedKeyframe(4, 2, EasingMode::linear),
                                SpeedKeyframe(10, 1, EasingMode::linear)};
        openClips(video, clipSpan(0, 4, 1, MediaType::audio), 0.5);
        const LaneRow& r = row(current().timeline.videoTracks[0].id);
        const QRectF body(0, r.y + 2 - view_->lanes()->verticalOffset(), 0, r.height - 4);
        // Drawn where its media time lies in the clip, which the ramp has made shorter than 10 s.
        const double width = videoClip().timelineDuration() * 50;
        const QPoint node(int(std::lround(4.0 / 10 * width)), int(std::lround(body.top() + speedY(2, body.height()))));
        drag(node, {node + QPoint(0, dy / 3), node + QPoint(0, 2 * dy / 3), node + QPoint(0, dy)});
        const SpeedKeyframe& moved = videoClip().speedKeyframes[1];
        EXPECT_NEAR(moved.time, 4, 1e-9) << "the ramp's new length does not move the node";
        EXPECT_NEAR(moved.speed, speedAtY(node.y() + dy - body.top(), body.height()), 1e-9);
        EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Adjust Speed Keyframe")});
        hidePanel();
    }
}

// The press at 101 px is 2.02 s, right on "amount", which beats the keyframes at 2.0 by being
// nearest. "radius" lies within a thirtieth of a second of it in the same effect and moves along;
// "brightness" is just as close but belongs to another effect and stays.
TEST_F(ClipLanesTest, AnEffectKeyframeDragMovesItsSiblingsWithOneStepAndOneRebuild) {
    Clip video = clipSpan(0, 10);
    Effect blur(EffectType::gaussianBlur);
    blur.keyframes[QStringLiteral("amount")] = {PropertyKeyframe(2.02, 1, EasingMode::linear)};
    blur.keyframes[QStringLiteral("radius")] = {PropertyKeyframe(2.0, 3, EasingMode::linear)};
    Effect other(EffectType::brightness);
    other.keyframes[QStringLiteral("brightness")] = {PropertyKeyframe(2.0, 0.5, EasingMode::linear)};
    video.effects = {blur, other};
    openClips(video, clipSpan(0, 4, 1, MediaType::audio), 0.5); // 500 px
    const LaneRow& r = row(current().timeline.videoTracks[0].id);
    // Measured up from the row's bottom: the 2 px inset, then the audio strip, then half of the
    // keyframe band, which lies directly above the strip.
    const double bandY = r.y + r.height - 2 - audioStripHeight(r.height) - kPropertyBandHeight / 2;
    drag(QPoint(101, int(bandY)), {QPoint(150, int(bandY)), QPoint(200, int(bandY))});
    const Clip& clip = videoClip();
    // Both keyframes land on exactly 4 s. Shifting each by the travel of 1.98 s would leave
    // "radius" at 3.98, so the siblings take the dragged keyframe's new time and their small
    // offset is lost.
    EXPECT_DOUBLE_EQ(clip.effects[0].keyframes.at(QStringLiteral("amount"))[0].time, 4);
    EXPECT_DOUBLE_EQ(clip.effects[0].keyframes.at(QStringLiteral("radius"))[0].time, 4);
    EXPECT_DOUBLE_EQ(clip.effects[1].keyframes.at(QStringLiteral("brightness"))[0].time, 2); // another effect's
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Change Effect")});
    EXPECT_EQ(newBuilds(), 1u);
    EXPECT_NEAR(app().currentTime(), 4, 1e-9); // the playhead follows the keyframe
    app().undoLastEdit();
    EXPECT_DOUBLE_EQ(videoClip().effects[0].keyframes.at(QStringLiteral("amount"))[0].time, 2.02);
}

TEST_F(ClipLanesTest, TheEasingSubmenuChecksTheCurrentMode) {
    Clip audio = clipSpan(0, 10, 1, MediaType::audio);
    audio.volumeKeyframes = {VolumeKeyframe(0, 1, EasingMode::linear), VolumeKeyframe(5, 1, EasingMode::linear)};
    openClips(clipSpan(0, 4), audio, 0.5);
    const Uuid clipID = audioClip().id;
    auto checked = [](QMenu* menu) {
        std::vector<QString> names;
        // The current mode is marked in the action's data, so that is what gets read here, not the
        // action's checked flag.
        for (QAction* a : menu->actions())
            if (a->data().toBool()) names.push_back(a->text());
        return names;
    };
    // Without a parent the menu belongs to the caller, hence the unique_ptr around each one.
    std::unique_ptr<QMenu> none(editor().volumeMenu(clipID, nullptr));
    ASSERT_EQ(none->actions().size(), 1); // nothing selected: only "Clear All Keyframes"
    EXPECT_EQ(none->actions()[0]->text(), QStringLiteral("Clear All Keyframes"));
    editor().state().selectedVolumeKeyframe = KeyframeSelection{clipID, audioClip().volumeKeyframes[1].id};
    std::unique_ptr<QMenu> menu(editor().volumeMenu(clipID, nullptr));
    ASSERT_EQ(menu->actions().size(), 3);
    QMenu* easing = menu->actions()[0]->menu();
    ASSERT_NE(easing, nullptr);
    EXPECT_EQ(easing->title(), QStringLiteral("Easing: Linear"));
    EXPECT_EQ(checked(easing), std::vector<QString>{QStringLiteral("Linear")});
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Delete Keyframe"));
    easing->actions()[2]->trigger(); // "Ease Out"
    EXPECT_EQ(audioClip().volumeKeyframes[1].easing, EasingMode::easeOut);
    // A menu is asked for again, since title and mark have to be read from the keyframe as it is
    // after the change.
    std::unique_ptr<QMenu> after(editor().volumeMenu(clipID, nullptr));
    EXPECT_EQ(after->actions()[0]->menu()->title(), QStringLiteral("Easing: Ease Out"));
    EXPECT_EQ(checked(after->actions()[0]->menu()), std::vector<QString>{QStringLiteral("Ease Out")});
}

TEST_F(ClipLanesTest, DeleteRemovesTheSelectedKeyframeOnlyOutsideTextFieldsAndOnItsSelectedClip) {
    Clip audio = clipSpan(0, 10, 1, MediaType::audio);
    audio.volumeKeyframes = {VolumeKeyframe(0, 1, EasingMode::linear), VolumeKeyframe(5, 1, EasingMode::linear),
                             VolumeKeyframe(10, 1, EasingMode::linear)};
    openClips(clipSpan(0, 4), audio, 0.5);
    const QRectF frame = volumeFrame(current().timeline.audioTracks[0].id);
    // At 50 px a second this is the middle node, at 5 s. The click makes two selections, the
    // keyframe in the editor's state and the clip in the app, and Delete needs both to agree.
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(250, int(frame.center().y()))); // selects node and clip
    ASSERT_TRUE(editor().state().selectedVolumeKeyframe);
    QLineEdit field;
    field.show();
    field.activateWindow();
    field.setFocus();
    QApplication::processEvents();
    // The key goes to the text field while a keyframe is selected. It must stay an editing key
    // there, so neither the keyframes nor the undo stack may change.
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(audioClip().volumeKeyframes.size(), 3u);
    EXPECT_TRUE(history().undoStack().empty());
    // A selection on a clip no longer selected is stale: Delete removes nothing.
    app().selectedClipIDs = UuidSet{videoClip().id};
    view_->lanes()->setFocus();
    QTest::keyClick(view_->lanes(), Qt::Key_Delete);
    EXPECT_EQ(audioClip().volumeKeyframes.size(), 3u);
    EXPECT_TRUE(history().undoStack().empty());
    // The press that removed nothing also drops the stale selection, so it cannot come back to
    // life when its clip is selected again.
    EXPECT_FALSE(editor().state().selectedVolumeKeyframe.has_value());
    // Selected again, on its selected clip, with the lanes focused: deleted.
    QTest::mouseClick(lanes(), Qt::LeftButton, {}, QPoint(250, int(frame.center().y())));
    QTest::keyClick(view_->lanes(), Qt::Key_Delete);
    EXPECT_EQ(audioClip().volumeKeyframes.size(), 2u);
    EXPECT_EQ(actionNames(), std::vector<QString>{QStringLiteral("Delete Volume Keyframe")});
    EXPECT_FALSE(editor().state().selectedVolumeKeyframe.has_value());
}

TEST_F(ClipLanesTest, CursorsBelongToWhatLiesUnderThePointer) {
    Clip audio = clipSpan(0, 10, 1, MediaType::audio);
    openClips(clipSpan(0, 4), audio, 0.5);
    const int vy = midY(current().timeline.videoTracks[0].id);
    QTest::mouseMove(lanes(), QPoint(197, vy)); // the clip is 200 px wide at zoom 0.5
    EXPECT_EQ(lanes()->cursor().shape(), Qt::SizeHorCursor); // the trailing handle
    // The clip covers 0 up to but not including 200 px, so this first pixel past its end is
    // already lane and shows no handle.
    QTest::mouseMove(lanes(), QPoint(200, vy));
    EXPECT_EQ(lanes()->cursor().shape(), Qt::ArrowCursor);
    const QRectF frame = volumeFrame(current().timeline.audioTracks[0].id);
    QTest::mouseMove(lanes(), QPoint(250, int(frame.center().y())));
    EXPECT_EQ(lanes()->cursor().shape(), Qt::SizeVerCursor); // the flat volume line
    // After a drag the cursor is what lies under the pointer where it ended: the flat line's
    // drag ends over the video clip's body, the trim's over the edge it moved.
    drag(QPoint(250, int(frame.center().y())), {QPoint(250, int(frame.center().y()) - 10), QPoint(100, vy)});
    EXPECT_EQ(lanes()->cursor().shape(), Qt::ArrowCursor);
    // The travel from 197 to 120 is -77 px, which moves the edge from 200 to 123. The pointer ends
    // 3 px inside the new edge and so still rests on the trailing handle.
    drag(QPoint(197, vy), {QPoint(150, vy), QPoint(120, vy)});
    EXPECT_EQ(lanes()->cursor().shape(), Qt::SizeHorCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(lanes(), &leave);
    QTest::mouseMove(lanes(), QPoint(60, vy));
    EXPECT_EQ(lanes()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ClipLanesTest, HighPerformanceTrimmingLeavesOutTheTrimmedClipsDetail) {
    openClips(clipSpan(0, 8), clipSpan(0, 4, 1, MediaType::audio)); // 800 px
    QImage red(160, 90, QImage::Format_RGB32);
    red.fill(Qt::red);
    // With a single thumbnail in the cache, every tile of the strip repeats it, so the probe sees
    // red whichever tile covers it.
    engine().thumbnailCache.modify([&](auto& cache) { cache[videoClip().id] = {red}; });
    const LaneRow& r = row(current().timeline.videoTracks[0].id);
    // High in the row, where the filmstrip is drawn, and far from both edges: the trim below
    // leaves the clip drawn up to 704 px, so 400 stays inside it and only the missing filmstrip
    // can change the colour.
    const QPoint probe(400, int(r.y + 12 - view_->lanes()->verticalOffset()));
    auto isRed = [&] {
        const QColor c = lanes()->grab().toImage().pixelColor(probe);
        return c.red() > 180 && c.green() < 80;
    };
    const int y = midY(current().timeline.videoTracks[0].id);
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast);
        app().isHighPerformanceTrimEnabled = fast;
        EXPECT_TRUE(isRed());
        QTest::mousePress(lanes(), Qt::LeftButton, {}, QPoint(796, y));
        dragTo(QPoint(700, y));
        EXPECT_EQ(isRed(), !fast); // the filmstrip drawn while trimming only without the setting
        // The gesture is cancelled before the button comes up, so the release finds no trim to
        // commit. That also leaves the clip at its full length for the second round.
        view_->lanes()->gestures().cancel();
        QTest::mouseRelease(lanes(), Qt::LeftButton, {}, QPoint(700, y));
        EXPECT_TRUE(history().undoStack().empty()); // a cancelled trim commits nothing
        EXPECT_FALSE(engine().isTrimming);
    }
}

TEST_F(ClipLanesTest, KeyframeMenusActOnTheSelectionOfTheirClip) {
    Clip video = clipSpan(0, 10);
    video.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::linear), SpeedKeyframe(5, 2, EasingMode::easeIn)};
    Effect blur(EffectType::gaussianBlur);
    blur.keyframes[QStringLiteral("radius")] = {PropertyKeyframe(2, 3, EasingMode::linear)};
    video.effects = {blur};
    openClips(video, clipSpan(0, 4, 1, MediaType::audio), 0.5);
    const Uuid clipID = videoClip().id;
    // The effect keyframe menu has no entry that works without a selection and comes back empty,
    // while the speed menu still offers to clear everything.
    std::unique_ptr<QMenu> empty(editor().propertyMenu(clipID, nullptr));
    EXPECT_TRUE(empty->isEmpty()); // nothing selected: no menu opens
    std::unique_ptr<QMenu> speedOnly(editor().speedMenu(clipID, nullptr));
    ASSERT_EQ(speedOnly->actions().size(), 1);
    EXPECT_EQ(speedOnly->actions()[0]->text(), QStringLiteral("Clear All Speed Keyframes"));
    // A selection on another clip is not this clip's.
    editor().state().selectedSpeedKeyframe = KeyframeSelection{audioClip().id, videoClip().speedKeyframes[1].id};
    EXPECT_EQ(std::unique_ptr<QMenu>(editor().speedMenu(clipID, nullptr))->actions().size(), 1);
    editor().state().selectedSpeedKeyframe = KeyframeSelection{clipID, videoClip().speedKeyframes[1].id};
    std::unique_ptr<QMenu> speed(editor().speedMenu(clipID, nullptr));
    ASSERT_EQ(speed->actions().size(), 3);
    EXPECT_EQ(speed->actions()[0]->menu()->title(), QStringLiteral("Easing: Ease In"));
    speed->actions()[1]->trigger(); // "Delete Keyframe"
    EXPECT_EQ(videoClip().speedKeyframes.size(), 1u);
    EXPECT_FALSE(editor().state().selectedSpeedKeyframe.has_value());
    editor().state().selectedPropertyKeyframe =
        KeyframeSelection{clipID, videoClip().effects[0].keyframes.at(QStringLiteral("radius"))[0].id};
    std::unique_ptr<QMenu> property(editor().propertyMenu(clipID, nullptr));
    ASSERT_EQ(property->actions().size(), 2);
    EXPECT_EQ(property->actions()[0]->menu()->title(), QStringLiteral("Easing: Linear"));
    property->actions()[0]->menu()->actions()[3]->trigger(); // "Ease In/Out"
    EXPECT_EQ(videoClip().effects[0].keyframes.at(QStringLiteral("radius"))[0].easing, EasingMode::easeInOut);
    // Two steps, one for each triggered entry: setting the selection directly and building menus
    // record nothing.
    EXPECT_EQ(actionNames(), (std::vector<QString>{QStringLiteral("Delete Speed Keyframe"),
                                                   QStringLiteral("Change Keyframe Easing")}));
}

TEST_F(ClipLanesTest, TheFilmstripShowsARealMoviesFramesAtTheirPlaces) {
    const QString movie = test::indexedToneMovie(); // 8 s; frame n shows n
    ASSERT_FALSE(movie.isEmpty());
    Clip clip(MediaReference(QUrl::fromLocalFile(movie), QStringLiteral("indexed.mov"), 8, MediaType::video, 320, 180), 0);
    clip.mediaDuration = 8;
    openClips(clip, clipSpan(0, 4, 1, MediaType::audio)); // 800 px
    engine().setTrackHeight(120, current().timeline.videoTracks[0].id);
    MediaThumbnailService thumbnails(env.storage);
    Answer<std::vector<QImage>> strip;
    // Four thumbnails over 8 s are 2 s apart, which at 30 frames a second is 60 frames. That makes
    // a thumbnail's index times 60 the number its picture shows.
    thumbnails.filmstripThumbnails(QUrl::fromLocalFile(movie), 4, 8, 0, strip.receiver()); // frames 0, 60, 120, 180
    ASSERT_TRUE(strip.wait());
    ASSERT_EQ(strip.value->size(), 4u);
    engine().thumbnailCache.modify([&](auto& cache) { cache[videoClip().id] = *strip.value; });
    // Lets the pending work from the new track height and the filled cache run before the row is
    // measured and the lanes are grabbed.
    QApplication::processEvents();
    const LaneRow& r = row(current().timeline.videoTracks[0].id);
    const QImage shot = lanes()->grab().toImage();
    const double top = r.y + 2 - view_->lanes()->verticalOffset();
    const double height = r.height - 4 - audioStripHeight(r.height);
    // Tiles keep the frame's 16:9 shape at the strip's height, one after another; the first
    // carries the name chip, the others read as the thumbnail nearest to the time their left
    // edge plays (thumbnails every 2 s, 100 px a second).
    const int tileHeight = int(std::lround(height));
    const int tileWidth = int(std::lround(tileHeight * 16.0 / 9));
    for (int tile = 1; tile < 4; ++tile) {
        // One pixel is cut off on each side, so that a neighbouring tile or the strip's border
        // does not get into the picture whose number is read.
        const QImage part = shot.copy(QRect(tile * tileWidth + 1, int(top) + 1, tileWidth - 2, tileHeight - 2));
        const double seconds = tile * tileWidth / 100.0;
        // Rounds to the nearest thumbnail with ties going to the earlier one, then keeps within
        // the four there are. With tiles 142 px wide, for example, the second starts at 1.42 s and
        // gives ceil(0.21) = 1, frame 60, while the fourth starts at 4.26 s and gives ceil(1.63) =
        // 2, frame 120.
        const int nearest = std::clamp(int(std::ceil(seconds / 2 - 0.5)), 0, 3);
        EXPECT_EQ(test::readFrameIndex(part), nearest * 60) << tile;
    }
}

} // namespace
} // namespace cutova::testing
