#include "ThreadPriority.h"

#include <algorithm>
#include <cerrno>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace cutova {

namespace {

int processNiceness() {
    static const int niceness = [] {
        errno = 0;
        const int n = getpriority(PRIO_PROCESS, 0);
        return errno == 0 ? n : 0;
    }();
    return niceness;
}

} // namespace

void runAtBackgroundPriority() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    // On Linux a thread's niceness is its own: PRIO_PROCESS with a thread id sets that thread's.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    const int wanted = processNiceness() + kBackgroundNiceness;
    setpriority(PRIO_PROCESS, tid, std::min(wanted, kLowestNiceness));
    // A process run under `nice` near the lowest niceness has no room for the whole step (none at
    // all at 19): its background threads take the idle policy, which runs below any niceness.
    if (wanted > kLowestNiceness) {
        const sched_param none{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
    }
}

int currentThreadNiceness() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, tid);
    return errno == 0 ? n - processNiceness() : 0;
}

} // namespace cutova
