// The preview shows its current time as timecode and the ruler labels minutes and seconds on
// every playhead tick, so each formatter is measured per call. A UI text needs its one string,
// whose storage Qt takes from malloc; "allocs/call" counts the operator-new allocations besides
// it inside the timed loop and must stay 0.
#include "model/TimeFormatter.h"

#include "support/AllocationCounter.h"

#include <benchmark/benchmark.h>

namespace {

using namespace cutova;

template <class Format> void measure(benchmark::State& state, Format format) {
    double seconds = 3725.5;
    const long before = bench::allocationCount();
    for (auto _ : state) {
        QString text = format(seconds);
        benchmark::DoNotOptimize(text);
        seconds += 1.0 / 30;
    }
    state.counters["allocs/call"] = bench::allocationsPerIteration(before);
}

void BM_FormatTimecode(benchmark::State& state) {
    measure(state, [](double s) { return TimeFormatter::formatTimecode(s, 29.97); });
}
BENCHMARK(BM_FormatTimecode);

void BM_FormatTime(benchmark::State& state) {
    measure(state, [](double s) { return TimeFormatter::formatTime(s); });
}
BENCHMARK(BM_FormatTime);

} // namespace

BENCHMARK_MAIN();
