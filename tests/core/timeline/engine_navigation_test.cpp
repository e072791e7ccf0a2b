// Snapping, playhead navigation, audio scrubbing, zoom to fit and the trim-preview throttle
// through the engine, with a preview that records what it is asked and a virtual clock.
#include "TimelineTestSupport.h"

using namespace cutova;
using namespace cutova::testing;

namespace {

// A preview that records scrubs and exact seeks and makes trim frames only when the test
// delivers them, as the real one does on its background queue.
class NavigatingPreview : public RecordingPreview {
  public:
    void scrubTo(double time) override { scrubs.push_back(time); }
    void seekExact(double time) override { exactSeeks.push_back(time); }
    void prepareTrimPreview(const QUrl& url) override {
        prepared.push_back(url);
        generator = true;
        isTrimGenerating = false;
        pendingTrimTime.reset();
    }
    bool hasTrimImageGenerator() const override { return generator; }
    void requestTrimFrame(double time) override {
        requested.push_back(time);
        if (!delivering && clock)
            engineRequestTimes.push_back(std::chrono::duration<double>(clock->now()).count());
        isTrimGenerating = true;
    }
    void endTrimPreview() override {
        generator = false;
        pendingTrimTime.reset();
        isTrimGenerating = false;
    }
    // The frame in flight arrives; a parked time is requested next.
    void deliverFrame() {
        isTrimGenerating = false;
        if (pendingTrimTime) {
            const double next = *pendingTrimTime;
            pendingTrimTime.reset();
            delivering = true;
            requestTrimFrame(next);
            delivering = false;
        }
    }

    std::vector<double> scrubs;
    std::vector<double> exactSeeks;
    std::vector<QUrl> prepared;
    std::vector<double> requested;
    std::vector<double> engineRequestTimes; // scheduler seconds of the engine's own requests
    Scheduler* clock = nullptr;
    bool generator = false;
    bool delivering = false;
};

class EngineNavigation : public EngineTest {
  protected:
    NavigatingPreview& navigating() {
        engine().setPreviewVM(&nav);
        nav.clock = &env.scheduler;
        return nav;
    }
    NavigatingPreview nav;
};

} // namespace

TEST_F(EngineNavigation, SnappingShowsAndRemovesTheGuide) {
    const Clip moved = clipSpan(2, 5);
    const Clip other = clipSpan(5, 10);
    Project project = projectWith({trackOf("V1", TrackType::video, {moved, other})});
    project.timeline.markers = {Marker(QStringLiteral("M"), 12.04, MarkerColor::red)};
    open(project);
    app().playheadClock.time = 30.0;

    EXPECT_EQ(engine().snapClipStart(moved.id, 4.95, 3, 1), std::optional<double>(5));
    EXPECT_NEAR(*engine().snapIndicatorX.get(), 500, 1e-9);
    EXPECT_NEAR(*engine().snapTrimEdge(moved.id, 12.0, 1), 12.04, 1e-9);
    EXPECT_NEAR(*engine().snapIndicatorX.get(), 1204, 1e-9);
    EXPECT_FALSE(engine().snapTrimEdge(moved.id, 20, 1));
    EXPECT_FALSE(engine().snapIndicatorX.get());
    EXPECT_EQ(engine().snapPlayhead(9.98, 1), 10);
    EXPECT_EQ(engine().snapPlayhead(20, 1), 20);

    app().snapMode = SnapMode::playheadOnly;
    EXPECT_FALSE(engine().snapClipStart(moved.id, 4.95, 3, 1));
    EXPECT_NEAR(*engine().snapClipStart(moved.id, 26.95, 3, 1), 27, 1e-9);
    EXPECT_NEAR(*engine().snapIndicatorX.get(), 3000, 1e-9);

    // Switched off: every answer is none and the guide goes on the next call.
    app().isSnappingEnabled = false;
    EXPECT_FALSE(engine().snapClipStart(moved.id, 26.95, 3, 1));
    EXPECT_FALSE(engine().snapIndicatorX.get());
    EXPECT_EQ(engine().snapPlayhead(9.98, 1), 9.98);

    // Without a project the guide is left as it is.
    app().isSnappingEnabled = true;
    engine().snapClipStart(moved.id, 26.95, 3, 1);
    app().closeProject();
    EXPECT_FALSE(engine().snapTextStart(makeUuid(), 1, 1, 1));
    EXPECT_TRUE(engine().snapIndicatorX.get());
    engine().clearSnapIndicator();
    EXPECT_FALSE(engine().snapIndicatorX.get());
}

TEST_F(EngineNavigation, SeekingAndZoomToFit) {
    open(projectWith({trackOf("V1", TrackType::video, clipsAt({{0, 20}}))}));
    NavigatingPreview& preview = navigating();
    engine().seek(-3);
    EXPECT_EQ(app().currentTime(), 0);
    engine().seek(500);
    EXPECT_EQ(app().currentTime(), 500);
    EXPECT_EQ(preview.scrubs, (std::vector<double>{0, 500}));
    engine().setPlayheadTime(-1);
    EXPECT_EQ(app().currentTime(), 0);
    EXPECT_EQ(preview.scrubs.size(), 2u);

    engine().zoomToFit(); // no width reported yet
    EXPECT_EQ(app().zoomLevel.get(), 1);
    engine().timelineAvailableWidth = 1000.0;
    engine().zoomToFit();
    EXPECT_DOUBLE_EQ(app().zoomLevel.get(), 0.45);
    EXPECT_TRUE(history().undoStack().empty());
}

TEST_F(EngineNavigation, AudioScrubbing) {
    open(projectWith({trackOf("V1", TrackType::video, clipsAt({{0, 20}}))}));
    NavigatingPreview& preview = navigating();
    preview.player_.setRate(1);

    engine().endAudioScrubbing(); // never begun: no seek
    EXPECT_TRUE(preview.exactSeeks.empty());

    engine().beginAudioScrubbing();
    EXPECT_TRUE(preview.isAudioScrubbing);
    EXPECT_EQ(preview.player_.rate(), 0);
    preview.player_.setRate(0.5);
    engine().beginAudioScrubbing(); // already scrubbing: the player is left alone
    EXPECT_EQ(preview.player_.rate(), 0.5);

    engine().seek(7);
    preview.isSeeking = true;
    preview.pendingScrubTime = 8.0;
    engine().endAudioScrubbing();
    EXPECT_FALSE(preview.isAudioScrubbing);
    EXPECT_EQ(preview.player_.rate(), 0);
    EXPECT_FALSE(preview.pendingScrubTime);
    EXPECT_FALSE(preview.isSeeking);
    EXPECT_EQ(preview.exactSeeks, std::vector<double>{7});
    engine().endAudioScrubbing();
    EXPECT_EQ(preview.exactSeeks.size(), 1u);

    // Without a player the engine scrubs on its own; the preview's flag stays off.
    preview.holdsPlayer = false;
    engine().beginAudioScrubbing();
    EXPECT_TRUE(engine().isAudioScrubbing);
    EXPECT_FALSE(preview.isAudioScrubbing);
}

// Trim frames are paced by the scheduler's monotonic clock; the wall clock may jump either way
// without stalling or flooding the preview.
TEST_F(EngineNavigation, TrimFramesAreThrottled) {
    open(projectWith({trackOf("V1", TrackType::video, clipsAt({{0, 20}}))}));
    NavigatingPreview& preview = navigating();
    const Clip still = clipSpan(0, 5, 1, MediaType::image);
    engine().beginTrimPreview(still);
    engine().requestTrimPreviewFrame(1);
    EXPECT_TRUE(preview.prepared.empty());
    EXPECT_TRUE(preview.requested.empty());
    EXPECT_FALSE(preview.pendingTrimTime);

    const Clip clip = clipSpan(0, 5);
    engine().beginTrimPreview(clip);
    ASSERT_EQ(preview.prepared, std::vector<QUrl>{clip.mediaReference.url});

    // The wall clock jumps about between steps; only the scheduler's clock paces the frames.
    const auto step = [&](std::chrono::milliseconds by) {
        env.clock.advance(std::chrono::hours(by.count() % 20 ? -3 : 5));
        env.scheduler.advance(by);
    };
    engine().requestTrimPreviewFrame(1); // t = 0: requested
    step(10ms);
    engine().requestTrimPreviewFrame(2); // a frame in flight: parked
    step(10ms);
    engine().requestTrimPreviewFrame(3); // replaces the parked 2
    EXPECT_EQ(preview.requested, (std::vector<double>{1}));
    preview.deliverFrame(); // the parked 3 goes next
    preview.deliverFrame();
    EXPECT_EQ(preview.requested, (std::vector<double>{1, 3}));

    step(10ms);
    engine().requestTrimPreviewFrame(4); // t = 0.03: idle but too soon after 0: parked
    EXPECT_EQ(preview.requested.size(), 2u);
    step(10ms); // the interval is over and nothing is in flight: the parked time is shown
    EXPECT_EQ(preview.requested, (std::vector<double>{1, 3, 4}));
    preview.deliverFrame();

    step(20ms);
    engine().requestTrimPreviewFrame(5); // t = 0.06: parked until 0.08
    step(10ms);
    engine().requestTrimPreviewFrame(6); // replaces it
    step(10ms);
    EXPECT_EQ(preview.requested, (std::vector<double>{1, 3, 4, 6}));
    preview.deliverFrame();
    step(50ms);
    engine().requestTrimPreviewFrame(7); // long enough after: requested at once
    EXPECT_EQ(preview.requested, (std::vector<double>{1, 3, 4, 6, 7}));
    EXPECT_FALSE(preview.pendingTrimTime);

    // The engine's own requests (the parked ones it sends after the interval included) are never
    // closer than 0.04 s.
    const std::vector<double> expectedTimes{0, 0.04, 0.08, 0.13};
    ASSERT_EQ(preview.engineRequestTimes.size(), expectedTimes.size());
    for (std::size_t i = 0; i < expectedTimes.size(); ++i) {
        EXPECT_NEAR(preview.engineRequestTimes[i] - preview.engineRequestTimes[0], expectedTimes[i], 1e-6);
        if (i > 0) {
            EXPECT_GE(preview.engineRequestTimes[i] - preview.engineRequestTimes[i - 1], 0.04 - 1e-9);
        }
    }

    preview.deliverFrame();
    preview.endTrimPreview();
    step(100ms);
    engine().requestTrimPreviewFrame(8);
    EXPECT_EQ(preview.requested.back(), 7);
}
