#include "model/VectorClock.h"

#include <algorithm>
#include <limits>

namespace cutova {

namespace {

std::int64_t counter(const VectorClock& clock, const QString& deviceID) {
    const auto it = clock.find(deviceID);
    return it == clock.end() ? 0 : it->second;
}

} // namespace

void incrementClock(VectorClock& clock, const QString& deviceID) {
    // A clock from another device may carry any counter: the largest one stays where it is
    // rather than wrapping to a negative count that every other clock would cover.
    const std::int64_t now = counter(clock, deviceID);
    clock[deviceID] = now == std::numeric_limits<std::int64_t>::max() ? now : now + 1;
}

bool clockCovers(const VectorClock& a, const VectorClock& b) {
    return std::all_of(b.begin(), b.end(),
                       [&](const auto& entry) { return counter(a, entry.first) >= entry.second; });
}

bool isConcurrent(const VectorClock& a, const VectorClock& b) {
    return !clockCovers(a, b) && !clockCovers(b, a);
}

VectorClock mergeClocks(const VectorClock& a, const VectorClock& b) {
    VectorClock merged = a;
    for (const auto& [device, count] : b)
        merged[device] = std::max(count, counter(a, device));
    return merged;
}

} // namespace cutova
