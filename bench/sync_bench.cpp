// Cloud sync of a 1,000-clip project (eight tracks of 125 clips, each with an effect and volume
// keyframes) on both backends: the embedded SQLite store and a private PostgreSQL server on a
// Unix socket, started by the bench itself.
//
//   upload/<backend>        first upload of the whole project into a new zone: the project record,
//                           eight track records, a text track and the markers, with their payloads
//   incremental/<backend>   one track changed on device A: A uploads that one record, device B
//                           fetches the changes since its tokens and decodes the track
#include "support/BenchProjects.h"
#include "support/CloudBackends.h"
#include "sync/CloudKitSchema.h"
#include "sync/CloudKitSyncEngine.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

BENCHMARK_CAPTURE(upload, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(upload, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(incremental, sqlite, "sqlite")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(incremental, postgresql, "postgresql")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
