// An editor's window while another account floods its change channel: three sessions of a
// stranger send notifications on the owner's channel as fast as a private PostgreSQL server (on a
// Unix socket, started by the bench itself) takes them, for three seconds, while the owner's
// container listens on the main thread's event loop. "stall_ms" is the longest the event loop
// went without running a 1 ms timer (the window's longest freeze, on a loaded machine partly the
// scheduler's), "stall_cpu_ms" the most the main thread itself ran between two turns of that
// timer (the freeze the flood's handling costs the window), "notices" how many the container
// read, "looks" how many looks at the store they cost.
#include "support/PostgresCluster.h"
#include "support/PostgresSession.h"

#include "cloud/PostgresCloudContainer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <thread>

using namespace cutova;

namespace {

struct Server {
    std::unique_ptr<testing::PostgresCluster> cluster = testing::PostgresCluster::makePrivate({});
    PostgresConnectionSettings admin;
    bool ready = false;
    Server() {
        if (!cluster->isRunning()) return;
        admin = {cluster->socketDirectory(), cluster->port(), cluster->database(), cluster->adminUser(), cluster->adminPassword()};
        ready = PostgresCloudContainer::installSchema(admin).ok() &&
                PostgresCloudContainer::createUser(admin, QStringLiteral("olga"), QStringLiteral("olga secret")).ok() &&
                PostgresCloudContainer::createUser(admin, QStringLiteral("stan"), QStringLiteral("stan secret")).ok();
    }
    PostgresConnectionSettings as(const QString& user) const {
        PostgresConnectionSettings s = admin;
        s.user = user;
        s.password = user + QStringLiteral(" secret");
        return s;
    }
};

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <typename Done>
void pumpUntil(Done done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_NoticeFlood(benchmark::State& state) {
    static Server server;
    if (!server.ready) {
        state.SkipWithError("the private PostgreSQL server did not start");
        return;
    }
    PostgresCloudContainer olga(server.as(QStringLiteral("olga")));
    olga.setPushHandler([](const QString&) {});
    (void)olga.privateCloudDatabase().saveSubscription(CloudSubscription{QStringLiteral("changes"), true});
    pumpUntil([&] { return olga.pushWatchCounts().looks >= 1 && !olga.pushWatchCounts().lookPending; }, 10000);
    double worst = 0, worstCpu = 0;
    std::uint64_t notices = 0, looks = 0;
    for (auto _ : state) {
        const auto before = olga.pushWatchCounts();
        std::atomic<bool> stop{false};
        std::vector<std::thread> flooders;
        for (int i = 0; i < 3; ++i)
            flooders.emplace_back([&] {
                const PostgresConnectionSettings s = server.as(QStringLiteral("stan"));
                testing::PostgresSession stan({s.host, s.port, s.database, s.user, s.password});
                while (!stop)
                    (void)stan.run(QStringLiteral("SELECT count(pg_notify('cutova_push_' || md5('olga'), repeat('x', 7900) || g)) "
                                                  "FROM generate_series(1, 1000) g"));
            });
        // The window: a 1 ms timer, and the longest gap between two of its turns.
        QElapsedTimer clock, since;
        clock.start();
        since.start();
        double longest = 0, longestCpu = 0, cpuBefore = threadCpuMs();
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, since.nsecsElapsed() / 1e6);
            since.restart();
            const double cpu = threadCpuMs();
            longestCpu = std::max(longestCpu, cpu - cpuBefore);
            cpuBefore = cpu;
        });
        tick.start();
        pumpUntil([] { return false; }, 3000);
        stop = true;
        for (std::thread& t : flooders) t.join();
        pumpUntil([&] { return !olga.pushWatchCounts().lookPending; }, 5000);
        tick.stop();
        worst = std::max(worst, longest);
        worstCpu = std::max(worstCpu, longestCpu);
        notices += olga.pushWatchCounts().wakeUps - before.wakeUps;
        looks += olga.pushWatchCounts().looks - before.looks;
    }
    olga.setPushHandler({});
    state.counters["stall_ms"] = worst;
    state.counters["stall_cpu_ms"] = worstCpu;
    state.counters["notices"] = double(notices);
    state.counters["looks"] = double(looks);
}
BENCHMARK(BM_NoticeFlood)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
