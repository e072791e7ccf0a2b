// Memory the program's threads free goes back to the system when an idle program asks for it.
#include "foundation/HeapMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace cutova;

namespace {

double residentMB() {
    long pages = 0, resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    const bool read = std::fscanf(statm, "%ld %ld", &pages, &resident) == 2;
    std::fclose(statm);
    return read ? double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0 : 0;
}

} // namespace

// The editor's copies of a project take and free tens of MB on the main thread, and the heap
// keeps what they free (up to 256 MB of its top) for the next copies; after releaseFreedHeap
// the process holds it no more. Freed pages between blocks still in use go back too.
TEST(HeapMemory, WhatTheHeapKeptGoesBackWhenReleased) {
    ASSERT_TRUE(heapSettingsInForce());
    constexpr size_t kBlock = size_t(1) << 20;
    constexpr int kBlocks = 64;
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        auto* block = static_cast<unsigned char*>(std::malloc(kBlock));
        ASSERT_NE(block, nullptr);
        std::memset(block, i + 1, kBlock);
        blocks.push_back(block);
    }
    // Every fourth block stays: most of what is freed lies between blocks in use.
    volatile unsigned sum = 0;
    for (int i = 0; i < kBlocks; ++i) {
        sum = sum + blocks[size_t(i)][kBlock / 2];
        if (i % 4 != 3) std::free(std::exchange(blocks[size_t(i)], nullptr));
    }
    EXPECT_GT(sum, 0u);
    const double held = residentMB();
    releaseFreedHeap();
    const double after = residentMB();
    EXPECT_GT(held - after, 40.0) << "resident " << held << " MB before the release, " << after << " after";
    for (unsigned char* block : blocks) std::free(block);
}
