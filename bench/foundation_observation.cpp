// Hot paths of the observation layer: a playhead tick is one Published<double> assignment seen by
// every view that draws from the clock, and the scheduler's periodic task drives such ticks. Both
// must run without allocating once set up; "allocs/op" reports heap allocations per iteration.
#include "foundation/Published.h"
#include "foundation/Scheduler.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace cutova;

static void publishedTick(benchmark::State& state) {
    QObject context;
    cutova::Published<double> time{0.0};
    double sink = 0;
    for (int i = 0; i < state.range(0); ++i) time.subscribe(&context, [&sink](double t) { sink += t; });
    double t = 0;
    const long before = allocations.load();
    for (auto _ : state) {
        time = t;
        t += 1.0 / 30;
    }
    state.counters["allocs/op"] = benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(publishedTick)->Arg(1)->Arg(8)->Arg(32);

static void schedulerPeriodicTick(benchmark::State& state) {
    Scheduler scheduler(Scheduler::Mode::virtualTime);
    long ticks = 0;
    scheduler.every(33'333'333ns, [&ticks] { ++ticks; });
    const long before = allocations.load();
    for (auto _ : state) scheduler.advance(33'333'333ns);
    state.counters["allocs/op"] = benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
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
