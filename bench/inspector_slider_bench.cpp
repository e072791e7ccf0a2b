// One step of an effect slider drag in the clip inspector on a 500-clip project: the slider's
// value goes through the keyframeable row to the engine's live write (project copy with the one
// clip changed, write-back, debounced preview rebuild request), and the effects list then follows
// the changed project (every row handed its effect again, the values re-read). The target is
// under 2 ms per step. The rebuild itself waits on a virtual clock and is not measured.
#include "design/EffectParameterSlider.h"
#include "inspector/EffectRowView.h"
#include "inspector/EffectsListSection.h"
#include "inspector/KeyframeableParameterRow.h"
#include "support/BenchProjects.h"
#include "support/EngineHarness.h"

#include <QApplication>
#include <QDir>

#include <benchmark/benchmark.h>

using namespace cutova;

namespace {

void sliderStep(benchmark::State& state) {
    bench::EngineHarness harness;
    Project project = bench::clipProject(500);
    Clip& clip = project.timeline.videoTracks[2].clips[30];
    // Five effects in the list, as a graded clip would carry.
    for (EffectType type : {EffectType::contrast, EffectType::vignette, EffectType::sharpen, EffectType::chromaKey})
        clip.effects.push_back(Effect(type));
    const Uuid clipID = clip.id;
    harness.app.adoptNewProject(project);
    harness.app.setCurrentTime(clip.timelineStart + 1);
    EffectsListSection section(harness.app, harness.engine, clipID, {});
    section.resize(300, 900);
    KeyframeableParameterRow* row = section.rows().front()->parameterRows().front();
    ParameterSliderBar* bar = row->slider()->slider();
    bar->onPress();
    int position = 0;
    std::size_t requests = 0;
    for (auto _ : state) {
        const std::int64_t before = harness.builder.rebuildGeneration;
        bar->onMove(position);
        requests += std::size_t(harness.builder.rebuildGeneration - before);
        position = (position + 37) % ParameterSliderBar::kSteps;
    }
    bar->onRelease();
    state.counters["rebuild requests per step"] =
        benchmark::Counter(double(requests), benchmark::Counter::kAvgIterations);
    state.counters["rows"] = double(section.rows().size());
}
BENCHMARK(sliderStep)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// The engine's share of the step alone, on the same project, for comparison.
void engineWriteOnly(benchmark::State& state) {
    bench::EngineHarness harness;
    Project project = bench::clipProject(500);
    Clip& clip = project.timeline.videoTracks[2].clips[30];
    const Effect contrast(EffectType::contrast);
    clip.effects.push_back(contrast);
    const Uuid clipID = clip.id;
    harness.app.adoptNewProject(project);
    harness.app.setCurrentTime(clip.timelineStart + 1);
    harness.engine.saveUndoState(QStringLiteral("Change Effect"));
    double value = 1;
    for (auto _ : state) {
        harness.engine.updateEffectParameter(contrast.id, clipID, QStringLiteral("intensity"), value);
        value = value == 1 ? 1.5 : 1;
    }
}
BENCHMARK(engineWriteOnly)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
