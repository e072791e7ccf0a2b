// One edit of a 1,000-clip project, the cost every gesture that ends in an edit pays on the main
// thread. Measured twice: the operation over values alone (copy of the project, the change, the
// overlap pass), and the whole commit through the engine and a real app state (the operation,
// the undo snapshot, the write-back, the change mark with its save request, and the rebuild
// request with its solo copy of the timeline). The target is under 2 ms for the whole commit.
#include "timeline/ClipMoving.h"

#include "support/EngineHarness.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

using namespace cutova;

namespace {

// 1,000 clips over four video and four audio tracks, each clip with an effect and two volume
// keyframes, laid end to end.
Project thousandClipProject() {
    Project project(QStringLiteral("Bench"), ProjectSettings{});
    const MediaReference video(QUrl::fromLocalFile(QStringLiteral("/media/take.mov")),
                               QStringLiteral("take.mov"), 10, MediaType::video, 1920, 1080);
    const MediaReference sound(QUrl::fromLocalFile(QStringLiteral("/media/sound.m4a")),
                               QStringLiteral("sound.m4a"), 10, MediaType::audio);
    for (int t = 0; t < 4; ++t) {
        Track& v = t == 0 ? project.timeline.videoTracks.front() : project.timeline.addVideoTrack();
        Track& a = t == 0 ? project.timeline.audioTracks.front() : project.timeline.addAudioTrack();
        for (int c = 0; c < 125; ++c) {
            for (Track* track : {&v, &a}) {
                Clip clip(track == &v ? video : sound, c * 4.0);
                clip.mediaDuration = 4;
                clip.effects.push_back(Effect(EffectType::brightness));
                clip.volumeKeyframes = {VolumeKeyframe(0, 1, EasingMode::linear),
                                        VolumeKeyframe(3, 0.5, EasingMode::linear)};
                track->clips.push_back(clip);
            }
        }
    }
    return project;
}

void moveClipValue(benchmark::State& state) {
    const Project project = thousandClipProject();
    const Uuid clip = project.timeline.videoTracks[2].clips[60].id;
    double to = 1000;
    for (auto _ : state) {
        auto moved = moveClip(project, clip, to, false);
        benchmark::DoNotOptimize(moved);
        to = to == 1000 ? 1004 : 1000;
    }
}
BENCHMARK(moveClipValue)->Unit(benchmark::kMicrosecond);

// The engine over a real app state whose saves and rebuilds wait on a virtual clock that never
// reaches them, so only the main-thread cost of the edit is measured.
void commitMoveClip(benchmark::State& state) {
    bench::EngineHarness harness;

    harness.app.adoptNewProject(thousandClipProject());
    const Uuid clip = harness.app.currentProject.get()->timeline.videoTracks[2].clips[60].id;
    double to = 1000;
    for (auto _ : state) {
        harness.engine.moveClip(clip, to);
        to = to == 1000 ? 1004 : 1000;
        state.PauseTiming();
        harness.scheduler.runDue(); // superseded saves report on a later turn
        state.ResumeTiming();
    }
    state.counters["undo steps"] = double(harness.app.undoRedoManager.undoStack().size());
}
BENCHMARK(commitMoveClip)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
