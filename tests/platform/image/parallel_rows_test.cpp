// The row pool: every row once within the thread limit, serial scopes, and frames served in their
// order (an earlier frame's calls take the threads first, nested calls and a frame that stands
// still cannot stall the others).
#include "foundation/FrameOrder.h"
#include "image/ParallelRows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

using namespace cutova;

namespace {

// Restores the default limit when a test leaves, however it leaves.
struct Limit {
    explicit Limit(int threads) { setRenderThreadLimit(threads); }
    ~Limit() { setRenderThreadLimit(1 << 20); }
};

void spinUntil(const std::function<bool()>& done) {
    while (!done())
        std::this_thread::yield();
}

} // namespace

TEST(ParallelRows, CoversEveryRowOnceWithinTheLimit) {
    for (const int limit : {1, 2, 64}) {
        const Limit set(limit);
        std::vector<std::atomic<int>> hits(1000);
        parallelRows(1000, [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                ++hits[size_t(r)];
        });
        for (const auto& h : hits)
            ASSERT_EQ(h.load(), 1);
        EXPECT_LE(renderThreadLimit(), usableCpuCount()); // the CPUs the process may run on
    }
}

// Inside the scope a call runs on its own thread in one piece, as a band drawn by one thread
// needs; the scope restores what was there before it. The same inside a frame's order.
TEST(ParallelRows, ASerialScopeRunsCallsInOnePieceOnItsThread) {
    const Limit set(4);
    const auto pieces = [](std::thread::id* where) {
        int calls = 0;
        parallelRows(
            1000,
            [&](int begin, int end) {
                ++calls;
                EXPECT_EQ(begin, 0);
                EXPECT_EQ(end, 1000);
                *where = std::this_thread::get_id();
            },
            1);
        return calls;
    };
    for (const bool inFrame : {false, true}) {
        std::optional<FrameOrderScope> frame;
        if (inFrame) frame.emplace(nextFrameOrder());
        std::thread::id where;
        {
            const SerialRowsScope outer;
            { const SerialRowsScope inner; }
            EXPECT_EQ(pieces(&where), 1);
            EXPECT_EQ(where, std::this_thread::get_id());
        }
        std::atomic<int> calls{0};
        parallelRows(
            1000, [&](int, int) { ++calls; }, 1);
        EXPECT_GT(calls.load(), 1);
    }
}

// Each call of a frame keeps to the thread limit, however many frames draw: with one thread it
// runs on its own thread only; with two, never more than two of its chunks at once.
TEST(ParallelRows, FramesKeepToTheThreadLimit) {
    for (const int limit : {1, 2}) {
        const Limit set(limit);
        std::atomic<int> most{0}, elsewhere{0};
        std::vector<std::thread> frames;
        for (int f = 0; f < 3; ++f)
            frames.emplace_back([&] {
                const FrameOrderScope frame(nextFrameOrder());
                const auto self = std::this_thread::get_id();
                for (int k = 0; k < 20; ++k) {
                    std::atomic<int> inside{0};
                    parallelRows(
                        64,
                        [&](int, int) {
                            const int now = ++inside;
                            for (int seen = most.load();
                                 now > seen && !most.compare_exchange_weak(seen, now);) {
                            }
                            if (std::this_thread::get_id() != self) ++elsewhere;
                            for (int pause = 0; pause < 20; ++pause) // long enough for others to join in
                                std::this_thread::yield();
                            --inside;
                        },
                        1);
                }
            });
        for (auto& t : frames)
            t.join();
        EXPECT_LE(most.load(), limit);
        if (limit == 1) {
            EXPECT_EQ(elsewhere.load(), 0);
        }
    }
}

// Frame `early` is drawing on two threads (its own and a worker, both in its chunks) when a later
// frame makes a call: the later one waits, and the worker, once free, goes on with the earlier
// frame's chunks, so every chunk of the earlier call has started (the last perhaps only just
// taken) before the later call's first runs.
TEST(ParallelRows, AnEarlierFramesCallTakesTheThreadsFirst) {
    const Limit set(2);
    if (renderThreadLimit() < 2) GTEST_SKIP() << "one CPU: no worker to share";
    const int64_t early = nextFrameOrder(), late = nextFrameOrder();
    constexpr int kChunks = 8; // 8 rows a row at a time, four chunks per thread of two
    std::atomic<int> earlyStarted{0}, earlyStartedAtLate{-1};
    std::atomic<bool> lateMayCall{false}, lateListed{false};
    std::latch lateInLine(1); // its scope taken before the earlier frame draws, so it need not wait
    std::thread later([&] {
        const FrameOrderScope frame(late);
        lateInLine.count_down();
        spinUntil([&] { return lateMayCall.load(); });
        parallelRows(
            8,
            [&](int, int) {
                int unset = -1;
                earlyStartedAtLate.compare_exchange_strong(unset, earlyStarted.load());
            },
            1);
    });
    lateInLine.wait();
    {
        const FrameOrderScope frame(early);
        parallelRows(
            8,
            [&](int, int) {
                ++earlyStarted;
                // The first two chunks hold both threads until the later call is in the pool.
                spinUntil([&] { return earlyStarted.load() >= 2; });
                lateMayCall = true;
                spinUntil([&] {
                    if (detail::listedRowCalls() >= 2) lateListed = true;
                    return lateListed.load();
                });
            },
            1);
    }
    later.join();
    EXPECT_EQ(earlyStarted.load(), kChunks);
    EXPECT_GE(earlyStartedAtLate.load(), kChunks - 1);
}

// Calls made from inside chunks, by several frames at once, all finish and cover their rows.
TEST(ParallelRows, NestedCallsOfFramesInOrderFinish) {
    for (const int limit : {2, 64}) {
        const Limit set(limit);
        std::atomic<int> hits{0};
        std::vector<std::thread> frames;
        for (int f = 0; f < 3; ++f)
            frames.emplace_back([&] {
                for (int k = 0; k < 10; ++k) {
                    const FrameOrderScope frame(nextFrameOrder());
                    parallelRows(
                        32,
                        [&](int begin, int end) {
                            for (int r = begin; r < end; ++r)
                                parallelRows(
                                    16, [&](int b, int e) { hits += e - b; }, 1);
                        },
                        1);
                }
            });
        for (auto& t : frames)
            t.join();
        EXPECT_EQ(hits.load(), 3 * 10 * 32 * 16);
    }
}

// An earlier frame that stands still in its chunks (waiting, say, for a lock the later frame
// holds) does not hold the later frame back for good: with no row work moving anywhere, the
// later frame's thread goes on, and its call finishes.
TEST(ParallelRows, AFrameGoesOnWhenEarlierFramesStandStill) {
    const Limit set(2);
    if (renderThreadLimit() < 2) GTEST_SKIP() << "one CPU: no worker to share";
    const int64_t early = nextFrameOrder(), late = nextFrameOrder();
    std::latch lateDone(1);
    std::atomic<int> earlyStarted{0};
    std::thread earlier([&] {
        const FrameOrderScope frame(early);
        parallelRows(
            8,
            [&](int, int) {
                ++earlyStarted;
                lateDone.wait();
            },
            1);
    });
    spinUntil([&] { return earlyStarted.load() >= 2; }); // both threads stand still in its chunks
    {
        const FrameOrderScope frame(late);
        std::atomic<int> rows{0};
        parallelRows(
            8, [&](int b, int e) { rows += e - b; }, 1);
        EXPECT_EQ(rows.load(), 8);
    }
    lateDone.count_down();
    earlier.join();
}
