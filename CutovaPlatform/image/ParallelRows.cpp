/*
 * Splits a range of rows into chunks that the calling thread and a fixed set of detached workers
 * claim from an atomic counter. runParallelRows builds a Job on its own stack and passes it to
 * RowPool::run, which links it into a list, wakes the workers and then takes chunks itself.
 * Claiming a chunk needs only the counter, while the list and the progress counts are guarded by
 * the pool's mutex.
 */
#include "image/ParallelRows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace cutova {

namespace {

// One call's work; it lives on the caller's stack while workers may still touch it, so the
// caller leaves only once no worker holds it.
struct Job {
    void* context = nullptr;
    void (*call)(void*, int, int) = nullptr;
    int rows = 0;
    int chunkRows = 0;
    int chunks = 0;
    int helperLimit = 0;
    // Ends above `chunks`: each thread that finds nothing left has added one as well.
    std::atomic<int> next{0};
    int done = 0;    // under the pool's mutex
    int helpers = 0; // under the pool's mutex
    Job* link = nullptr;
};

class RowPool {
  public:
    RowPool() {
        const int cores = usableCpuCount();
        limit_.store(cores);
        for (int i = 0; i < cores - 1; ++i)
            std::thread([this] { workerLoop(); }).detach();
        workers_ = cores - 1;
    }

    int cores() const { return workers_ + 1; }
    std::atomic<int> limit_{1};

    void run(Job& job) {
        if (job.chunks <= 1 || job.helperLimit <= 0) {
            for (int c = 0; c < job.chunks; ++c)
                runChunk(job, c);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            job.link = head_;
            head_ = &job;
        }
        work_.notify_all();
        runChunks(job);
        std::unique_lock lock(mutex_);
        // Finished chunks alone are not enough: a worker that has counted the last one still goes
        // back to read `next`, so the job must stay alive until that worker lets go.
        finished_.wait(lock, [&] { return job.done == job.chunks && job.helpers == 0; });
        // Jobs linked later sit in front of this one, so it need not be the head any more.
        for (Job** p = &head_; *p; p = &(*p)->link) {
            if (*p == &job) {
                *p = job.link;
                break;
            }
        }
    }

  private:
    static void runChunk(Job& job, int c) {
        const int begin = c * job.chunkRows;
        job.call(job.context, begin, std::min(job.rows, begin + job.chunkRows));
    }

    void runChunks(Job& job) {
        for (;;) {
            const int c = job.next.fetch_add(1);
            if (c >= job.chunks) return;
            runChunk(job, c);
            std::lock_guard lock(mutex_);
            if (++job.done == job.chunks) finished_.notify_all();
        }
    }

    Job* claimable() {
        for (Job* j = head_; j; j = j->link)
            if (j->next.load() < j->chunks && j->helpers < j->helperLimit) return j;
        return nullptr;
    }

    void workerLoop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            Job* job = nullptr;
            // The search and the raised helper count fall under one hold of the mutex, so a job
            // cannot be unlinked between being found and being held.
            work_.wait(lock, [&] { return (job = claimable()) != nullptr; });
            ++job->helpers;
            lock.unlock();
            runChunks(*job);
            lock.lock();
            --job->helpers;
            finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    Job* head_ = nullptr;
    int workers_ = 0;
};

thread_local bool tSerial = false;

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
    if (tSerial) return call(context, 0, rows);
    RowPool& p = pool();
    const int threads = p.limit_.load();
    grain = std::max(1, grain);
    // A few chunks per thread even out rows of unequal cost.
    const int wanted = std::max(1, std::min((rows + grain - 1) / grain, threads * 4));
    Job job;
    job.context = context;
    job.call = call;
    job.rows = rows;
    job.chunkRows = (rows + wanted - 1) / wanted;
    // Counted again because rounding chunkRows up can leave fewer chunks than wanted: 10 rows with
    // grain 1 and two threads want 8, get 2 rows each and so need 5. Keeping 8 would start chunks
    // beyond the last row.
    job.chunks = (rows + job.chunkRows - 1) / job.chunkRows;
    job.helperLimit = threads - 1;
    p.run(job);
}
} // namespace detail

} // namespace cutova
