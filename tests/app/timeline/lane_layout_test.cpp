// The lane layout that the lane view, the header column and the engine's lane geometry share:
// rows, heights and totals for the fixture timeline with the drop zones closed and open, with a
// track reorder under way, and without a project.
#include "TimelineViewTestSupport.h"

#include "timeline/frame/LaneLayout.h"

namespace cutova::testing {
namespace {

using K = LaneRowKind;

// One expected row. The tables leave no gaps: each `y` is the previous row's `y` plus its height,
// so the video row at 80 with height 60 ends at 140, where its resize handle starts.
struct RowSpan {
    K kind;
    double y;
    double height;
};

// Compares kind, position and height row by row, in order. The size check comes first because the
// loop indexes both lists; when it fails, only this helper returns and the calling test carries
// on.
void expectRows(const LaneLayout& layout, const std::vector<RowSpan>& expected) {
    ASSERT_EQ(layout.rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "row " << i);
        EXPECT_EQ(layout.rows[i].kind, expected[i].kind);
        EXPECT_DOUBLE_EQ(layout.rows[i].y, expected[i].y);
        EXPECT_DOUBLE_EQ(layout.rows[i].height, expected[i].height);
    }
}

class LaneLayoutTest : public TimelineViewTest {};

TEST_F(LaneLayoutTest, FixtureRowsWithZonesClosedAndOpen) {
    const Project& project = openFixture();
    struct Case {
        const char* name;
        bool videoZone, audioZone;
        double total;
        std::vector<RowSpan> rows;
    };
    // A closed drop zone still has its row, with height 0, so each case lists the same 16 rows.
    // Opening a zone gives it 30 and pushes down only what follows: the video zone moves the
    // adjustment lane from 248 to 278, while the audio zone moves just the bottom padding and the
    // filler.
    const std::vector<Case> cases = {
        {"closed", false, false, 485,
         {{K::topPadding, 0, 20}, {K::text, 20, 60}, {K::video, 80, 60}, {K::resizeHandle, 140, 4},
          {K::video, 144, 100}, {K::resizeHandle, 244, 4}, {K::videoDropZone, 248, 0}, {K::adjustment, 248, 60},
          {K::divider, 308, 1}, {K::audio, 309, 60}, {K::resizeHandle, 369, 4}, {K::audio, 373, 60},
          {K::resizeHandle, 433, 4}, {K::audioDropZone, 437, 0}, {K::bottomPadding, 437, 20}, {K::filler, 457, 60}}},
        {"video zone", true, false, 515,
         {{K::topPadding, 0, 20}, {K::text, 20, 60}, {K::video, 80, 60}, {K::resizeHandle, 140, 4},
          {K::video, 144, 100}, {K::resizeHandle, 244, 4}, {K::videoDropZone, 248, 30}, {K::adjustment, 278, 60},
          {K::divider, 338, 1}, {K::audio, 339, 60}, {K::resizeHandle, 399, 4}, {K::audio, 403, 60},
          {K::resizeHandle, 463, 4}, {K::audioDropZone, 467, 0}, {K::bottomPadding, 467, 20}, {K::filler, 487, 60}}},
        {"audio zone", false, true, 515,
         {{K::topPadding, 0, 20}, {K::text, 20, 60}, {K::video, 80, 60}, {K::resizeHandle, 140, 4},
          {K::video, 144, 100}, {K::resizeHandle, 244, 4}, {K::videoDropZone, 248, 0}, {K::adjustment, 248, 60},
          {K::divider, 308, 1}, {K::audio, 309, 60}, {K::resizeHandle, 369, 4}, {K::audio, 373, 60},
          {K::resizeHandle, 433, 4}, {K::audioDropZone, 437, 30}, {K::bottomPadding, 467, 20}, {K::filler, 487, 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaneLayoutOptions options;
        options.showVideoDropZone = c.videoZone;
        options.showAudioDropZone = c.audioZone;
        options.availableHeight = 300; // shorter than the tracks: the filler keeps its 60
        const LaneLayout layout = layoutLanes(&project.timeline, engine().trackHeights.get(), options);
        // The total is not where the filler starts: closed, it is 485 while the filler begins at
        // 457. An open zone adds its 30 to both.
        EXPECT_DOUBLE_EQ(layout.totalTracksHeight, c.total);
        expectRows(layout, c.rows);
        // Unlike the total, the stack height runs to the end of the filler, 457 + 60 = 517 with
        // the zones closed.
        EXPECT_DOUBLE_EQ(layout.stackHeight, layout.rows.back().bottom());
    }
}

TEST_F(LaneLayoutTest, AgreesWithTheEngineLaneGeometry) {
    const Project& project = openFixture();
    const LaneLayout layout = layoutLanes(&project.timeline, engine().trackHeights.get(), {});
    // Iterates over pointers to the two track lists, so the tracks themselves are not copied.
    for (const auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
        for (const Track& track : *tracks) {
            const LaneRow* row = layout.laneOf(track.id);
            ASSERT_NE(row, nullptr);
            EXPECT_DOUBLE_EQ(row->y + row->height / 2, engine().laneCenterY(track.id)) << track.name.toStdString();
            // One unit below the lane's top is already inside it, past the resize handle that may
            // end exactly at `y`.
            EXPECT_EQ(engine().dragTargetTrack(row->y + 1, track.type), track.id);
        }
    // A lane area ends after the last lane's resize handle, where the closed drop zone sits: 244 +
    // 4 for video, 433 + 4 for audio.
    EXPECT_DOUBLE_EQ(engine().laneAreaEndY(TrackType::video), 248);
    EXPECT_DOUBLE_EQ(engine().laneAreaEndY(TrackType::audio), 437);
    EXPECT_DOUBLE_EQ(engine().textLanesBottom(), layout.laneOf(project.timeline.textTracks[0].id)->bottom());
}

TEST_F(LaneLayoutTest, FillerTakesTheRestOfTheAvailableHeight) {
    const Project& project = openFixture();
    LaneLayoutOptions options;
    options.availableHeight = 700;
    const LaneLayout layout = layoutLanes(&project.timeline, engine().trackHeights.get(), options);
    // The filler gets the available height less the total, here 215, and never less than 60. It
    // starts at 457 and so ends at 672.
    EXPECT_DOUBLE_EQ(layout.rows.back().height, 700 - 485);
    ASSERT_NE(layout.rowAt(660), nullptr);
    EXPECT_EQ(layout.rowAt(660)->kind, K::filler);
    // A row's bottom edge is outside it: 672 is where the filler ends, so no row is found there,
    // nor above the stack at -1.
    EXPECT_EQ(layout.rowAt(672), nullptr);
    EXPECT_EQ(layout.rowAt(150)->kind, K::video);
    // The second video lane spans 144 to 244; its index counts from 0 among the video tracks.
    EXPECT_EQ(layout.rowAt(150)->index, 1);
    EXPECT_EQ(layout.rowAt(-1), nullptr);
}

TEST_F(LaneLayoutTest, WithoutAProjectOnlyThePaddingAndFiller) {
    for (double available : {0.0, 40.0, 400.0}) {
        LaneLayoutOptions options;
        options.availableHeight = available;
        const LaneLayout layout = layoutLanes(nullptr, {}, options);
        EXPECT_DOUBLE_EQ(layout.totalTracksHeight, 0);
        // With no tracks the total is 0, so the filler gets the whole available height, but at
        // least 60: 0 and 40 both give 60, 400 gives 400.
        expectRows(layout, {{K::bottomPadding, 0, 20}, {K::filler, 20, std::max(available, 60.0)}});
    }
}

TEST_F(LaneLayoutTest, ReorderBarsTakeRoomButAreNotCounted) {
    const Project& project = openFixture();
    const Uuid v1 = project.timeline.videoTracks[0].id;
    const Uuid v2 = project.timeline.videoTracks[1].id;
    struct Case {
        const char* name;
        TrackReorderState reorder;
        std::vector<K> kinds; // from the text lane to the adjustment lane
    };
    // The number is the slot the track would be dropped into. Slot 1 puts the bar before the
    // second video lane; slot 2, one past the last index, puts it after the last lane's handle and
    // before the drop zone. A track over its own slot, or a target in the audio part, leaves the
    // video rows without a bar.
    const std::vector<Case> cases = {
        {"over its own place", {v1, 0, TrackType::video},
         {K::text, K::video, K::resizeHandle, K::video, K::resizeHandle, K::videoDropZone, K::adjustment}},
        {"above the second", {v1, 1, TrackType::video},
         {K::text, K::video, K::resizeHandle, K::reorderBar, K::video, K::resizeHandle, K::videoDropZone,
          K::adjustment}},
        {"after the last", {v2, 2, TrackType::video},
         {K::text, K::video, K::resizeHandle, K::video, K::resizeHandle, K::reorderBar, K::videoDropZone,
          K::adjustment}},
        {"into the audio part", {v1, 0, TrackType::audio},
         {K::text, K::video, K::resizeHandle, K::video, K::resizeHandle, K::videoDropZone, K::adjustment}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaneLayoutOptions options;
        options.reorder = c.reorder;
        const LaneLayout layout = layoutLanes(&project.timeline, engine().trackHeights.get(), options);
        std::vector<K> kinds;
        for (const LaneRow& row : layout.rows) {
            if (row.kind == K::topPadding) continue;
            kinds.push_back(row.kind);
            // Stops once the adjustment lane is recorded, so the audio rows stay out of the
            // comparison.
            if (row.kind == K::adjustment) break;
        }
        EXPECT_EQ(kinds, c.kinds);
        // The total stays at the closed-zone 485 in each case, with or without a bar among the
        // rows.
        EXPECT_DOUBLE_EQ(layout.totalTracksHeight, 485);
    }
}

} // namespace
} // namespace cutova::testing
