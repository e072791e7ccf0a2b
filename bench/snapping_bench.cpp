// Snapping runs on every pointer move of a clip, overlay, trim or playhead drag, so one query is
// measured on a large project: 1,000 clips (a tenth of them speed-ramped) on six tracks, 500 beats,
// 20 markers and 20 text overlays. Measured alone over the timeline value, and through the engine
// and a real app state (reading the settings and the playhead, publishing the guide). Target: well
// under 1 ms per query. The "allocs/call" counter counts heap allocations inside the timed loop;
// it must stay 0.
#include "timeline/Snapping.h"

#include "support/AllocationCounter.h"
#include "support/EngineHarness.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace cutova;

Timeline largeTimeline() {
    Timeline timeline;
    const MediaReference video(QUrl::fromLocalFile(QStringLiteral("/media/take.mov")),
                               QStringLiteral("take.mov"), 600, MediaType::video);
    const MediaReference audio(QUrl::fromLocalFile(QStringLiteral("/media/song.m4a")),
                               QStringLiteral("song.m4a"), 600, MediaType::audio);
    for (int t = 0; t < 4; ++t)
        timeline.videoTracks.push_back(Track(QStringLiteral("Video"), TrackType::video));
    for (int t = 0; t < 2; ++t)
        timeline.audioTracks.push_back(Track(QStringLiteral("Audio"), TrackType::audio));
    int beats = 0;
    for (int i = 0; i < 1000; ++i) {
        const bool isAudio = i % 6 >= 4;
        Clip clip(isAudio ? audio : video, (i / 6) * 3.0);
        clip.mediaStart = 10;
        clip.mediaDuration = 2.5;
        if (i % 10 == 3) {
            clip.speedKeyframes = {SpeedKeyframe(0, 1, EasingMode::easeIn),
                                   SpeedKeyframe(1, 2, EasingMode::linear),
                                   SpeedKeyframe(2, 0.5, EasingMode::easeOut)};
        }
        if (isAudio && beats < 500) {
            for (int b = 0; b < 10; ++b)
                clip.beatMarkers.push_back(BeatMarker(10 + b * 0.25, BeatStrength::strong));
            beats += 10;
        }
        auto& tracks = isAudio ? timeline.audioTracks : timeline.videoTracks;
        tracks[size_t(i % 6) % (isAudio ? 2 : 4)].clips.push_back(clip);
    }
    for (int m = 0; m < 20; ++m)
        timeline.markers.push_back(Marker(QStringLiteral("M"), m * 25.0 + 0.4, MarkerColor::red));
    TextTrack text(QStringLiteral("Text 1"), {});
    for (int o = 0; o < 20; ++o) {
        TextOverlay overlay;
        overlay.id = makeUuid();
        overlay.timelineStart = o * 20.0 + 0.7;
        overlay.duration = 4;
        text.overlays.push_back(overlay);
    }
    timeline.textTracks.push_back(text);
    return timeline;
}

template <class Query> void measure(benchmark::State& state, Query query) {
    const Timeline timeline = largeTimeline();
    const Uuid dragged = timeline.videoTracks[0].clips[50].id;
    const SnapContext context{timeline, 123.45, SnapMode::all, 1};
    double t = 0;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(query(context, dragged, t));
        t += 0.37;
        if (t > 500) t = 0;
    }
    state.counters["allocs/call"] = bench::allocationsPerIteration(before);
}

void BM_SnapClipStart(benchmark::State& state) {
    measure(state,
            [](const SnapContext& c, const Uuid& id, double t) { return snapClipStartTime(c, id, t, 2.5); });
}
void BM_SnapTrimEdge(benchmark::State& state) {
    measure(state, [](const SnapContext& c, const Uuid& id, double t) { return snapClipEdgeTime(c, id, t); });
}
void BM_SnapPlayhead(benchmark::State& state) {
    measure(state, [](const SnapContext& c, const Uuid&, double t) { return snapPlayheadTime(c, t); });
}

// TimelineViewModel::snapClipStart as a clip drag calls it, the guide observed by a view.
void BM_EngineSnapClipStart(benchmark::State& state) {
    bench::EngineHarness harness;
    Project project(QStringLiteral("Bench"), ProjectSettings{});
    project.timeline = largeTimeline();
    harness.app.adoptNewProject(project);
    harness.app.playheadClock.time = 123.45;
    QObject view;
    int redraws = 0;
    harness.engine.snapIndicatorX.subscribe(&view, [&](const std::optional<double>&) { ++redraws; });

    const Uuid dragged = project.timeline.videoTracks[0].clips[50].id;
    double t = 0;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(harness.engine.snapClipStart(dragged, t, 2.5, 1));
        t += 0.37;
        if (t > 500) t = 0;
    }
    state.counters["allocs/call"] = bench::allocationsPerIteration(before);
    benchmark::DoNotOptimize(redraws);
}

} // namespace

BENCHMARK(BM_SnapClipStart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapTrimEdge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SnapPlayhead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineSnapClipStart)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
