// Counts heap allocations so a benchmark can show that its hot path allocates nothing: the global
// operator new is replaced by one that counts each call and takes its memory from malloc.
//
// The replacement operators are defined here, not declared: a replacement may not be inline, so
// this header must be included by exactly one translation unit of an executable. Every bench is
// built from its one .cpp, so each bench executable gets the operators once.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace cutova::bench {

inline std::atomic<long> allocationCounter{0};

// Allocations made through operator new since the program started.
inline long allocationCount() {
    return allocationCounter.load(std::memory_order_relaxed);
}

// Allocations since `before` (an earlier allocationCount()) per benchmark iteration.
inline benchmark::Counter allocationsPerIteration(long before) {
    return benchmark::Counter(double(allocationCount() - before), benchmark::Counter::kAvgIterations);
}

} // namespace cutova::bench

void* operator new(std::size_t size) {
    cutova::bench::allocationCounter.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
