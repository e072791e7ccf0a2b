#include "media/detail/PixelBlock.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace cutova::detail {

uint8_t* allocatePixelBlock(size_t bytes) {
    constexpr size_t kHugePage = size_t(2) << 20;
    if (bytes < 2 * kHugePage) return static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    auto* data = static_cast<uint8_t*>(std::aligned_alloc(kHugePage, rounded));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (data) madvise(data, rounded, MADV_HUGEPAGE); // advice only: without huge pages it works as before
#endif
    return data;
}

} // namespace cutova::detail
