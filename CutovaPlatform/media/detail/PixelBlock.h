// Large pixel buffers whose first touch is cheap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cutova::detail {

// `bytes` of memory for pixels, freed with std::free; null when it cannot be had. Aligned to 64
// bytes, so rows suit vector loads. A large block (a float HD frame is 33 MB, a decoder's
// pictures tens of MB) is laid on 2 MiB boundaries and offered to the kernel for huge pages: its
// first touch then faults a few dozen huge pages instead of thousands of small ones, and
// first-touched memory is expensive, most of all in virtual machines. The pixels are the same
// either way.
uint8_t* allocatePixelBlock(size_t bytes);

} // namespace cutova::detail
