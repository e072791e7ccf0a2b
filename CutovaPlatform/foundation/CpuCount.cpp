/*
 * Counts the CPUs in the calling thread's affinity mask, falling back to the standard library's
 * figure, raised to 1 because that figure may be 0.
 */
#include "CpuCount.h"

#include <algorithm>
#include <thread>

#include <sched.h>

namespace cutova {

int usableCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        if (const int n = CPU_COUNT(&set); n > 0) return n;
    }
    return std::max(1, int(std::thread::hardware_concurrency()));
}

} // namespace cutova
