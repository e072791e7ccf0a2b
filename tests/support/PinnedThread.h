// Runs a call on a new thread pinned to some of the CPUs this process may run on, as taskset or a
// cgroup's cpuset pins a process: affinity set with sched_setaffinity(0, ...) belongs to the
// calling thread alone, so the test's own thread keeps its mask.
#pragma once

#include <optional>
#include <thread>

#include <sched.h>

namespace cutova::test {

// fn() on a thread pinned to the first `cpus` CPUs of this thread's mask; none when the mask
// holds fewer or the pinning is refused.
template <class F> auto onPinnedCpus(int cpus, F fn) -> std::optional<decltype(fn())> {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof(mine), &mine) != 0 || CPU_COUNT(&mine) < cpus) return std::nullopt;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; taken < cpus; ++cpu)
        if (CPU_ISSET(cpu, &mine)) CPU_SET(cpu, &some), ++taken;
    std::optional<decltype(fn())> result;
    std::thread([&] {
        if (sched_setaffinity(0, sizeof(some), &some) == 0) result = fn();
    }).join();
    return result;
}

} // namespace cutova::test
