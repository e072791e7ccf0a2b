#include "ThreadPriority.h"

#include <cerrno>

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
    setpriority(PRIO_PROCESS, tid, processNiceness() + kBackgroundNiceness);
}

int currentThreadNiceness() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, tid);
    return errno == 0 ? n - processNiceness() : 0;
}

} // namespace cutova
