// Background threads run below the rest of the process, and only the thread that asks.
#include "foundation/ThreadPriority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <sys/resource.h>

using namespace cutova;

// A process already run under `nice` has less room below it: the lowest niceness is 19, so a
// process started at 15 lowers its background threads by 4, and one at 19 not at all.
TEST(ThreadPriority, OnlyTheCallingThreadIsLoweredAndOnlyOnce) {
    const int before = currentThreadNiceness();
    const int lowest = 19;
    const int expected = std::clamp(lowest - getpriority(PRIO_PROCESS, 0), 0, kBackgroundNiceness);
    int lowered = -1, again = -1, child = -1;
    std::thread worker([&] {
        runAtBackgroundPriority();
        lowered = currentThreadNiceness();
        runAtBackgroundPriority(); // not twice as low
        again = currentThreadNiceness();
        std::thread([&] { child = currentThreadNiceness(); }).join(); // what it starts inherits it
    });
    worker.join();
    EXPECT_EQ(lowered, expected);
    EXPECT_EQ(again, expected);
    EXPECT_EQ(child, expected);
    EXPECT_EQ(currentThreadNiceness(), before);
}
