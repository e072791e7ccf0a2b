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

// One case per edit a gesture ends in, and for undo and redo, once the history is full, at 1,000
// and 10,000 clips. Each timed step is followed by an untimed one that takes it back (an undo, or
// the redo of an undone step), so every step starts from the same project with the same changes
// per track since it was opened, whatever the size: the sizes compare like with like, and no
// case crosses a list's limit of changes that drops its index at one size and not the other.
//   move to space:  clip 60 of the third video track to 500 s past the track's end
//   move onto clip: the same clip onto the middle of clip 80 of its track (both neighbours trimmed)
//   trim:           0.5 s off the end of clip 60 of the third video track
//   split:          clip 60 of the third video track in its middle
//   undo, redo:     of the move to space, of the move onto a clip, and of the split
enum class Edit { moveToSpace, moveOntoClip, trim, split, undo, redo };

struct EditCase {
    bench::EngineHarness harness;
    Uuid clip;
    double far = 0;
    double ontoClip = 0;
    double splitAt = 0;
    double trimTravel = 0;

    explicit EditCase(int clips) {
        harness.app.adoptNewProject(bench::clipProject(clips));
        const Track& track = harness.app.currentProject.get()->timeline.videoTracks[2];
        clip = track.clips[60].id;
        far = farTime(harness);
        ontoClip = track.clips[80].timelineStart + track.clips[80].timelineDuration() / 2;
        splitAt = track.clips[60].timelineStart + track.clips[60].timelineDuration() / 2;
        trimTravel = trimDeltaSeconds(1, 1) > 0 ? 0.5 / trimDeltaSeconds(1, 1) : 0;
        // The history filled with edits of other tracks' clips, each undoable.
        for (int i = 0; i < int(UndoRedoManager::maxStackSize); ++i) {
            const Track& other = harness.app.currentProject.get()->timeline.videoTracks[std::size_t(i % 2 == 0 ? 0 : 3)];
            harness.engine.moveClip(other.clips[40].id, farTime(harness) + 100 + i);
        }
        harness.scheduler.runDue();
    }

    void run(Edit edit) {
        switch (edit) {
        case Edit::moveToSpace: harness.engine.moveClip(clip, far); break;
        case Edit::moveOntoClip: harness.engine.moveClip(clip, ontoClip); break;
        case Edit::trim: harness.engine.trimClipTrailing(clip, -trimTravel, 1); break;
        case Edit::split: harness.engine.splitClip(clip, splitAt); break;
        case Edit::undo: harness.app.undoLastEdit(); break;
        case Edit::redo: harness.app.redoLastEdit(); break;
        }
    }
};

// `edit`; an undo or redo is of `undone`, and a redo starts from its undone state.
void timeEdit(benchmark::State& state, Edit edit, Edit undone = Edit::moveToSpace) {
    EditCase bench(int(state.range(0)));
    if (edit == Edit::undo || edit == Edit::redo) bench.run(undone);
    if (edit == Edit::redo) bench.harness.app.undoLastEdit();
    bench.harness.scheduler.runDue();
    const UndoRedoManager& history = bench.harness.app.undoRedoManager;
    bool refused = false;
    for (auto _ : state) {
        bench.run(edit);
        state.PauseTiming();
        // An edit empties the redo stack; an undo fills it, a redo takes from it.
        refused |= edit == Edit::undo ? history.redoStack().empty() : !history.redoStack().empty();
        bench.harness.scheduler.runDue();
        if (edit == Edit::undo)
            bench.harness.app.redoLastEdit();
        else
            bench.harness.app.undoLastEdit();
        bench.harness.scheduler.runDue();
        state.ResumeTiming();
    }
    if (refused) state.SkipWithError("a step was refused");
}

void moveToSpace(benchmark::State& state) { timeEdit(state, Edit::moveToSpace); }
void moveOntoClip(benchmark::State& state) { timeEdit(state, Edit::moveOntoClip); }
void trim(benchmark::State& state) { timeEdit(state, Edit::trim); }
void split(benchmark::State& state) { timeEdit(state, Edit::split); }
void undo(benchmark::State& state) { timeEdit(state, Edit::undo); }
void redo(benchmark::State& state) { timeEdit(state, Edit::redo); }
void undoMoveOntoClip(benchmark::State& state) { timeEdit(state, Edit::undo, Edit::moveOntoClip); }
void redoMoveOntoClip(benchmark::State& state) { timeEdit(state, Edit::redo, Edit::moveOntoClip); }
void undoSplit(benchmark::State& state) { timeEdit(state, Edit::undo, Edit::split); }
void redoSplit(benchmark::State& state) { timeEdit(state, Edit::redo, Edit::split); }
BENCHMARK(moveToSpace)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(moveOntoClip)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(trim)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(split)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(undo)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(redo)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(undoMoveOntoClip)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(redoMoveOntoClip)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(undoSplit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(redoSplit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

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
