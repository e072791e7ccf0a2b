// The start screen's project list over 200 stored projects of a few hundred kilobytes each. The
// store lists without decoding on the calling (main) thread: what it knows is published at once,
// new or changed documents are decoded on the thread pool and published when they land.
//
//   listCold            a fresh store: every document decoded in the background
//   listWarm            nothing changed since the last listing: complete at once
//   listAfterOwnSave    the store saved one project itself: it knows the summary, complete at once
//   listAfterOutsideChange  another program rewrote one document: that one is decoded again
//
// Wall time is until the full listing is published; "main_ms" is what the main thread spends in
// the request and in taking the decoded summaries in, i.e. how long the user interface is blocked.
#include "state/ProjectStorageService.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace cutova;

namespace {

constexpr int kProjects = 200;
using Clock = std::chrono::steady_clock;

// A project of four tracks of 60 clips, each with an effect: about 300 KB of JSON.
Project storedProject(int index) {
    Project project(QStringLiteral("Project %1").arg(index), ProjectSettings{});
    const MediaReference media(QUrl::fromLocalFile(QStringLiteral("/media/clip.mov")),
                               QStringLiteral("clip.mov"), 10, MediaType::video, 1920, 1080);
    for (int t = 0; t < 2; ++t) {
        Track& video = t == 0 ? project.timeline.videoTracks.front() : project.timeline.addVideoTrack();
        Track& audio = t == 0 ? project.timeline.audioTracks.front() : project.timeline.addAudioTrack();
        for (int c = 0; c < 60; ++c) {
            Clip clip(media, c * 10.0);
            clip.effects.push_back(Effect(EffectType::brightness));
            video.clips.push_back(clip);
            audio.clips.push_back(clip);
        }
    }
    return project;
}

struct Library {
    QTemporaryDir folder;
    Scheduler scheduler{Scheduler::Mode::virtualTime};
    std::vector<Project> projects;

    Library() {
        ProjectStorageService store(folder.path(), scheduler);
        for (int i = 0; i < kProjects; ++i) {
            projects.push_back(storedProject(i));
            if (!store.saveProject(projects.back(), {})) std::abort();
        }
    }
    static Library& shared() {
        static Library library;
        return library;
    }
};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Requests a listing and waits for the full one; returns the main thread's share in ms.
double listFully(ProjectStorageService& store, Scheduler& scheduler, benchmark::State& state) {
    std::size_t listed = 0;
    const auto publish = [&listed](std::vector<ProjectSummary> summaries) { listed = summaries.size(); };
    auto start = Clock::now();
    store.listProjects(publish);
    double main = millisecondsSince(start);
    while (store.isListingPending()) {
        QThreadPool::globalInstance()->waitForDone(); // the main thread would run its event loop here
        start = Clock::now();
        scheduler.runDue();
        main += millisecondsSince(start);
    }
    if (listed != kProjects) state.SkipWithError("not every project was listed");
    return main;
}

void report(benchmark::State& state, double mainMs) {
    state.counters["projects"] = kProjects;
    state.counters["main_ms"] = benchmark::Counter(mainMs, benchmark::Counter::kAvgIterations);
}

void listCold(benchmark::State& state) {
    Library& library = Library::shared();
    double main = 0;
    for (auto _ : state) {
        ProjectStorageService store(library.folder.path(), library.scheduler);
        main += listFully(store, library.scheduler, state);
    }
    report(state, main);
}
BENCHMARK(listCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void listWarm(benchmark::State& state) {
    Library& library = Library::shared();
    ProjectStorageService store(library.folder.path(), library.scheduler);
    (void)listFully(store, library.scheduler, state);
    double main = 0;
    for (auto _ : state)
        main += listFully(store, library.scheduler, state);
    report(state, main);
}
BENCHMARK(listWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void listAfterOwnSave(benchmark::State& state) {
    Library& library = Library::shared();
    ProjectStorageService store(library.folder.path(), library.scheduler);
    (void)listFully(store, library.scheduler, state);
    Project& edited = library.projects.front();
    double main = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edited.name += QLatin1Char('!');
        if (!store.saveProject(edited, {})) std::abort();
        state.ResumeTiming();
        main += listFully(store, library.scheduler, state);
    }
    report(state, main);
}
BENCHMARK(listAfterOwnSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void listAfterOutsideChange(benchmark::State& state) {
    Library& library = Library::shared();
    ProjectStorageService store(library.folder.path(), library.scheduler);
    ProjectStorageService outside(library.folder.path(), library.scheduler);
    (void)listFully(store, library.scheduler, state);
    Project& edited = library.projects.back();
    double main = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edited.name += QLatin1Char('!');
        if (!outside.saveProject(edited, {})) std::abort();
        state.ResumeTiming();
        main += listFully(store, library.scheduler, state);
    }
    report(state, main);
}
BENCHMARK(listAfterOutsideChange)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
