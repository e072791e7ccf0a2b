// Memory the program's threads free goes back to the system when an idle program asks for it.
#include "foundation/HeapMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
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

// A worker (a decoder's thread, a still-frame thread) takes and frees 64 MB in 1 MB blocks,
// as a 1080p decoder does in its life; after releaseFreedHeap the process holds it no more. A
// heap of the worker's own would have kept the free memory at its top for good.
TEST(HeapMemory, WhatAWorkerThreadFreedGoesBackWhenReleased) {
    ASSERT_TRUE(heapSettingsInForce());
    constexpr size_t kBlock = size_t(1) << 20;
    constexpr int kBlocks = 64;
    volatile unsigned sum = 0;
    std::thread worker([&sum] {
        std::vector<unsigned char*> blocks;
        for (int i = 0; i < kBlocks; ++i) {
            auto* block = static_cast<unsigned char*>(std::malloc(kBlock));
            ASSERT_NE(block, nullptr);
            std::memset(block, i + 1, kBlock);
            blocks.push_back(block);
        }
        for (unsigned char* block : blocks) {
            sum = sum + block[kBlock / 2];
            std::free(block);
        }
    });
    worker.join();
    EXPECT_GT(sum, 0u);
    const double held = residentMB();
    releaseFreedHeap();
    const double after = residentMB();
    EXPECT_GT(held - after, 48.0) << "resident " << held << " MB before the release, " << after << " after";
}
