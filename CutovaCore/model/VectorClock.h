// Vector clocks: per-device edit counters carried by tracks and text tracks, keyed by the
// `SyncIdentity.deviceID` of the device that counted. A device missing from a clock counts as 0,
// so {A: 1} and {A: 1, B: 0} are the same clock to every operation here. Pure functions; any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <map>

namespace cutova {

using VectorClock = std::map<QString, std::int64_t>;

// Adds 1 to the device's counter (0 when absent); other entries stay. A counter at the largest
// 64-bit value stays there.
void incrementClock(VectorClock& clock, const QString& deviceID);

// True when each clock is ahead of the other for at least one device:
//   {A: 2, B: 1} vs {A: 1, B: 2} -> true;  {A: 2} vs {A: 1, B: 0} -> false;  a vs a -> false
bool isConcurrent(const VectorClock& a, const VectorClock& b);

// The larger counter of the two for every device in either clock:
//   {A: 2} merged with {A: 1, B: 3} -> {A: 2, B: 3}
VectorClock mergeClocks(const VectorClock& a, const VectorClock& b);

// True when `a` is at least `b` for every device (b's edits are all known to a).
bool clockCovers(const VectorClock& a, const VectorClock& b);

} // namespace cutova
