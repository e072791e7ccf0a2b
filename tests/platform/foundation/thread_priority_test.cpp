// Background threads run below the rest of the process, and only the thread that asks.
#include "foundation/ThreadPriority.h"

#include <gtest/gtest.h>

#include <thread>

using namespace cutova;

TEST(ThreadPriority, OnlyTheCallingThreadIsLoweredAndOnlyOnce) {
    const int before = currentThreadNiceness();
    int lowered = -1, again = -1, child = -1;
    std::thread worker([&] {
        runAtBackgroundPriority();
        lowered = currentThreadNiceness();
        runAtBackgroundPriority(); // not twice as low
        again = currentThreadNiceness();
        std::thread([&] { child = currentThreadNiceness(); }).join(); // what it starts inherits it
    });
    worker.join();
    EXPECT_EQ(lowered, kBackgroundNiceness);
    EXPECT_EQ(again, kBackgroundNiceness);
    EXPECT_EQ(child, kBackgroundNiceness);
    EXPECT_EQ(currentThreadNiceness(), before);
}
