// Saving a project: the document of a 1,000- and a 10,000-clip project (bench::clipProject)
// encoded to its JSON bytes, and the whole save the store makes (bookmarks, encoding, the atomic
// write, whose sync to disk makes the wall time vary with the machine's other writes: the CPU
// time is the calling thread's own), timed per call; then an autosave of the 10,000-clip project through the store's real
// debounce on the main thread's event loop, with a 1 ms timer ticking on that loop: the longest
// gap between ticks is the longest the main thread was kept from its events while the save ran,
// and the most CPU time the main thread itself spent between two ticks tells its own work from
// waiting for a CPU on a busy machine.
//
//   bench_project_save_bench [benchmark flags]
#include "foundation/Scheduler.h"
#include "state/ProjectDocument.h"
#include "state/ProjectStorageService.h"

#include "support/BenchProjects.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <tuple>

using namespace cutova;

namespace {

// The CPU time the calling thread has used, in milliseconds.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// bench::clipProject(clips) with its two media files made (empty) in `folder`, so that saving
// bookmarks them, and its media list.
std::pair<Project, std::vector<MediaReference>> projectWithMedia(int clips, const QString& folder) {
    Project project = bench::clipProject(clips);
    std::vector<MediaReference> media;
    for (auto* tracks : {&project.timeline.videoTracks, &project.timeline.audioTracks}) {
        MediaReference reference = tracks->front().clips.front().mediaReference;
        const QString path = folder + QLatin1Char('/') + reference.fileName;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        reference.url = QUrl::fromLocalFile(path);
        for (Track& track : *tracks)
            for (Clip& clip : track.clips)
                clip.mediaReference.url = reference.url;
        media.push_back(reference);
    }
    return {std::move(project), std::move(media)};
}

void encodeDocument(benchmark::State& state) {
    QTemporaryDir folder;
    ProjectData data;
    std::tie(data.project, data.mediaReferences) = projectWithMedia(int(state.range(0)), folder.path());
    size_t bytes = 0;
    for (auto _ : state) {
        auto encoded = encodeJson(data);
        bytes = encoded ? size_t(encoded.value().size()) : 0;
        benchmark::DoNotOptimize(encoded);
    }
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(encodeDocument)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void saveProject(benchmark::State& state) {
    QTemporaryDir folder;
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    ProjectStorageService store(folder.path(), scheduler);
    const auto [project, media] = projectWithMedia(int(state.range(0)), folder.path());
    for (auto _ : state) {
        auto saved = store.saveProject(project, media);
        if (!saved) state.SkipWithError("the save failed");
    }
}
BENCHMARK(saveProject)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Autosaves of `clips` clips through the real scheduler, the event loop running; the longest
// gap between the ticks of a 1 ms timer from the request until the completion arrives, and the
// time from the debounce's end to the completion (which includes syncing the file to disk).
void autosaveStall(int clips) {
    QTemporaryDir folder;
    Scheduler& scheduler = Scheduler::main();
    ProjectStorageService store(folder.path(), scheduler);
    const auto [project, media] = projectWithMedia(clips, folder.path());
    for (int round = 0; round < 3; ++round) {
        // The editor hands over the parts it already shares with the newest undo snapshot.
        const SharedProject shared(project);
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, longest = 0, finishedAt = 0;
        double lastCpu = threadCpuMs(), busiest = 0;
        bool saved = false;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
            const double cpu = threadCpuMs();
            busiest = std::max(busiest, cpu - lastCpu);
            lastCpu = cpu;
        });
        tick.start(1);
        store.scheduleAutoSave(shared, media, [&](const AutoSaveOutcome& outcome) {
            saved = outcome.succeeded();
            finishedAt = clock.nsecsElapsed();
            // The completion comes on the main thread: the time since the last tick is part of the
            // stall when the save kept the loop from ticking.
            longest = std::max(longest, finishedAt - last);
            busiest = std::max(busiest, threadCpuMs() - lastCpu);
            loop.quit();
        });
        loop.exec();
        tick.stop();
        const double afterDebounce =
            double(finishedAt) / 1e6 - double(ProjectStorageService::autoSaveDelay.count()) / 1e6;
        std::printf("autosave of %d clips: %s, longest main-thread stall %.1f ms (its own CPU time %.1f ms), "
                    "done %.1f ms after the 2 s debounce\n",
                    clips, saved ? "saved" : "FAILED", double(longest) / 1e6, busiest, afterDebounce);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    autosaveStall(10000);
    return 0;
}
