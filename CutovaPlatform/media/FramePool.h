// FramePool: recycles the pixel memory of video frames. A frame is a QImage over a pooled
// block; when the last QImage copy of it goes away the block returns to the pool, so steady
// playback or export allocates no frame memory. Shared (std::shared_ptr); any thread.
// Blocks out in use keep the pool alive; at most `maxIdle` returned blocks, and at most
// `maxIdleBytes` of them, are kept, until they are released (see releaseIdleEverywhere).
#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace cutova {

class FramePool : public std::enable_shared_from_this<FramePool> {
  public:
    static std::shared_ptr<FramePool> create(size_t maxIdle = 16, size_t maxIdleBytes = size_t(256) << 20);
    ~FramePool();

    // A frame of `size` in `format` (4-byte pixels or wider); its pixels are not cleared. Its
    // rows are padded to multiples of 64 bytes: read them through bytesPerLine().
    // A null QImage for an empty size.
    QImage acquire(QSize size, QImage::Format format);

    size_t idleCount() const;
    size_t blocksMade() const;

    // Lets go of the idle blocks, whose memory goes back to the system; blocks out in use come
    // back to the pool as usual. Any thread.
    void releaseIdle();
    // releaseIdle on every pool alive, for a program that has gone idle: the frames it draws next
    // touch new memory once instead of holding it meanwhile. Any thread.
    static void releaseIdleEverywhere();
    // The bytes of the idle blocks of every pool alive.
    static size_t idleBytesEverywhere();

    struct Block;
    FramePool(size_t maxIdle, size_t maxIdleBytes) : maxIdle_(maxIdle), maxIdleBytes_(maxIdleBytes) {}

  private:
    static void returnBlock(void* block);
    void release(Block* block);

    size_t maxIdle_;
    size_t maxIdleBytes_;
    size_t idleBytes_ = 0;
    mutable std::mutex mutex_;
    std::vector<Block*> idle_;
    size_t made_ = 0;
};

} // namespace cutova
