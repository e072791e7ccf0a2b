// The app state's hot paths: a playhead tick (one PlayheadClock write per frame while playing,
// which must not allocate) and the undo snapshot every edit takes (the project handed over is
// split into parts, each shared with the snapshot below when equal; undo and redo take the current
// state apart the same way and move snapshots without copying them). "allocs/op" counts heap
// allocations per iteration.
#include "state/PlayheadClock.h"
#include "state/UndoRedoManager.h"

#include "support/AllocationCounter.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace cutova;

namespace {

// A busy project: `tracks` video and as many audio tracks of `clips` clips, each with an effect.
Project busyProject(int tracks, int clips) {
    Project project(QStringLiteral("Bench"), ProjectSettings{});
    const MediaReference media(QUrl::fromLocalFile(QStringLiteral("/media/clip.mov")),
                               QStringLiteral("clip.mov"), 10, MediaType::video, 1920, 1080);
    for (int t = 0; t < tracks; ++t) {
        Track& video = t == 0 ? project.timeline.videoTracks.front() : project.timeline.addVideoTrack();
        Track& audio = t == 0 ? project.timeline.audioTracks.front() : project.timeline.addAudioTrack();
        for (int c = 0; c < clips; ++c) {
            Clip clip(media, c * 10.0);
            clip.effects.push_back(Effect(EffectType::brightness));
            video.clips.push_back(clip);
            audio.clips.push_back(clip);
        }
    }
    return project;
}

void playheadTick(benchmark::State& state) {
    QObject context;
    PlayheadClock clock;
    double sink = 0;
    for (int i = 0; i < state.range(0); ++i)
        clock.time.subscribe(&context, [&sink](double t) { sink += t; });
    double t = 0;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        clock.time = t;
        t += 1.0 / 30;
    }
    state.counters["allocs/op"] = bench::allocationsPerIteration(before);
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(playheadTick)->Arg(1)->Arg(4);

void undoSnapshotPush(benchmark::State& state) {
    const Project project = busyProject(int(state.range(0)), int(state.range(1)));
    UndoRedoManager manager;
    const UuidSet selection{makeUuid()};
    for (auto _ : state)
        manager.pushSnapshot(project, selection, QStringLiteral("Move Clip"));
    state.counters["clips"] = double(state.range(0) * state.range(1) * 2);
}
BENCHMARK(undoSnapshotPush)->Args({2, 20})->Args({8, 100});

// One undo and one redo: each takes a snapshot of the current state and moves the other.
void undoRedoRoundTrip(benchmark::State& state) {
    const Project project = busyProject(int(state.range(0)), int(state.range(1)));
    UndoRedoManager manager;
    for (int i = 0; i < 10; ++i)
        manager.pushSnapshot(project, {}, QStringLiteral("Edit"));
    for (auto _ : state) {
        auto undone = manager.undo(project, {}, QStringLiteral("Edit"));
        auto redone = manager.redo(project, {}, QStringLiteral("Edit"));
        benchmark::DoNotOptimize(undone);
        benchmark::DoNotOptimize(redone);
    }
}
BENCHMARK(undoRedoRoundTrip)->Args({8, 100});

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
