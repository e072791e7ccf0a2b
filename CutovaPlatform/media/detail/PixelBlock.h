// Large pixel buffers whose first touch is cheap and whose memory goes back to the system when
// they are freed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cutova::detail {

// `bytes` of memory for pixels, freed with freePixelBlock; null when it cannot be had. Aligned to
// 64 bytes, so rows suit vector loads. A large block (a float HD frame is 33 MB, a decoder's
// pictures tens of MB, an HD picture 3.1 MB) is laid on 2 MiB boundaries and offered to the kernel
// for huge pages: its first touch then faults a few huge pages instead of thousands of small
// ones, and first-touched memory is expensive, most of all in virtual machines. The pixels are
// the same either way.
//
// Blocks of a quarter megabyte or more are mappings of their own rather than heap memory: frames
// come and go in bursts (a play, a seek, an export) from many threads, and the heap keeps what
// they free (the process raises its mapping threshold so that project copies reuse freed
// memory), so an editor left idle after playing would hold every frame it ever had at once.
// Any thread.
uint8_t* allocatePixelBlock(size_t bytes);
// The same, reading as zeros.
uint8_t* allocateZeroedPixelBlock(size_t bytes);
// Frees a block of allocatePixelBlock (null: nothing). Any thread.
void freePixelBlock(void* data);

// Gives the whole pages inside [data, data + bytes) back to the system while keeping the
// memory's place: it reads as zeros and takes new pages when next written. For memory kept for
// reuse that a program gone idle does not need meanwhile. The bytes given back. Any thread.
size_t discardPixelPages(uint8_t* data, size_t bytes);

// Whether the kernel lays huge pages under the large blocks that ask for them (transparent huge
// pages not turned off), read once. Without them a new frame's first touch faults thousands of
// small pages, on virtual machines tens of times slower than drawing the frame. Any thread.
bool hugePagesOffered();

} // namespace cutova::detail
