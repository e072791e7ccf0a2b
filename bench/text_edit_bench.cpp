// Text edits of a project with 1,000 overlays, the main-thread cost of one step of a text slider
// (a live update, which redraws the text without rebuilding) and of a text moved on its lane (a
// committed edit with its undo snapshot and rebuild request). The target is under 2 ms each.
// Both copy the project once, as every edit through the engine's commit path does, so the
// allocation counts grow with the project; they are printed to keep that visible.
#include "support/AllocationCounter.h"
#include "support/EngineHarness.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace cutova;

namespace {

// 1,000 overlays over four text tracks, each with two keyframed properties, laid end to end.
Project thousandOverlayProject() {
    Project project(QStringLiteral("Bench"), ProjectSettings{});
    for (int t = 0; t < 4; ++t) {
        TextTrack& track = t == 0 ? project.timeline.textTracks.front() : project.timeline.addTextTrack();
        for (int o = 0; o < 250; ++o) {
            TextOverlay overlay(QStringLiteral("Title %1").arg(o), o * 3.0, 3);
            overlay.keyframes[QStringLiteral("scale")] = {PropertyKeyframe(0, 1, EasingMode::linear),
                                                          PropertyKeyframe(2, 1.5, EasingMode::easeIn)};
            overlay.keyframes[QStringLiteral("opacity")] = {PropertyKeyframe(0, 0, EasingMode::linear),
                                                            PropertyKeyframe(0.5, 1, EasingMode::linear)};
            track.overlays.push_back(overlay);
        }
    }
    return project;
}

void liveTextUpdate(benchmark::State& state) {
    bench::EngineHarness harness;
    harness.app.adoptNewProject(thousandOverlayProject());
    const Uuid overlay = harness.app.currentProject.get()->timeline.textTracks[2].overlays[120].id;
    double size = 40;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        harness.engine.updateTextOverlay(overlay, [size](TextOverlay& o) { o.fontSize = size; });
        size = size == 40 ? 41 : 40;
        state.PauseTiming();
        harness.scheduler.runDue();
        state.ResumeTiming();
    }
    state.counters["allocations"] = bench::allocationsPerIteration(before);
}
BENCHMARK(liveTextUpdate)->Unit(benchmark::kMicrosecond);

void commitMoveText(benchmark::State& state) {
    bench::EngineHarness harness;
    harness.app.adoptNewProject(thousandOverlayProject());
    const Uuid overlay = harness.app.currentProject.get()->timeline.textTracks[2].overlays[120].id;
    double to = 1000;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        harness.engine.moveText(overlay, to);
        to = to == 1000 ? 1004 : 1000;
        state.PauseTiming();
        harness.scheduler.runDue();
        state.ResumeTiming();
    }
    state.counters["allocations"] = bench::allocationsPerIteration(before);
    state.counters["undo steps"] = double(harness.app.undoRedoManager.undoStack().size());
}
BENCHMARK(commitMoveText)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
