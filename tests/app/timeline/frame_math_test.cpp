// The timeline panel's arithmetic in tables: zoom clamps and pinch commits, split availability,
// the ruler's tick interval and labels for every zoom step, the lanes' culling window at the
// margins, and the scrub throttle on an injected clock.
#include "TimelineViewTestSupport.h"

#include "model/TimeFormatter.h"
#include "timeline/frame/TimelineFrameMath.h"

namespace cutova::testing {
namespace {

TEST(TimelineFrameMath, EffectiveZoomAndPinchCommitClamp) {
    struct Case {
        double zoom, scale, effective;
    };
    for (const Case& c : std::vector<Case>{{1, 1, 1}, {8, 2, 10}, {0.05, 1, 0.1}, {2, 3, 6}, {1, 0.01, 0.1}, {0, 1, 0.1}})
        EXPECT_DOUBLE_EQ(effectiveZoom(c.zoom, c.scale), c.effective) << c.zoom << " x " << c.scale;
    struct Commit {
        double base, m, zoom;
    };
    for (const Commit& c : std::vector<Commit>{{2, 3, 6}, {8, 2, 10}, {1, 0.01, 0.1}, {4, 0.5, 2}})
        EXPECT_DOUBLE_EQ(pinchCommitZoom(c.base, c.m), c.zoom) << c.base << " x " << c.m;
}

TEST(TimelineFrameMath, SplitAvailability) {
    Timeline timeline;
    Track video = trackOf("V1", TrackType::video, clipsAt({{2, 5}, {5, 8}}));
    Track audio = trackOf("A1", TrackType::audio, clipsAt({{10, 12}}, MediaType::audio));
    timeline.videoTracks = {video};
    timeline.audioTracks = {audio};
    const Uuid first = video.clips[0].id;
    const Uuid second = video.clips[1].id;
    struct Case {
        const char* name;
        std::optional<Uuid> selected;
        double time;
        bool can;
    };
    const std::vector<Case> cases = {
        {"selected, too close to its start", first, 2.005, false},
        {"selected, inside", first, 2.02, true},
        {"selected, too close to its end", first, 4.995, false},
        {"selected, playhead in another clip", first, 6, false},
        {"the other selected", second, 6, true},
        {"none selected, on the cut", std::nullopt, 5.0, false},
        {"none selected, inside the audio clip", std::nullopt, 11, true},
        {"none selected, in a gap", std::nullopt, 9, false},
        {"selected id not on a track: any clip", Uuid::createUuid(), 3, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitAvailable(&timeline, c.selected, c.time), c.can) << c.name;
    EXPECT_FALSE(splitAvailable(nullptr, std::nullopt, 3));
}

TEST(TimelineFrameMath, TickIntervalForEveryZoomStep) {
    struct Case {
        double zoom, interval;
    };
    const std::vector<Case> cases = {{0.1, 10}, {0.25, 5}, {0.5, 2}, {1, 1}, {1.5, 1}, {2, 0.5},
                                     {4, 0.5},  {10, 0.5}, {0.05, 10}, {0.3, 5}, {0.75, 2}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(rulerTickInterval(c.zoom), c.interval) << "zoom " << c.zoom;
}

TEST(TimelineFrameMath, TicksAndTheirLabels) {
    auto labels = [](const std::vector<RulerTick>& ticks, std::size_t count) {
        QStringList out;
        for (std::size_t i = 0; i < std::min(count, ticks.size()); ++i)
            out << rulerLabel(ticks[i].time, 30);
        return out.join(QStringLiteral(", "));
    };
    // Zoom 1, 1,000 px: 0 ... 10 s, 100 px apart.
    auto ticks = rulerTicks(1, 1000, 0, 1000);
    ASSERT_EQ(ticks.size(), 11u);
    EXPECT_DOUBLE_EQ(ticks[3].x, 300);
    EXPECT_EQ(TimeFormatter::formatTime(ticks.back().time), QStringLiteral("0:10"));
    // Zoom 4: every half second; the ticks between seconds carry their frame, so none repeat.
    EXPECT_EQ(labels(rulerTicks(4, 2000, 0, 2000), 4), QStringLiteral("0:00, 0:00:15, 0:01, 0:01:15"));
    const struct {
        double time, rate;
        const char* label;
    } labelCases[] = {{1, 30, "0:01"},       {1.5, 30, "0:01:15"}, {61.5, 25, "1:01:13"},
                      {2.5, 29.97, "0:02:15"}, {61.5, 0, "1:01.5"},  {0.5, 0.5, "0:00.5"}};
    for (const auto& c : labelCases)
        EXPECT_EQ(rulerLabel(c.time, c.rate), QString::fromLatin1(c.label)) << c.time << " at " << c.rate;
    // Zoom 0.1: 10 s apart, 100 px apart.
    ticks = rulerTicks(0.1, 1000, 0, 1000);
    EXPECT_DOUBLE_EQ(ticks[1].time, 10);
    EXPECT_DOUBLE_EQ(ticks[1].x, 100);
    // Width 0: one tick at 0.
    ticks = rulerTicks(1, 0, 0, 100);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_DOUBLE_EQ(ticks[0].x, 0);
    // Only the exposed part: at zoom 10 over an hour, a 5,000-px window holds 11 ticks, not 7,220.
    ticks = rulerTicks(10, 3610 * 1000, 1'000'000, 1'005'000);
    ASSERT_EQ(ticks.size(), 11u);
    EXPECT_DOUBLE_EQ(ticks.front().time, 1000);
    // The label at an hour keeps counting minutes.
    EXPECT_EQ(TimeFormatter::formatTime(3600), QStringLiteral("60:00"));
    // A negative width draws nothing.
    EXPECT_TRUE(rulerTicks(1, -5, 0, 100).empty());
}

TEST(TimelineFrameMath, CullingWindowIncludesItsMarginsExactly) {
    // Viewport at offset 1,000, 800 px wide: the window runs from 800 to 2,000.
    struct Case {
        double startX, endX;
        bool drawn;
    };
    const std::vector<Case> cases = {
        {500, 800, true},    {500, 799, false},   // ends at the left margin / a pixel before it
        {2000, 2100, true},  {2001, 2100, false}, // starts at the right margin / a pixel after it
        {1200, 1300, true},  {0, 5000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isInVisibleWindow(c.startX, c.endX, 1000, 800), c.drawn) << c.startX << " ... " << c.endX;
}

TEST(TimelineFrameMath, ScrubThrottleDropsChangesInsideTheInterval) {
    double now = 100;
    ScrubThrottle throttle([&] { return now; });
    EXPECT_TRUE(throttle.admit()); // the distant past lies behind the first change
    now += 0.010;
    EXPECT_FALSE(throttle.admit());
    now += 0.010; // 20 ms after the applied step
    EXPECT_TRUE(throttle.admit());
    now += 0.017;
    EXPECT_TRUE(throttle.admit());
    now += 0.015;
    EXPECT_FALSE(throttle.admit());
    EXPECT_NEAR(*throttle.lastApplied(), 100.037, 1e-9);
}

} // namespace
} // namespace cutova::testing
