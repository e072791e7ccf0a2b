// Hot paths of the observation layer: a playhead tick is one Published<double> assignment seen by
// every view that draws from the clock, and the scheduler's periodic task drives such ticks. Both
// must run without allocating once set up; "allocs/op" reports heap allocations per iteration.
#include "foundation/Published.h"
#include "foundation/Scheduler.h"

#include "support/AllocationCounter.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace cutova;

static void publishedTick(benchmark::State& state) {
    QObject context;
    cutova::Published<double> time{0.0};
    double sink = 0;
    for (int i = 0; i < state.range(0); ++i)
        time.subscribe(&context, [&sink](double t) { sink += t; });
    double t = 0;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        time = t;
        t += 1.0 / 30;
    }
    state.counters["allocs/op"] = bench::allocationsPerIteration(before);
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(publishedTick)->Arg(1)->Arg(8)->Arg(32);

static void schedulerPeriodicTick(benchmark::State& state) {
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    long ticks = 0;
    scheduler.every(33'333'333ns, [&ticks] { ++ticks; });
    const long before = bench::allocationCount();
    for (auto _ : state)
        scheduler.advance(33'333'333ns);
    state.counters["allocs/op"] = bench::allocationsPerIteration(before);
    benchmark::DoNotOptimize(ticks);
}
BENCHMARK(schedulerPeriodicTick);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
