// The CPU count that sizes thread pools follows the affinity mask, not the machine's cores.
#include "foundation/CpuCount.h"

#include "support/PinnedThread.h"

#include <gtest/gtest.h>

using namespace cutova;

TEST(CpuCount, CountsOnlyTheCpusTheThreadMayRunOn) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof(mine), &mine), 0);
    EXPECT_EQ(usableCpuCount(), CPU_COUNT(&mine));
    for (const int pinned : {1, 2, 3}) {
        if (pinned > CPU_COUNT(&mine)) continue;
        EXPECT_EQ(test::onPinnedCpus(pinned, usableCpuCount), pinned);
    }
    EXPECT_EQ(usableCpuCount(), CPU_COUNT(&mine)); // the pinning stayed on its own thread
}
