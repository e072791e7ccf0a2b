// How many CPUs the process may use, for sizing thread pools and decoder threads. Any thread.
#pragma once

namespace cutova {

// The CPUs the calling thread may run on: its affinity mask (taskset, a cgroup's cpuset), not
// every core of the machine, so a pinned process does not start more threads than it can run.
// The machine's core count where the mask cannot be read; at least 1.
int usableCpuCount();

} // namespace cutova
