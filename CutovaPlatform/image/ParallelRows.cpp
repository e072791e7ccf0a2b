#include "image/ParallelRows.h"

#include "foundation/FrameOrder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace cutova {

namespace {

// How long a thread waiting for earlier frames waits while no row work anywhere moves before it
// goes on regardless: far longer than a chunk, so it never cuts in on frames that are drawing.
constexpr auto kPatience = std::chrono::milliseconds(50);

// One call's work; it lives on the caller's stack while workers may still touch it, so the
// caller leaves only once every chunk has run. Its fields change under the pool's mutex.
struct Job {
    void* context = nullptr;
    void (*call)(void*, int, int) = nullptr;
    int rows = 0;
    int chunkRows = 0;
    int chunks = 0;
    int helperLimit = 0;
    int64_t order = kNoFrameOrder;
    int next = 0;
    int done = 0;
    int helpers = 0;
    Job* link = nullptr;
};

// A thread as the pool counts it: listed as drawing while it works for `order` (a frame's
// thread outside its waits in the pool, a worker while it runs a chunk).
struct Drawer {
    int64_t order = kNoFrameOrder;
    bool listed = false;
    Drawer* prev = nullptr;
    Drawer* next = nullptr;
};

thread_local bool tSerial = false;
thread_local int tChunkDepth = 0;
thread_local int64_t tChunkOrder = kNoFrameOrder; // the order of the chunk this thread runs
thread_local Drawer tDrawer;

class RowPool;
RowPool& pool();

class RowPool {
  public:
    RowPool() {
        const int cores = usableCpuCount();
        limit_.store(cores);
        detail::setFrameOrderGate([](int64_t order) { pool().orderChanged(order); });
        for (int i = 0; i < cores - 1; ++i)
            std::thread([this] { workerLoop(); }).detach();
        workers_ = cores - 1;
    }

    int cores() const { return workers_ + 1; }
    std::atomic<int> limit_{1};
    // Counts finished chunks and inline calls: whether row work anywhere moves.
    std::atomic<uint64_t> progress_{0};

    void run(Job& job) {
        // A frame's thread outside any chunk gives way to earlier frames; inside a chunk it
        // holds a piece of work others may wait for, and goes on.
        const bool ordered = tChunkDepth == 0 && currentFrameOrder() != kNoFrameOrder;
        job.order = tChunkDepth > 0 ? tChunkOrder : currentFrameOrder();
        if (job.chunks <= 1 || job.helperLimit <= 0) {
            for (int c = 0; c < job.chunks; ++c)
                runChunk(job, c);
            progress_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::unique_lock lock(mutex_);
        if (ordered) tDrawer.order = job.order; // read by others under the mutex
        list(job);
        work_.notify_all();
        bool pushed = false; // past earlier frames that stood still, for the rest of the call
        for (;;) {
            if (job.next < job.chunks) {
                bool mayRun = true;
                if (ordered) {
                    unlist(tDrawer);
                    mayRun = pushed || admits(job.order);
                    if (mayRun) enlist(tDrawer);
                }
                if (mayRun) {
                    const int c = job.next++;
                    lock.unlock();
                    runChunk(job, c);
                    lock.lock();
                    chunkDone(job);
                    continue;
                }
            } else if (job.done == job.chunks) {
                break;
            }
            // Parked behind earlier frames, or waiting for the chunks others run: either way
            // this thread leaves its CPU to others meanwhile.
            if (ordered && tDrawer.listed) {
                unlist(tDrawer);
                wakeWaiters();
            }
            if (job.next < job.chunks)
                pushed = park(lock, [&] { return job.next >= job.chunks || admits(job.order); });
            else
                finished_.wait(lock, [&] { return job.done == job.chunks; });
        }
        unlistJob(job);
        if (ordered && !tDrawer.listed) enlist(tDrawer);
    }

    // The calling thread now draws for `order` (kNoFrameOrder: no frame): for a frame, once
    // earlier frames leave it room.
    void orderChanged(int64_t order) {
        std::unique_lock lock(mutex_);
        if (tDrawer.listed) {
            unlist(tDrawer);
            wakeWaiters();
        }
        tDrawer.order = order;
        if (order == kNoFrameOrder) return;
        park(lock, [&] { return admits(order); });
        enlist(tDrawer);
    }

    int listedJobs() {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (Job* j = head_; j; j = j->link)
            ++n;
        return n;
    }

  private:
    static void runChunk(Job& job, int c) {
        const int begin = c * job.chunkRows;
        const int64_t outer = tChunkOrder;
        tChunkOrder = job.order;
        ++tChunkDepth;
        job.call(job.context, begin, std::min(job.rows, begin + job.chunkRows));
        --tChunkDepth;
        tChunkOrder = outer;
    }

    // Under the mutex, after a chunk of `job` ran.
    void chunkDone(Job& job) {
        progress_.fetch_add(1, std::memory_order_relaxed);
        if (++job.done == job.chunks) finished_.notify_all();
    }

    // Whether a thread working for `order` may draw now: fewer than the limit of the other
    // threads drawing work for it or earlier. Under the mutex; the asking thread is not listed.
    bool admits(int64_t order) const {
        const int capacity = limit_.load();
        int n = 0;
        for (const Drawer* d = drawing_; d; d = d->next)
            if (d->order <= order && ++n >= capacity) return false;
        return true;
    }

    void enlist(Drawer& d) {
        d.prev = nullptr;
        d.next = drawing_;
        if (drawing_) drawing_->prev = &d;
        drawing_ = &d;
        d.listed = true;
    }

    void unlist(Drawer& d) {
        if (!d.listed) return;
        (d.prev ? d.prev->next : drawing_) = d.next;
        if (d.next) d.next->prev = d.prev;
        d.listed = false;
    }

    // Fewer threads draw: the ones parked behind them may go on.
    void wakeWaiters() {
        if (parked_ == 0) return;
        work_.notify_all();
        finished_.notify_all();
    }

    // Waits until `ready`, or until row work has stood still for the pool's patience. Whether it
    // gave up waiting. Under the mutex.
    template <class Ready> bool park(std::unique_lock<std::mutex>& lock, Ready ready) {
        ++parked_;
        bool gaveUp = false;
        uint64_t seen = progress_.load(std::memory_order_relaxed);
        while (!ready()) {
            if (finished_.wait_for(lock, kPatience) == std::cv_status::timeout && !ready()) {
                const uint64_t now = progress_.load(std::memory_order_relaxed);
                if (now == seen) {
                    gaveUp = true;
                    break;
                }
                seen = now;
            }
        }
        --parked_;
        return gaveUp;
    }

    // Jobs stay in order of their frames, earliest first; among calls for one frame (a call made
    // from inside another's chunk) the newest first, as its caller's chunk waits for it.
    void list(Job& job) {
        Job** p = &head_;
        while (*p && (*p)->order < job.order)
            p = &(*p)->link;
        job.link = *p;
        *p = &job;
    }

    void unlistJob(Job& job) {
        for (Job** p = &head_; *p; p = &(*p)->link) {
            if (*p == &job) {
                *p = job.link;
                break;
            }
        }
    }

    // The earliest job a worker may help with now; `held`: one has chunks to take but waits for
    // earlier frames. Under the mutex.
    Job* claimable(bool& held) const {
        held = false;
        for (Job* j = head_; j; j = j->link) {
            if (j->next >= j->chunks || j->helpers >= j->helperLimit) continue;
            if (admits(j->order)) return j;
            held = true; // later jobs are no earlier
            return nullptr;
        }
        return nullptr;
    }

    void workerLoop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            Job* job = nullptr;
            bool held = false;
            while (!(job = claimable(held))) {
                if (held) ++parked_;
                work_.wait(lock);
                if (held) --parked_;
            }
            // Listed while it runs chunks; moving straight on to the next chunk frees nothing,
            // so only a worker that stops wakes the threads parked behind it.
            do {
                tDrawer.order = job->order;
                enlist(tDrawer);
                ++job->helpers;
                const int c = job->next++;
                lock.unlock();
                runChunk(*job, c);
                lock.lock();
                unlist(tDrawer);
                --job->helpers;
                chunkDone(*job);
            } while ((job = claimable(held)));
            wakeWaiters();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    Job* head_ = nullptr;
    Drawer* drawing_ = nullptr;
    int parked_ = 0; // threads waiting for earlier frames, callers and workers
    int workers_ = 0;
};

// Never destroyed: its detached workers outlive static destruction.
RowPool& pool() {
    static RowPool* p = new RowPool;
    return *p;
}

} // namespace

void setRenderThreadLimit(int threads) {
    pool().limit_.store(std::clamp(threads, 1, pool().cores()));
}

int renderThreadLimit() {
    return pool().limit_.load();
}

SerialRowsScope::SerialRowsScope() : previous_(tSerial) {
    tSerial = true;
}

SerialRowsScope::~SerialRowsScope() {
    tSerial = previous_;
}

namespace detail {

void runParallelRows(int rows, int grain, void* context, void (*call)(void*, int, int)) {
    if (rows <= 0) return;
    RowPool& p = pool();
    if (tSerial) {
        call(context, 0, rows);
        p.progress_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const int threads = p.limit_.load();
    grain = std::max(1, grain);
    // A few chunks per thread even out rows of unequal cost.
    const int wanted = std::max(1, std::min((rows + grain - 1) / grain, threads * 4));
    Job job;
    job.context = context;
    job.call = call;
    job.rows = rows;
    job.chunkRows = (rows + wanted - 1) / wanted;
    job.chunks = (rows + job.chunkRows - 1) / job.chunkRows;
    job.helperLimit = threads - 1;
    p.run(job);
}

int listedRowCalls() {
    return pool().listedJobs();
}

} // namespace detail

} // namespace cutova
