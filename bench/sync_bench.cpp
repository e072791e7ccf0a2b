// Cloud sync of a 1,000-clip project (eight tracks of 125 clips, each with an effect and volume
// keyframes) on both backends: the embedded SQLite store and a private PostgreSQL server on a
// Unix socket, started by the bench itself.
//
//   upload/<backend>        first upload of the whole project into a new zone: the project record,
//                           eight track records, a text track and the markers, with their payloads
//   incremental/<backend>   one track changed on device A: A uploads that one record, device B
//                           fetches the changes since its tokens and decodes the track
//   coordinator/<backend>   the sync coordinator's calls as the main thread sees them: its start,
//                           the upload after a save (the whole project into a new zone, then one
//                           changed track) and another device's fetch of each. The database work
//                           runs on the coordinator's worker; what is timed is each turn the main
//                           thread spends in the coordinator (the call itself, then each turn that
//                           publishes an outcome) until the work is done. The counters give the
//                           longest such turn of each call over the iterations (the window's
//                           longest stall), and the "_done_ms" ones how long each call took to
//                           finish, in milliseconds
//   payloads/<backend>      a 10,000-clip project uploaded, then edited twelve times (one track a
//                           time) while another device fetches each change: "stored_mb" is what
//                           the store keeps of the project's payloads, "live_mb" what the records
//                           now name, "cached_mb" the other device's cache (it keeps no payload
//                           once nothing names it, here without the grace period readers get)
#include "support/BenchProjects.h"
#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"
#include "sync/CloudKitSyncEngine.h"
#include "sync/CloudSyncCoordinator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>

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

// What one turn of the main thread took, in milliseconds.
template <class Call> double turnMilliseconds(Call call) {
    QElapsedTimer timer;
    timer.start();
    call();
    return double(timer.nsecsElapsed()) / 1e6;
}

struct MainThreadCost {
    double longestTurn = 0; // the longest the main thread was kept from anything else
    double done = 0;        // until the call's outcome was published
};

// Makes the call on the main thread, then lets the main thread turn (running what the worker
// hands back through the scheduler) until the coordinator has no cloud work left.
template <class Call> MainThreadCost mainThreadCost(CloudSyncCoordinator& coordinator, Scheduler& scheduler, Call call) {
    QElapsedTimer total;
    total.start();
    MainThreadCost cost;
    cost.longestTurn = turnMilliseconds(call);
    while (coordinator.hasCloudWorkInFlight()) {
        cost.longestTurn = std::max(cost.longestTurn, turnMilliseconds([&] { scheduler.runDue(); }));
        QThread::usleep(200);
    }
    cost.done = double(total.nsecsElapsed()) / 1e6;
    return cost;
}

void keepLongest(MainThreadCost& kept, const MainThreadCost& cost) {
    kept.longestTurn = std::max(kept.longestTurn, cost.longestTurn);
    kept.done = std::max(kept.done, cost.done);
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
    MainThreadCost start = mainThreadCost(sender, scheduler, [&] { sender.setup(); });
    keepLongest(start, mainThreadCost(receiver, scheduler, [&] { receiver.setup(); }));
    const Project base = bench::clipProject(1000);
    MainThreadCost whole, fetchWhole, track, fetchTrack;
    int round = 0;
    for (auto _ : state) {
        Project project = base;
        project.id = makeUuid();
        project.isCloudEnabled = true;
        sender.projectDidSave(project);
        // The upload starts when its delay is over, on the scheduler's (the main) thread.
        keepLongest(whole, mainThreadCost(sender, scheduler, [&] { scheduler.advance(CloudSyncCoordinator::uploadDelay); }));
        keepLongest(fetchWhole, mainThreadCost(receiver, scheduler, [&] { receiver.performIncrementalSync(); }));
        project.timeline.videoTracks[1].clips[7].volume = 0.5 + 0.001 * (++round % 100);
        sender.projectDidSave(project);
        keepLongest(track, mainThreadCost(sender, scheduler, [&] { scheduler.advance(CloudSyncCoordinator::uploadDelay); }));
        keepLongest(fetchTrack, mainThreadCost(receiver, scheduler, [&] { receiver.performIncrementalSync(); }));
        if (sender.syncState.get().kind != SyncState::Kind::synced) {
            state.SkipWithError("the upload did not go through");
            break;
        }
    }
    const std::pair<const char*, MainThreadCost*> costs[] = {
        {"setup", &start}, {"upload_whole", &whole}, {"fetch_whole", &fetchWhole}, {"upload_track", &track}, {"fetch_track", &fetchTrack}};
    for (const auto& [name, cost] : costs) {
        state.counters[std::string(name) + "_ms"] = cost->longestTurn;
        state.counters[std::string(name) + "_done_ms"] = cost->done;
    }
}

void payloads(benchmark::State& state, const char* backendName) {
    testing::CloudBackend* backend = backendNamed(backendName);
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) {
        state.SkipWithError(reason.toUtf8().constData());
        return;
    }
    auto folderBytes = [](const QString& path) {
        qint64 bytes = 0;
        for (const QFileInfo& file : QDir(path).entryInfoList(QDir::Files)) bytes += file.size();
        return bytes;
    };
    constexpr double megabyte = 1024.0 * 1024.0;
    for (auto _ : state) {
        Device a(*backend);
        QTemporaryDir cacheFolder, folder;
        UserDefaults defaults(folder.filePath(QStringLiteral("defaults.ini")));
        SyncIdentity identity(defaults);
        auto other = backend->open(QStringLiteral("bench"), CloudStoreOptions{.assetCacheDirectory = cacheFolder.path(),
                                                                              .assetCacheGraceSeconds = 0,
                                                                              .assetCachePruneIntervalSeconds = 0});
        CloudKitSyncEngine b(*other, identity, defaults);
        Project project = bench::clipProject(10000);
        (void)a.engine.uploadProject(project);
        (void)a.engine.uploadTracks(project);
        (void)b.fetchChanges();
        for (int edit = 0; edit < 12; ++edit) {
            Track& track = project.timeline.videoTracks[edit % project.timeline.videoTracks.size()];
            track.clips[edit].volume = 0.25 + 0.01 * edit;
            auto sent = a.engine.uploadTracks(project);
            auto changes = b.fetchChanges();
            if (!sent || !changes) {
                state.SkipWithError("an edit did not sync");
                return;
            }
        }
        qint64 live = 0;
        auto everything = a.container->privateCloudDatabase().fetchZoneChanges(CloudKitSchema::projectZoneID(project.id), std::nullopt);
        if (everything)
            for (const CloudRecord& r : everything->changedRecords)
                for (const auto& [key, value] : r.fields)
                    if (const auto* asset = std::get_if<CloudAsset>(&value)) live += QFileInfo(asset->filePath).size();
        const auto stored = backend->storedAssets(QStringLiteral("bench"), CloudKitSchema::projectZoneID(project.id).zoneName);
        state.counters["stored_mb"] = double(stored.bytes) / megabyte;
        state.counters["live_mb"] = double(live) / megabyte;
        state.counters["cached_mb"] = double(folderBytes(cacheFolder.path())) / megabyte;
    }
}

BENCHMARK_CAPTURE(upload, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(upload, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(incremental, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(incremental, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(coordinator, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(coordinator, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(payloads, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(payloads, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
