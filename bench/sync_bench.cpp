// Cloud sync of a 1,000-clip project (eight tracks of 125 clips, each with an effect and volume
// keyframes) on both backends: the embedded SQLite store and a private PostgreSQL server on a
// Unix socket, started by the bench itself.
//
//   upload/<backend>        first upload of the whole project into a new zone: the project record,
//                           eight track records, a text track and the markers, with their payloads
//   incremental/<backend>   one track changed on device A: A uploads that one record, device B
//                           fetches the changes since its tokens and decodes the track
//   coordinator/<backend>   the sync coordinator's calls, each timed as the main thread runs it
//                           (the coordinator calls the engine synchronously): its start, the
//                           upload after a save (the whole project into a new zone, then one
//                           changed track) and another device's fetch of each; the counters
//                           give the longest of each call over the iterations, in milliseconds
#include "support/BenchProjects.h"
#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"
#include "sync/CloudKitSyncEngine.h"
#include "sync/CloudSyncCoordinator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace cutova;

namespace {

struct Device {
    explicit Device(testing::CloudBackend& backend) : container(backend.open(QStringLiteral("bench"))),
                                                       engine(*container, identity, defaults) {}
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
    SyncIdentity identity{defaults};
    std::unique_ptr<CloudContainer> container;
    CloudKitSyncEngine engine;
};

testing::CloudBackend* backendNamed(const char* name) {
    static std::map<std::string, std::unique_ptr<testing::CloudBackend>> backends;
    auto& backend = backends[name];
    if (!backend) backend = testing::makeBackend(QString::fromLatin1(name));
    return backend.get();
}

void upload(benchmark::State& state, const char* backendName) {
    testing::CloudBackend* backend = backendNamed(backendName);
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) {
        state.SkipWithError(reason.toUtf8().constData());
        return;
    }
    Device device(*backend);
    const Project base = bench::clipProject(1000);
    for (auto _ : state) {
        Project project = base;
        project.id = makeUuid(); // a new zone each time: the whole project goes up
        auto sentProject = device.engine.uploadProject(project);
        auto sent = device.engine.uploadTracks(project);
        if (!sentProject || !sent) state.SkipWithError("upload failed");
    }
}

void incremental(benchmark::State& state, const char* backendName) {
    testing::CloudBackend* backend = backendNamed(backendName);
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) {
        state.SkipWithError(reason.toUtf8().constData());
        return;
    }
    Device a(*backend), b(*backend);
    Project project = bench::clipProject(1000);
    (void)a.engine.uploadProject(project);
    (void)a.engine.uploadTracks(project);
    (void)b.engine.fetchChanges();
    int round = 0;
    for (auto _ : state) {
        project.timeline.videoTracks[1].clips[7].volume = 0.5 + 0.001 * (++round % 100);
        auto sent = a.engine.uploadTracks(project);
        auto changes = b.engine.fetchChanges();
        if (!sent || sent.value() != 1 || !changes || changes->changedRecords.size() != 1) {
            state.SkipWithError("the incremental sync did not carry exactly one track");
            break;
        }
        auto track = CloudKitSchema::trackFromRecord(changes->changedRecords.front());
        benchmark::DoNotOptimize(track);
    }
}

// What one call on the main thread took, in milliseconds.
template <class Call> double mainThreadMilliseconds(Call call) {
    QElapsedTimer timer;
    timer.start();
    call();
    return double(timer.nsecsElapsed()) / 1e6;
}

void coordinator(benchmark::State& state, const char* backendName) {
    testing::CloudBackend* backend = backendNamed(backendName);
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) {
        state.SkipWithError(reason.toUtf8().constData());
        return;
    }
    Device a(*backend), b(*backend);
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    CloudSyncCoordinator sender(a.engine, a.identity, scheduler), receiver(b.engine, b.identity, scheduler);
    double start = mainThreadMilliseconds([&] { sender.setup(); });
    start = std::max(start, mainThreadMilliseconds([&] { receiver.setup(); }));
    const Project base = bench::clipProject(1000);
    double whole = 0, fetchWhole = 0, track = 0, fetchTrack = 0;
    int round = 0;
    for (auto _ : state) {
        Project project = base;
        project.id = makeUuid();
        project.isCloudEnabled = true;
        sender.projectDidSave(project);
        // The upload runs when its delay is over, on the scheduler's (the main) thread.
        whole = std::max(whole, mainThreadMilliseconds([&] { scheduler.advance(CloudSyncCoordinator::uploadDelay); }));
        fetchWhole = std::max(fetchWhole, mainThreadMilliseconds([&] { receiver.performIncrementalSync(); }));
        project.timeline.videoTracks[1].clips[7].volume = 0.5 + 0.001 * (++round % 100);
        sender.projectDidSave(project);
        track = std::max(track, mainThreadMilliseconds([&] { scheduler.advance(CloudSyncCoordinator::uploadDelay); }));
        fetchTrack = std::max(fetchTrack, mainThreadMilliseconds([&] { receiver.performIncrementalSync(); }));
        if (sender.syncState.get().kind != SyncState::Kind::synced) {
            state.SkipWithError("the upload did not go through");
            break;
        }
    }
    state.counters["setup_ms"] = start;
    state.counters["upload_whole_ms"] = whole;
    state.counters["fetch_whole_ms"] = fetchWhole;
    state.counters["upload_track_ms"] = track;
    state.counters["fetch_track_ms"] = fetchTrack;
}

BENCHMARK_CAPTURE(upload, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(upload, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(incremental, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(incremental, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(coordinator, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(coordinator, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
