// parallelRows: the one way per-pixel work of the image layer runs in parallel. The rows
// [0, rows) are cut into chunks that the calling thread and one shared set of worker threads
// (one fewer than the CPUs the process may run on, started on first use) take in turn; the call returns when
// every chunk has run. The caller always works too, so a call made from inside a chunk cannot deadlock.
// Allocates nothing per call. Any thread, several calls at once.
#pragma once

#include "foundation/CpuCount.h"

#include <type_traits>
#include <utility>

namespace cutova {

namespace detail {
void runParallelRows(int rows, int grain, void* context, void (*call)(void*, int, int));
}

// Runs fn(begin, end) over row ranges covering [0, rows), each at least `grain` rows (but the
// last), never more threads at once than renderThreadLimit().
template <class F> void parallelRows(int rows, F&& fn, int grain = 8) {
    using Fn = std::remove_reference_t<F>;
    detail::runParallelRows(
        rows, grain, const_cast<void*>(static_cast<const void*>(&fn)),
        [](void* context, int begin, int end) { (*static_cast<Fn*>(context))(begin, end); });
}

// While one lives, parallelRows calls made on its thread run there, in one piece: for work that
// is already spread over the pool a band of rows at a time, each band drawn by one thread.
class SerialRowsScope {
  public:
    SerialRowsScope();
    ~SerialRowsScope();
    SerialRowsScope(const SerialRowsScope&) = delete;
    SerialRowsScope& operator=(const SerialRowsScope&) = delete;

  private:
    bool previous_;
};

// How many threads (the caller included) one call may use: 1 to usableCpuCount() as it was when
// the pool started; that count by default. For measurements and for callers that run several
// frames at once.
void setRenderThreadLimit(int threads);
int renderThreadLimit();

} // namespace cutova
