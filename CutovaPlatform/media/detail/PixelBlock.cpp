#include "media/detail/PixelBlock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <sys/mman.h>

namespace cutova::detail {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kMappedFrom = size_t(256) << 10;
constexpr size_t kPage = 4096;

size_t roundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

// The mapped blocks and their lengths (a block is freed by its address alone). Blocks are made
// only when a pool grows, so one lock is no cost.
struct Mappings {
    std::mutex mutex;
    std::unordered_map<const void*, size_t> lengths;
};

Mappings& mappings() {
    static Mappings* m = new Mappings; // outlives every static pool that frees into it
    return *m;
}

} // namespace

uint8_t* allocatePixelBlock(size_t bytes) {
    if (bytes < kMappedFrom) return static_cast<uint8_t*>(std::aligned_alloc(64, roundUp(bytes, 64)));
    // From one huge page up the block starts on a huge-page boundary: the whole huge pages it
    // spans are laid as such, and only a tail short of one (1.1 MB of a 3.1 MB HD picture) in
    // small pages, none of it beyond the block.
    const size_t align = bytes >= kHugePage ? kHugePage : kPage;
    const size_t length = roundUp(bytes, bytes >= 2 * kHugePage ? kHugePage : kPage);
    const size_t span = length + (align > kPage ? align : 0);
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t start = roundUp(base, align);
    if (start > base) munmap(mapped, start - base);
    if (const size_t tail = base + span - (start + length); tail > 0)
        munmap(reinterpret_cast<void*>(start + length), tail);
    auto* data = reinterpret_cast<uint8_t*>(start);
#if defined(MADV_HUGEPAGE)
    if (align == kHugePage) madvise(data, length, MADV_HUGEPAGE); // advice only
#endif
    Mappings& m = mappings();
    std::lock_guard lock(m.mutex);
    m.lengths.emplace(data, length);
    return data;
}

uint8_t* allocateZeroedPixelBlock(size_t bytes) {
    uint8_t* data = allocatePixelBlock(bytes);
    // A mapping of its own is zeros already; writing them would only fault its pages in ahead.
    if (data && bytes < kMappedFrom) std::memset(data, 0, bytes);
    return data;
}

void freePixelBlock(void* data) {
    if (!data) return;
    size_t length = 0;
    {
        Mappings& m = mappings();
        std::lock_guard lock(m.mutex);
        if (auto it = m.lengths.find(data); it != m.lengths.end()) {
            length = it->second;
            m.lengths.erase(it);
        }
    }
    if (length > 0)
        munmap(data, length);
    else
        std::free(data);
}

size_t discardPixelPages(uint8_t* data, size_t bytes) {
    const auto first = roundUp(reinterpret_cast<uintptr_t>(data), kPage);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) / kPage * kPage;
    if (end <= first) return 0;
    if (madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED) != 0) return 0;
    return end - first;
}

bool hugePagesOffered() {
    static const bool offered = [] {
        // "always [madvise] never": the bracketed choice is in force.
        std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
        if (!file) return false;
        char line[128] = {};
        const bool read = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        return read && std::strstr(line, "[never]") == nullptr && std::strchr(line, '[') != nullptr;
    }();
    return offered;
}

} // namespace cutova::detail
