// The timeline asks for the filmstrips and waveforms of the clips it draws, not for those of every
// clip of the project: a long project shown at its start costs the clips in view, and scrolling
// asks for the clips it brings into view, once each.
#include "TimelineViewTestSupport.h"

#include "timeline/lanes/TrackLanesView.h"

#include <QScrollBar>

#include <algorithm>
#include <set>

namespace cutova::testing {
namespace {

class ClipMediaInViewTest : public TimelineViewTest {
  protected:
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            env.scheduler.runDue();
        }
    }
    // The clips of `track` that show between the view's edges (widened by `spare` seconds on
    // each side, for what the painters draw past them).
    std::set<Uuid> clipsInView(const Track& track, double spare = 0) {
        const TimeScale& scale = view_->scale();
        const double from = scale.timeAtContentX(scale.scrollX()) - spare;
        const double to = scale.timeAtContentX(scale.scrollX() + view_->lanes()->viewport()->width()) + spare;
        std::set<Uuid> ids;
        for (const Clip& clip : track.clips)
            if (clip.timelineStart < to && clip.timelineStart + clip.timelineDuration() > from) ids.insert(clip.id);
        return ids;
    }
    // Whether `asked` holds the clips in view and none beyond the spare margin.
    ::testing::AssertionResult asksForTheClipsInView(const std::set<Uuid>& asked, const std::vector<const Track*>& tracks) {
        for (const Track* track : tracks) {
            for (const Uuid& id : clipsInView(*track))
                if (!asked.count(id)) return ::testing::AssertionFailure() << "a clip in view was not asked for";
        }
        for (const Uuid& id : asked)
            if (std::none_of(tracks.begin(), tracks.end(), [&](const Track* t) { return clipsInView(*t, 4).count(id); }))
                return ::testing::AssertionFailure() << "a clip out of view was asked for";
        return ::testing::AssertionSuccess();
    }
    static std::set<Uuid> asSet(const std::vector<Uuid>& ids) { return {ids.begin(), ids.end()}; }
};

TEST_F(ClipMediaInViewTest, OnlyTheClipsDrawnAreAskedForAndScrollingAsksForTheNext) {
    Spans spans;
    for (int i = 0; i < 300; ++i)
        spans.push_back({i * 4.0, i * 4.0 + 4});
    const Project& project = open(projectWith({trackOf("V1", TrackType::video, clipsAt(spans))},
                                              {trackOf("A1", TrackType::audio, clipsAt(spans, MediaType::audio))}));
    const Track& video = project.timeline.videoTracks[0];
    const Track& audio = project.timeline.audioTracks[0];
    caches.thumbnailClips.clear();
    caches.waveformClips.clear();
    showPanel(900, 500);
    settle();

    // At the start: the video clips in view have their strips and waveforms, the audio clips in
    // view their waveforms; nothing else was asked for, and nothing twice.
    ASSERT_GE(clipsInView(video).size(), 2u);
    const std::set<Uuid> strips = asSet(caches.thumbnailClips);
    EXPECT_TRUE(asksForTheClipsInView(strips, {&video}));
    EXPECT_TRUE(asksForTheClipsInView(asSet(caches.waveformClips), {&video, &audio}));
    EXPECT_EQ(caches.thumbnailClips.size(), strips.size());
    EXPECT_EQ(caches.waveformClips.size(), asSet(caches.waveformClips).size());

    // Drawing again asks for nothing more.
    const std::size_t asked = caches.thumbnailClips.size();
    view_->lanes()->viewport()->update();
    settle();
    EXPECT_EQ(caches.thumbnailClips.size(), asked);

    // Halfway along: the clips now in view are asked for, those between never.
    caches.thumbnailClips.clear();
    view_->lanes()->horizontalScrollBar()->setValue(view_->lanes()->horizontalScrollBar()->maximum() / 2);
    settle();
    ASSERT_TRUE(std::none_of(strips.begin(), strips.end(), [&](const Uuid& id) { return clipsInView(video, 4).count(id); }));
    EXPECT_TRUE(asksForTheClipsInView(asSet(caches.thumbnailClips), {&video}));
    EXPECT_LE(caches.thumbnailClips.size(), clipsInView(video, 4).size());
}

} // namespace
} // namespace cutova::testing
