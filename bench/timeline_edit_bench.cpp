// One edit of a 1,000-clip project, the cost every gesture that ends in an edit pays on the main
// thread. Measured twice: the operation over values alone (copy of the project, the change, the
// overlap pass), and the whole commit through the engine and a real app state (the undo snapshot,
// the operation on the open project itself, the write-back, the change mark with its save request
// and the rebuild request, which share the edited project's parts with the snapshot below). The
// target is under 2 ms for the whole commit, and 10,000 clips within 4 times 1,000: the history
// takes what an edit left alone from the snapshot below by identity, so its cost follows the
// change rather than the project.
//
// The commit is measured in both phases of the undo history, at 1,000 and 10,000 clips: while
// the first 50 edits fill it (every snapshot is kept, so the edits' copies of the project land in
// memory the process has not used before, which is slow to touch), and once it is full (each
// edit drops the oldest snapshot). The filling phase runs once per case, first, on a heap that
// has not yet held a project of that size. "heap KiB/edit" is how much the heap in use grew per
// edit after the first (whose snapshot holds the whole project): what the history keeps of each
// edit while it fills, about nothing once it is full.
//
// The moved clip goes from the middle of its track to 500 s past the track's end and back by 4 s,
// at both sizes: it lands on no clip, so each edit does the same work (no neighbour is trimmed)
// and the two sizes compare like with like. Opening the project (not timed) takes it apart for
// the history and indexes its tracks, as opening one in the editor does.
#include "timeline/ClipMoving.h"
#include "timeline/ClipTrimming.h"

#include "state/SharedProject.h"

#include "support/BenchProjects.h"
#include "support/EngineHarness.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

using namespace cutova;

namespace {

Project thousandClipProject() {
    return bench::clipProject(1000);
}

// Where clip 60 of the third video track is moved to: 500 s past the track's end, clear of every clip.
double farTime(bench::EngineHarness& harness) {
    return harness.app.currentProject.get()->timeline.videoTracks[2].clips.latestEnd() + 500;
}

// Moves clip 60 of the third video track back and forth, one commit per iteration.
void moveBackAndForth(benchmark::State& state, bench::EngineHarness& harness, double far) {
    const Uuid clip = harness.app.currentProject.get()->timeline.videoTracks[2].clips[60].id;
    double to = far;
    std::size_t heapAfterFirst = 0;
    for (auto _ : state) {
        harness.engine.moveClip(clip, to);
        to = to == far ? far + 4 : far;
        state.PauseTiming();
        harness.scheduler.runDue(); // superseded saves report on a later turn
        if (heapAfterFirst == 0) heapAfterFirst = mallinfo2().uordblks;
        state.ResumeTiming();
    }
    state.counters["undo steps"] = double(harness.app.undoRedoManager.undoStack().size());
    const double grown = double(mallinfo2().uordblks) - double(heapAfterFirst);
    state.counters["heap KiB/edit"] =
        grown / 1024 / double(std::max<benchmark::IterationCount>(state.iterations() - 1, 1));
}

// The first 50 edits after opening a project: the undo history is filling.
void commitWhileHistoryFills(benchmark::State& state) {
    bench::EngineHarness harness;
    harness.app.adoptNewProject(bench::clipProject(int(state.range(0))));
    moveBackAndForth(state, harness, farTime(harness));
}
BENCHMARK(commitWhileHistoryFills)->Arg(1000)->Arg(10000)->Iterations(50)->Unit(benchmark::kMicrosecond);

// Edits once the history is full: each drops the oldest snapshot.
void commitWithFullHistory(benchmark::State& state) {
    bench::EngineHarness harness;
    harness.app.adoptNewProject(bench::clipProject(int(state.range(0))));
    const Uuid clip = harness.app.currentProject.get()->timeline.videoTracks[2].clips[60].id;
    const double far = farTime(harness);
    for (int i = 0; i < 50; ++i)
        harness.engine.moveClip(clip, i % 2 == 0 ? far : far + 4);
    harness.scheduler.runDue();
    moveBackAndForth(state, harness, far);
}
BENCHMARK(commitWithFullHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Splits and trims once the history is full, at 1,000 and 10,000 clips: each finds its clip by
// id before changing it, so what it costs should follow the clip, not the project. The splits cut
// a different clip of the video tracks in its middle each time (clip 60 of the third track first);
// the trims take 0.5 s off the end of clip 60 of the third video track and give it back.
std::vector<std::pair<Uuid, double>> timelineEditSplitTargets(const Project& project) {
    std::vector<std::pair<Uuid, double>> targets;
    const auto& tracks = project.timeline.videoTracks;
    for (std::size_t c = 60; c < tracks[2].clips.size(); ++c)
        for (const std::size_t t : {std::size_t{2}, std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
            const Clip& clip = tracks[t].clips[c];
            targets.emplace_back(clip.id, clip.timelineStart + clip.timelineDuration() / 2);
        }
    return targets;
}

void splitWithFullHistory(benchmark::State& state) {
    bench::EngineHarness harness;
    harness.app.adoptNewProject(bench::clipProject(int(state.range(0))));
    const auto targets = timelineEditSplitTargets(*harness.app.currentProject.get());
    std::size_t next = 0;
    for (; next < 50; ++next)
        harness.engine.splitClip(targets[next].first, targets[next].second);
    harness.scheduler.runDue();
    for (auto _ : state) {
        harness.engine.splitClip(targets[next].first, targets[next].second);
        ++next;
        state.PauseTiming();
        harness.scheduler.runDue();
        state.ResumeTiming();
    }
    state.counters["clips split"] = double(next);
}
BENCHMARK(splitWithFullHistory)->Arg(1000)->Arg(10000)->Iterations(300)->Unit(benchmark::kMicrosecond);

void trimWithFullHistory(benchmark::State& state) {
    bench::EngineHarness harness;
    harness.app.adoptNewProject(bench::clipProject(int(state.range(0))));
    const Uuid clip = harness.app.currentProject.get()->timeline.videoTracks[2].clips[60].id;
    const double zoom = 1;
    const double travel = trimDeltaSeconds(1, zoom) > 0 ? 0.5 / trimDeltaSeconds(1, zoom) : 0;
    bool shorten = true;
    for (int i = 0; i < 50; ++i, shorten = !shorten)
        harness.engine.trimClipTrailing(clip, shorten ? -travel : travel, zoom);
    harness.scheduler.runDue();
    for (auto _ : state) {
        harness.engine.trimClipTrailing(clip, shorten ? -travel : travel, zoom);
        shorten = !shorten;
        state.PauseTiming();
        harness.scheduler.runDue();
        state.ResumeTiming();
    }
    state.counters["undo steps"] = double(harness.app.undoRedoManager.undoStack().size());
}
BENCHMARK(trimWithFullHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// What opening a project adds to make its edits cheap: taking it apart for the history and
// indexing its tracks.
void takeApartAndIndexOnOpening(benchmark::State& state) {
    const Project opened = bench::clipProject(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Project project = opened;
        state.ResumeTiming();
        const SharedProject parts(project);
        parts.markAsOriginOf(project.timeline);
        for (auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks})
            for (Track& track : *tracks)
                track.clips.makeIndex();
        benchmark::DoNotOptimize(parts);
        state.PauseTiming();
        project = Project();
        state.ResumeTiming();
    }
}
BENCHMARK(takeApartAndIndexOnOpening)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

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

} // namespace

// `--commits CLIPS EDITS`: the same edits in a plain loop, history filled first, without the
// benchmark library (whose cycle counter valgrind cannot run), for instruction counts:
//   valgrind --tool=callgrind --toggle-collect='cutova::TimelineViewModel::commitEdit(*' ...
int plainCommits(int clips, int edits) {
    bench::EngineHarness harness;
    harness.app.adoptNewProject(bench::clipProject(clips));
    const Uuid clip = harness.app.currentProject.get()->timeline.videoTracks[2].clips[60].id;
    const double far = farTime(harness);
    for (int i = 0; i < edits; ++i) {
        harness.engine.moveClip(clip, i % 2 == 0 ? far : far + 4);
        harness.scheduler.runDue();
    }
    return harness.app.undoRedoManager.undoStack().empty() ? 1 : 0;
}

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc == 4 && std::string_view(argv[1]) == "--commits")
        return plainCommits(std::atoi(argv[2]), std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
