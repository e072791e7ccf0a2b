// One step of a slider drag in the text inspectors on a 500-clip project with 300 captions: the
// slider's value goes through the inspector's gesture to the engine's live write (project copy with
// the one overlay changed, write-back, video composition refresh request), and the inspector then
// follows the changed project (every section re-read). Measured for the Size row of the inspector
// of one overlay (a keyframed row) and the Size row of the multi-text inspector over 20 overlays.
// The target is under 2 ms per step.
#include "design/EffectParameterSlider.h"
#include "support/BenchProjects.h"
#include "support/EngineHarness.h"
#include "text/MultiTextInspectorView.h"
#include "text/TextInspectorView.h"

#include <QApplication>

#include <benchmark/benchmark.h>

using namespace cutova;

namespace {

// The clip project with three caption tracks of 100 captions each, every caption with word timings.
Project captionProject() {
    Project project = bench::clipProject(500);
    for (int t = 0; t < 3; ++t) {
        std::vector<TextOverlay> overlays;
        for (int i = 0; i < 100; ++i) {
            TextOverlay caption(QStringLiteral("one two three four five six"), i * 2.0, 2);
            std::vector<WordTiming> words;
            for (int w = 0; w < 6; ++w)
                words.emplace_back(QStringLiteral("word"), w / 3.0, 1 / 3.0, 0.9f);
            caption.wordTimings = words;
            caption.captionHighlightStyle = CaptionHighlightStyle::karaoke;
            overlays.push_back(caption);
        }
        project.timeline.textTracks.push_back(TextTrack(QStringLiteral("Captions %1").arg(t + 1), overlays));
    }
    return project;
}

// Each step also runs what it posted for the next turn of the main loop (the video composition
// refresh), as the application's event loop would.
void drive(benchmark::State& state, Scheduler& scheduler, ParameterSliderBar* bar) {
    bar->onPress();
    int position = 0;
    for (auto _ : state) {
        bar->onMove(position);
        scheduler.runDue();
        position = (position + 37) % ParameterSliderBar::kSteps;
    }
    bar->onRelease();
}

void singleOverlaySizeStep(benchmark::State& state) {
    bench::EngineHarness harness;
    const Project project = captionProject();
    const TextOverlay& overlay = project.timeline.textTracks.back().overlays[50];
    harness.app.adoptNewProject(project);
    harness.app.setCurrentTime(overlay.timelineStart + 1);
    TextInspectorView inspector(harness.app, harness.engine, overlay.id, harness.scheduler, harness.defaults);
    inspector.resize(300, 1600);
    drive(state, harness.scheduler, inspector.controls().size->slider()->slider());
}
BENCHMARK(singleOverlaySizeStep)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void multiOverlaySizeStep(benchmark::State& state) {
    bench::EngineHarness harness;
    const Project project = captionProject();
    UuidSet ids;
    const std::size_t first = project.timeline.textTracks.size() - 3; // the caption tracks
    for (std::size_t i = 0; i < 20; ++i)
        ids.insert(project.timeline.textTracks[first + i % 3].overlays[i * 4].id);
    harness.app.adoptNewProject(project);
    harness.app.selectedTextOverlayIDs = ids;
    MultiTextInspectorView inspector(harness.app, harness.engine, harness.defaults);
    inspector.resize(300, 1100);
    drive(state, harness.scheduler, inspector.controls().size->slider()->slider());
}
BENCHMARK(multiOverlaySizeStep)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// The engine's share of the single step alone, on the same project, for comparison.
void engineWriteOnly(benchmark::State& state) {
    bench::EngineHarness harness;
    const Project project = captionProject();
    const TextOverlay& overlay = project.timeline.textTracks.back().overlays[50];
    harness.app.adoptNewProject(project);
    harness.app.setCurrentTime(overlay.timelineStart + 1);
    double size = 40;
    for (auto _ : state) {
        harness.engine.setTextPropertyAtPlayhead(overlay.id, QStringLiteral("fontSize"), size);
        harness.scheduler.runDue();
        size = size == 40 ? 60 : 40;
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
