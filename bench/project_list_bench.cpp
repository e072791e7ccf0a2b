// The start screen's project list over 200 stored projects of a few hundred kilobytes each: a cold
// listing (a fresh store, every document decoded, side by side on the thread pool), a warm one
// (nothing changed since the last listing, nothing decoded) and one after a single project was
// saved (only that one decoded again). The store lists on the main thread at start, close, rename,
// duplicate, delete and import. Wall time is what the user waits; "projects" counts the entries.
#include "state/ProjectStorageService.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace cutova;

namespace {

constexpr int kProjects = 200;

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

void listCold(benchmark::State& state) {
    Library& library = Library::shared();
    for (auto _ : state) {
        ProjectStorageService store(library.folder.path(), library.scheduler);
        auto summaries = store.listProjects();
        if (summaries.size() != kProjects) state.SkipWithError("not every project was listed");
        benchmark::DoNotOptimize(summaries);
    }
    state.counters["projects"] = kProjects;
}
BENCHMARK(listCold)->Unit(benchmark::kMillisecond)->UseRealTime();

void listWarm(benchmark::State& state) {
    Library& library = Library::shared();
    ProjectStorageService store(library.folder.path(), library.scheduler);
    (void)store.listProjects();
    for (auto _ : state) {
        auto summaries = store.listProjects();
        benchmark::DoNotOptimize(summaries);
    }
    state.counters["projects"] = kProjects;
}
BENCHMARK(listWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void listAfterOneSave(benchmark::State& state) {
    Library& library = Library::shared();
    ProjectStorageService store(library.folder.path(), library.scheduler);
    (void)store.listProjects();
    Project& edited = library.projects.front();
    for (auto _ : state) {
        state.PauseTiming();
        edited.name += QLatin1Char('!');
        if (!store.saveProject(edited, {})) std::abort();
        state.ResumeTiming();
        auto summaries = store.listProjects();
        benchmark::DoNotOptimize(summaries);
    }
    state.counters["projects"] = kProjects;
}
BENCHMARK(listAfterOneSave)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
