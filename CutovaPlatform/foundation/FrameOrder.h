// FrameOrderScope: frames drawn side by side share the CPUs oldest first. A thread drawing a
// frame holds one for the frame's time, with the frame's place in line (nextFrameOrder(), taken
// in the order the frames are to be delivered). The image layer's row pool (parallelRows) ranks
// its work by it: while the threads working for earlier frames keep every thread it may use
// busy, a later frame's row calls wait for them at their next chunk, so an earlier frame is
// finished well before a later one rather than both together, and the later one takes whatever
// the earlier leaves idle.
#pragma once

#include <cstdint>
#include <limits>

namespace cutova {

// The order of a thread that draws no frame: after every frame.
constexpr int64_t kNoFrameOrder = std::numeric_limits<int64_t>::max();

class FrameOrderScope {
  public:
    // May wait, at the start of the frame, while earlier frames keep the threads busy.
    explicit FrameOrderScope(int64_t order);
    ~FrameOrderScope();
    FrameOrderScope(const FrameOrderScope&) = delete;
    FrameOrderScope& operator=(const FrameOrderScope&) = delete;

  private:
    int64_t previous_;
};

// A place in line later than every one handed out before. Any thread.
int64_t nextFrameOrder();

// The calling thread's place in line; kNoFrameOrder outside any scope.
int64_t currentFrameOrder();

namespace detail {
// What ranks work by frame: told on the calling thread each time its order changes (a scope
// begins or ends), after currentFrameOrder() has changed. Set once, by the row pool as it starts.
using FrameOrderGate = void (*)(int64_t order);
void setFrameOrderGate(FrameOrderGate gate);
} // namespace detail

} // namespace cutova
