// SpinLock: a lock for the audio render thread, held only for a few field copies, so waiting
// never sleeps in the kernel. Works with std::lock_guard. Any thread.
#pragma once

#include <atomic>

namespace cutova {

class SpinLock {
  public:
    void lock() noexcept {
        while (flag_.test_and_set(std::memory_order_acquire))
            while (flag_.test(std::memory_order_relaxed)) {
            }
    }
    bool try_lock() noexcept { return !flag_.test_and_set(std::memory_order_acquire); }
    void unlock() noexcept { flag_.clear(std::memory_order_release); }

  private:
    std::atomic_flag flag_;
};

} // namespace cutova
