/*
 * Keeps each thread's frame order in a thread-local value that scopes set and restore, and passes
 * each change to a gate function if one is installed.
 */
#include "FrameOrder.h"

#include <algorithm>
#include <atomic>

namespace cutova {

namespace {

thread_local int64_t tOrder = kNoFrameOrder;
std::atomic<int64_t> gNextOrder{0};
std::atomic<detail::FrameOrderGate> gGate{nullptr};

void changeOrder(int64_t order) {
    tOrder = order;
    if (const auto gate = gGate.load(std::memory_order_acquire)) gate(order);
}

} // namespace

FrameOrderScope::FrameOrderScope(int64_t order) : previous_(tOrder) {
    // Capped one below kNoFrameOrder, so a thread inside a scope still ranks before one that draws
    // no frame.
    changeOrder(std::min(order, kNoFrameOrder - 1));
}

FrameOrderScope::~FrameOrderScope() {
    // Restoring the saved order lets scopes nest, provided they end in reverse order on the same
    // thread.
    changeOrder(previous_);
}

int64_t nextFrameOrder() {
    // Relaxed order is enough: the counter only hands out distinct, rising numbers and guards no
    // other data.
    return gNextOrder.fetch_add(1, std::memory_order_relaxed);
}

int64_t currentFrameOrder() {
    return tOrder;
}

namespace detail {
void setFrameOrderGate(FrameOrderGate gate) {
    gGate.store(gate, std::memory_order_release);
}
} // namespace detail

} // namespace cutova
