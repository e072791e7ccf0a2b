#include "foundation/HeapMemory.h"

#include "foundation/Scheduler.h"

#include <QThreadPool>

#include <malloc.h>

namespace cutova {

bool heapSettingsInForce() {
    static const bool inForce = mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 &&
                                mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1;
    return inForce;
}

namespace {

// Made before main, while only the main thread runs, so that every thread starts with them.
const bool setAtStart = heapSettingsInForce();

} // namespace

void releaseFreedHeap() {
    malloc_trim(0);
}

void releaseFreedHeapSoon() {
    // Restarted by each call; kept for the program's life.
    static ScopedTask* pending = new ScopedTask;
    *pending = Scheduler::main().after(std::chrono::milliseconds(kFreedHeapDelayMs), [] {
        QThreadPool::globalInstance()->start([] { releaseFreedHeap(); });
    });
}

} // namespace cutova
