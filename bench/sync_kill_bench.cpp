// A device killed with SIGKILL at random points of its multi-track edits and of the uploads its
// next launch makes of what the killed one left, round after round, on both backends: the rounds
// of the own-save kill test (tests/core/sync/cloud_own_save_after_kill_test.cpp), many more of
// them. Each round is one killed launch (its kill drawn from the round's seed) and one that
// settles; then the server, the killed device and another device are compared.
// Counters: "rounds", "converged" (rounds ending with one version on the three), "with_conflicts"
// (rounds in which a conflict was raised), "killed_by_parent" (launches that passed the write they
// were to die at and were killed after their edit settled). The argument is the number of rounds.
#include "core/sync/OwnSaveKills.h"
#include "support/CloudBackends.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace cutova {
namespace {

void ownSaveKills(benchmark::State& state, const char* backendName) {
    auto backend = testing::makeBackend(QString::fromLatin1(backendName));
    if (const QString reason = backend->unavailableReason(); !reason.isEmpty()) {
        state.SkipWithError(reason.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        QTemporaryDir store, home;
        testing::CrashedEditorSetup setup;
        std::unique_ptr<CloudContainer> container = testing::prepareCrashedEditor(
            setup, *backend, QString::fromLatin1(backendName), QStringLiteral("ownsaves"), store.path(), home.path());
        testing::CloudEditorInstance other(std::move(container));
        other.coordinator.setup();
        other.settle();
        Project project = testing::ownSaveProject(300);
        other.app.currentProject = project;
        other.coordinator.enableCloudSync(project.id);
        other.settle();
        setup.projectID = project.id;
        {
            ProjectStorageService theirs(home.filePath(QStringLiteral("Projects")), other.scheduler);
            if (!theirs.saveProject(other.project(), {})) state.SkipWithError("the project could not be written");
        }
        const auto result = testing::killOwnSaveRounds(setup, other, QCoreApplication::applicationFilePath(), {},
                                                       int(state.range(0)), 1, 53);
        for (const QString& failure : result.failures) std::fprintf(stderr, "%s\n", failure.toUtf8().constData());
        state.counters["rounds"] = result.rounds;
        state.counters["converged"] = result.converged;
        state.counters["with_conflicts"] = result.withConflicts;
        state.counters["killed_by_parent"] = result.killedByParent;
    }
}

BENCHMARK_CAPTURE(ownSaveKills, sqlite, "sqlite")->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(ownSaveKills, postgresql, "postgresql")->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
} // namespace cutova

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Launched again by the benchmark as the device it kills.
    if (auto setup = cutova::testing::crashedEditorSetup()) {
        const QByteArray seed = qgetenv(cutova::testing::ownSaveSeedVariable);
        return cutova::testing::runOwnSaveLaunch(*setup, seed.toUInt());
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
