// The fixed random pattern behind the noise grain and the crystallize cells: a hash of a pixel or
// grid cell that is the same on every run and every thread, so a frame always draws the same
// pattern, and a tile of it draws what the whole frame does.
#pragma once

#include <cstdint>

namespace cutova {

inline uint32_t patternHash(int32_t x, int32_t y, uint32_t seed = 0) {
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

} // namespace cutova
