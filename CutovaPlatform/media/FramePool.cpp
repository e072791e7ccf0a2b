/*
 * Lends out pixel blocks as QImages and takes them back through QImage's cleanup callback. acquire
 * reuses an idle block of the same byte size or allocates one; returnBlock passes it to release,
 * which keeps it within the limits or frees it. Each pool's mutex guards its idle list and
 * counters, and a separate registry of weak pointers lets the static functions reach the pools
 * made by create.
 */
#include "media/FramePool.h"

#include "media/detail/PixelBlock.h"
#include "media/detail/SwscaleImage.h"

#include <cstdlib>

namespace cutova {

struct FramePool::Block {
    uchar* data = nullptr;
    size_t bytes = 0;
    // A strong reference kept while idle would form a cycle with idle_, and the pool would never
    // be destroyed.
    std::shared_ptr<FramePool> owner; // set while the block is out
    ~Block() { detail::freePixelBlock(data); }
};

namespace {

// Every pool alive, for releaseIdleEverywhere.
struct Pools {
    std::mutex mutex;
    std::vector<std::weak_ptr<FramePool>> pools;
};

Pools& pools() {
    static Pools* p = new Pools; // outlives every static pool
    return *p;
}

std::vector<std::shared_ptr<FramePool>> alivePools() {
    std::vector<std::shared_ptr<FramePool>> alive;
    Pools& all = pools();
    std::lock_guard lock(all.mutex);
    // Strong references are collected under the registry's lock and used after it is released, so
    // no pool's mutex is taken, and no pool destroyed, while it is held.
    for (const auto& p : all.pools)
        if (auto pool = p.lock()) alive.push_back(std::move(pool));
    return alive;
}

} // namespace

std::shared_ptr<FramePool> FramePool::create(size_t maxIdle, size_t maxIdleBytes) {
    // shared_from_this in acquire needs a pool owned by a shared_ptr. One constructed without
    // create is not registered, so the static functions do not reach it.
    auto pool = std::make_shared<FramePool>(maxIdle, maxIdleBytes);
    Pools& all = pools();
    std::lock_guard lock(all.mutex);
    std::erase_if(all.pools, [](const std::weak_ptr<FramePool>& p) { return p.expired(); });
    all.pools.push_back(pool);
    return pool;
}

void FramePool::releaseIdleEverywhere() {
    for (const auto& pool : alivePools())
        pool->releaseIdle();
}

size_t FramePool::idleBytesEverywhere() {
    size_t bytes = 0;
    // Pools are locked one after another, so the sum is not a snapshot of a single moment.
    for (const auto& pool : alivePools()) {
        std::lock_guard lock(pool->mutex_);
        bytes += pool->idleBytes_;
    }
    return bytes;
}

void FramePool::releaseIdle() {
    std::vector<Block*> idle;
    {
        std::lock_guard lock(mutex_);
        // The list is emptied under the lock but freed after it, so other threads do not wait for
        // the memory to be released.
        idle.swap(idle_);
        idleBytes_ = 0;
    }
    for (Block* b : idle)
        delete b;
}

FramePool::~FramePool() {
    // No lock is needed: a block in use holds a reference to the pool, so by now every remaining
    // block is idle.
    for (Block* b : idle_)
        delete b;
}

QImage FramePool::acquire(QSize size, QImage::Format format) {
    if (size.isEmpty()) return {};
    const int depth = QImage::toPixelFormat(format).bitsPerPixel() / 8;
    // Rows padded to whole blocks of 64 bytes, as swscale needs of the pictures it writes (see
    // SwscaleImage.h), which also starts every row on a vector boundary.
    const qsizetype bytesPerLine =
        (qsizetype(size.width()) * depth + detail::kSwscaleRowBytes - 1) / detail::kSwscaleRowBytes *
        detail::kSwscaleRowBytes;
    const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
    Block* block = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            // Only the byte count must match, not the shape: float frames of 1920x1080 and
            // 1080x1920 both take 33,177,600 bytes and can share a block.
            if ((*it)->bytes == bytes) {
                block = *it;
                idle_.erase(it);
                idleBytes_ -= block->bytes;
                break;
            }
        }
        if (!block) ++made_;
    }
    if (!block) {
        block = new Block;
        block->data = detail::allocatePixelBlock(bytes);
        block->bytes = bytes;
        if (!block->data) {
            delete block;
            return {};
        }
    }
    block->owner = shared_from_this();
    return QImage(block->data, size.width(), size.height(), bytesPerLine, format, &FramePool::returnBlock,
                  block);
}

void FramePool::returnBlock(void* info) {
    auto* block = static_cast<Block*>(info);
    // Taken out of the block first, because release may delete the block or make it idle. This may
    // be the last reference to the pool, which is then destroyed on return, after release has let
    // go of the mutex.
    std::shared_ptr<FramePool> owner = std::move(block->owner);
    owner->release(block);
}

void FramePool::release(Block* block) {
    std::unique_lock lock(mutex_);
    // Both limits apply: with create's defaults, 256 MiB holds eight 1080p float frames, well
    // before the count of 16 is reached.
    if (idle_.size() < maxIdle_ && idleBytes_ + block->bytes <= maxIdleBytes_) {
        idle_.push_back(block);
        idleBytes_ += block->bytes;
        return;
    }
    lock.unlock();
    delete block;
}

size_t FramePool::idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

size_t FramePool::blocksMade() const {
    std::lock_guard lock(mutex_);
    // Does not fall when blocks are freed; a steady value across acquires means they are being
    // served from idle blocks.
    return made_;
}

} // namespace cutova
