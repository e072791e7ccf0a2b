// One live step of an effect slider and of a volume-node drag on a 1,000-clip project, the cost
// every pointer event of those gestures pays on the main thread: the lock check, the copy of the
// project with the one clip changed, the write-back, and the refresh (the slider's debounced
// rebuild request with its solo copy and save request; the volume drag's save request). The
// target is under 2 ms for each.
//
// The slider write is measured in keyframe mode twice: seeding (a transform parameter that starts
// to be animated gets a keyframe at every time the other transform parameters have one; the
// project is put back before each iteration, outside the timing) and steady (the keyframe at the
// playhead exists and takes the value). Allocations per iteration are counted.
#include "support/AllocationCounter.h"
#include "support/BenchProjects.h"
#include "support/EngineHarness.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace cutova;

namespace {

struct SliderTarget {
    Uuid clipID;
    Uuid scaleID;
};

// Clip 60 of the third video track gets a position effect keyframed at 0, 1, 2 and 3 s and a
// scale effect without keyframes.
SliderTarget prepareSliderClip(Project& project) {
    Clip& clip = project.timeline.videoTracks[2].clips[60];
    Effect position(EffectType::position);
    for (int t = 0; t < 4; ++t)
        position.keyframes[QStringLiteral("translateX")].emplace_back(t, 0.1 * t, EasingMode::linear);
    const Effect scale(EffectType::scale);
    clip.effects.push_back(position);
    clip.effects.push_back(scale);
    return {clip.id, scale.id};
}

void keyframeWriteWithSeeding(benchmark::State& state) {
    bench::EngineHarness harness;
    Project project = bench::clipProject(1000);
    const SliderTarget target = prepareSliderClip(project);
    harness.app.adoptNewProject(project);
    const Project fresh = *harness.app.currentProject.get();
    harness.app.setCurrentTime(project.timeline.videoTracks[2].clips[60].timelineStart + 1.5);
    double value = 1.0;
    long allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        harness.app.currentProject = fresh; // the scale parameter is not animated yet
        harness.scheduler.runDue();
        const long before = bench::allocationCount();
        state.ResumeTiming();
        harness.engine.updateEffectParameter(target.scaleID, target.clipID, QStringLiteral("x"), value);
        state.PauseTiming();
        allocations += bench::allocationCount() - before;
        state.ResumeTiming();
        value = value == 1.0 ? 1.5 : 1.0;
    }
    const auto& clip = *harness.app.currentProject.get()->timeline.findClip(target.clipID);
    state.counters["seeded keyframes"] = double(clip.effects.back().keyframes.at(QStringLiteral("x")).size());
    state.counters["allocations"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(keyframeWriteWithSeeding)->Unit(benchmark::kMicrosecond);

void keyframeWriteSteady(benchmark::State& state) {
    bench::EngineHarness harness;
    Project project = bench::clipProject(1000);
    const SliderTarget target = prepareSliderClip(project);
    harness.app.adoptNewProject(project);
    harness.app.setCurrentTime(project.timeline.videoTracks[2].clips[60].timelineStart + 1.5);
    harness.engine.saveUndoState(QStringLiteral("Change Effect"));
    harness.engine.updateEffectParameter(target.scaleID, target.clipID, QStringLiteral("x"), 1.2);
    double value = 1.0;
    long allocations = 0;
    for (auto _ : state) {
        const long before = bench::allocationCount();
        harness.engine.updateEffectParameter(target.scaleID, target.clipID, QStringLiteral("x"), value);
        state.PauseTiming();
        allocations += bench::allocationCount() - before;
        harness.scheduler.runDue(); // superseded saves report on a later turn
        state.ResumeTiming();
        value = value == 1.0 ? 1.5 : 1.0;
    }
    state.counters["allocations"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(keyframeWriteSteady)->Unit(benchmark::kMicrosecond);

void volumeKeyframeMove(benchmark::State& state) {
    bench::EngineHarness harness;
    harness.app.adoptNewProject(bench::clipProject(1000));
    const Clip& clip = harness.app.currentProject.get()->timeline.audioTracks[2].clips[60];
    const Uuid clipID = clip.id;
    const Uuid keyID = clip.volumeKeyframes[1].id;
    harness.engine.beginVolumeKeyframeDrag(clipID);
    double time = 2.0;
    long allocations = 0;
    for (auto _ : state) {
        const long before = bench::allocationCount();
        harness.engine.moveVolumeKeyframe(clipID, keyID, time, 0.8);
        state.PauseTiming();
        allocations += bench::allocationCount() - before;
        harness.scheduler.runDue();
        state.ResumeTiming();
        time = time == 2.0 ? 2.5 : 2.0;
    }
    state.counters["allocations"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(volumeKeyframeMove)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
