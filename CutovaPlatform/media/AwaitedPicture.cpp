/*
 * Keeps one process-wide count of awaited pictures under a mutex: constructing an AwaitedPicture
 * raises it, destroying one lowers it, and waitUntilNone sleeps until it is zero.
 */
#include "media/AwaitedPicture.h"

#include <condition_variable>
#include <mutex>

namespace cutova {

namespace {

struct Board {
    std::mutex mutex;
    std::condition_variable none;
    int awaited = 0;
};

Board& board() {
    static Board* b = new Board; // never destroyed: threads may still look at it at exit
    return *b;
}

} // namespace

AwaitedPicture::AwaitedPicture() {
    std::lock_guard lock(board().mutex);
    ++board().awaited;
}

AwaitedPicture::~AwaitedPicture() {
    Board& b = board();
    {
        std::lock_guard lock(b.mutex);
        if (--b.awaited > 0) return;
    }
    b.none.notify_all();
}

int AwaitedPicture::count() {
    std::lock_guard lock(board().mutex);
    return board().awaited;
}

void AwaitedPicture::waitUntilNone() {
    Board& b = board();
    std::unique_lock lock(b.mutex);
    // The count is tested again after each wake, so a picture marked in the meantime keeps the
    // caller waiting.
    b.none.wait(lock, [&] { return b.awaited == 0; });
}

} // namespace cutova
