#include "media/detail/PicturePool.h"

#include "media/detail/PixelBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace cutova::detail {

// The pictures made at a first request share one allocation (allocatePixelBlock: huge pages,
// when the kernel gives them, also make the decoder's reads of its reference pictures miss the
// TLB less). It is freed once its last picture
// is, which for the current layout is when the pool goes.
struct PicturePool::Arena {
    uint8_t* data = nullptr;
    int live = 0; // blocks laid in it and not yet deleted
    ~Arena() { freePixelBlock(data); }
};

struct PicturePool::Block {
    uint8_t* data = nullptr;
    size_t bytes = 0;
    uint64_t generation = 0;
    bool pooled = false;
    Arena* arena = nullptr;             // null: the block has its own allocation
    std::shared_ptr<PicturePool> owner; // set while the block is out
    ~Block() {
        if (!arena) freePixelBlock(data);
    }
};

namespace {

// Planes start on 64 bytes, the widest vector any decoder's code reads; each plane is followed
// by the padding FFmpeg's allocator leaves (16 bytes and the alignment), which decoders may read
// past a plane's end.
constexpr size_t kAlign = 64;
constexpr size_t kPlanePadding = 16 + kAlign - 1;

size_t alignUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

} // namespace

std::shared_ptr<PicturePool> PicturePool::create(int heldOutside, bool fillAhead) {
    return std::make_shared<PicturePool>(heldOutside, fillAhead);
}

PicturePool::PicturePool(int heldOutside, bool fillAhead)
    : heldOutside_(std::max(0, heldOutside)), fillAhead_(fillAhead) {}

PicturePool::~PicturePool() {
    for (Block* b : idle_)
        dropBlock(b);
}

// Deletes a block, and its arena with its last block. Under mutex_ (or in the destructor).
void PicturePool::dropBlock(Block* block) {
    if (Arena* arena = block->arena; arena && --arena->live == 0) {
        arenas_.erase(std::find_if(arenas_.begin(), arenas_.end(),
                                   [arena](const std::unique_ptr<Arena>& a) { return a.get() == arena; }));
    }
    delete block;
}

void PicturePool::attach(AVCodecContext* codec) {
    codec->opaque = this;
    codec->get_buffer2 = &PicturePool::getBuffer;
#if LIBAVCODEC_VERSION_MAJOR < 60
    // The pool serves any thread at once. Unless told so, FFmpeg before 6 treats a callback of
    // its own as unsafe off the caller's thread: a frame thread then waits for the caller's next
    // call into the decoder to get each picture, and the pictures it lets go are freed only when
    // that thread takes its next packet, so a decoder of three frame threads holds seven 8K
    // pictures where FFmpeg's own allocator needs four.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    codec->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

void PicturePool::opened(const AVCodecContext* codec) {
    std::lock_guard lock(mutex_);
    frameThreads_ = (codec->active_thread_type & FF_THREAD_FRAME) ? std::max(1, codec->thread_count) : 1;
    reorderDelay_ = std::clamp(codec->has_b_frames, 0, kMostReferencePictures);
    idle_.reserve(size_t(boundPictures()));
}

int PicturePool::plannedPictures() const {
    return kPicturesPerFrameThread * frameThreads_ + kReferencePictures + reorderDelay_ + heldOutside_;
}

int PicturePool::boundPictures() const {
    return kPicturesPerFrameThread * frameThreads_ + kMostReferencePictures + heldOutside_;
}

PicturePool::Stats PicturePool::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

int PicturePool::getBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
    auto* pool = static_cast<PicturePool*>(codec->opaque);
    if (pool && pool->take(codec, frame)) return 0;
    if (pool) {
        std::lock_guard lock(pool->mutex_);
        ++pool->stats_.fallback;
    }
    return avcodec_default_get_buffer2(codec, frame, flags);
}

bool PicturePool::fits(const AVCodecContext* codec, const AVFrame* frame) const {
    if (codec->hw_frames_ctx || !codec->codec || !(codec->codec->capabilities & AV_CODEC_CAP_DR1))
        return false;
    if (frame->width <= 0 || frame->height <= 0 || frame->format != codec->pix_fmt) return false;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    return d && !(d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM));
}

bool PicturePool::take(AVCodecContext* codec, AVFrame* frame) {
    if (!fits(codec, frame)) return false;
    Layout layout;
    bool known;
    {
        std::lock_guard lock(mutex_);
        known = layout_.format == frame->format && layout_.width == frame->width &&
                layout_.height == frame->height;
        if (known) layout = layout_;
    }
    if (!known) {
        // FFmpeg's own layout: dimensions aligned as the codec needs, the width widened until
        // every plane's stride is aligned (strides keep their ratios), planes padded.
        const auto format = AVPixelFormat(frame->format);
        int w = frame->width, h = frame->height;
        int strideAlign[AV_NUM_DATA_POINTERS] = {};
        avcodec_align_dimensions2(codec, &w, &h, strideAlign);
        int linesize[4] = {};
        for (bool aligned = false; !aligned;) {
            if (av_image_fill_linesizes(linesize, format, w) < 0) return false;
            w += w & ~(w - 1);
            aligned = true;
            for (int i = 0; i < 4; ++i)
                if (strideAlign[i] > 0 && linesize[i] % strideAlign[i] != 0) aligned = false;
        }
        ptrdiff_t strides[4];
        size_t sizes[4] = {};
        for (int i = 0; i < 4; ++i)
            strides[i] = linesize[i];
        if (av_image_fill_plane_sizes(sizes, format, h, strides) < 0) return false;
        layout.format = frame->format;
        layout.width = frame->width;
        layout.height = frame->height;
        for (int i = 0; i < 4; ++i) {
            if (!sizes[i]) break;
            layout.linesize[i] = linesize[i];
            layout.offset[i] = layout.bytes;
            layout.bytes += alignUp(sizes[i] + kPlanePadding, kAlign);
            layout.planes = i + 1;
        }
        if (layout.planes == 0) return false;
    }

    Block* block = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (layout_.format != layout.format || layout_.width != layout.width ||
            layout_.height != layout.height)
            adoptLayout(layout);
        if (!idle_.empty()) {
            block = idle_.back();
            idle_.pop_back();
        } else {
            block = makeBlock(layout_.bytes);
            if (!block) return false;
            block->generation = generation_;
            block->pooled = stats_.pooled < boundPictures();
            if (block->pooled) {
                ++stats_.pooled;
                ++stats_.grown;
            } else {
                ++stats_.beyondBound;
            }
        }
        block->owner = shared_from_this();
        if (block->pooled) ++stats_.out;
        stats_.peakOut = std::max(stats_.peakOut, ++outAll_);
    }
    AVBufferRef* buffer = av_buffer_create(block->data, block->bytes, &PicturePool::releaseBuffer, block, 0);
    if (!buffer) {
        release(block);
        return false;
    }
    frame->buf[0] = buffer;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = i < layout.planes ? block->data + layout.offset[i] : nullptr;
        frame->linesize[i] = i < layout.planes ? layout.linesize[i] : 0;
    }
    frame->extended_data = frame->data;
    return true;
}

// Takes a new layout: idle blocks of the old one are freed, those out are freed when let go,
// and the pool is filled for the new one. Under mutex_.
void PicturePool::adoptLayout(const Layout& layout) {
    for (Block* b : idle_)
        dropBlock(b);
    idle_.clear();
    layout_ = layout;
    ++generation_;
    // Up front, as many as the plan asks but no more than kFillBytes: a decoder of very large
    // pictures (8K) rarely holds all it might, and the rest are made as it asks for them.
    const size_t stride = alignUp(layout.bytes, kAlign);
    const int planned = std::clamp(int(kFillBytes / std::max<size_t>(1, stride)), 1, plannedPictures());
    stats_.pictureBytes = int64_t(layout.bytes);
    stats_.boundBytes = int64_t(layout.bytes) * boundPictures();
    stats_.pooled = 0;
    stats_.out = 0;
    stats_.planned = 0;
    if (!fillAhead_) return;
    auto arena = std::make_unique<Arena>();
    arena->data = allocatePixelBlock(stride * size_t(planned));
    if (arena->data) {
        // Written now, so that the pages are in place before any picture is decoded into
        // them; zeros, as FFmpeg's allocator gives.
        std::memset(arena->data, 0, stride * size_t(planned));
        arena->live = planned;
    }
    for (int i = 0; i < planned; ++i) {
        Block* b = nullptr;
        if (arena->data) {
            b = new Block;
            b->data = arena->data + stride * size_t(i);
            b->bytes = layout.bytes;
            b->arena = arena.get();
        } else {
            b = makeBlock(layout.bytes);
            if (!b) break;
        }
        b->generation = generation_;
        b->pooled = true;
        idle_.push_back(b);
        ++stats_.pooled;
        ++stats_.planned;
    }
    if (arena->data) arenas_.push_back(std::move(arena));
}

size_t PicturePool::releaseIdle() {
    std::lock_guard lock(mutex_);
    size_t released = 0;
    std::vector<Block*> kept;
    kept.reserve(idle_.capacity());
    for (Block* b : idle_) {
        if (b->arena) {
            released += discardPixelPages(b->data, b->bytes);
            kept.push_back(b);
            continue;
        }
        released += b->bytes;
        if (b->pooled) --stats_.pooled;
        dropBlock(b);
    }
    idle_.swap(kept);
    return released;
}

PicturePool::Block* PicturePool::makeBlock(size_t bytes) {
    uint8_t* data = allocateZeroedPixelBlock(bytes); // zeros, as FFmpeg's allocator gives
    if (!data) return nullptr;
    auto* block = new Block;
    block->data = data;
    block->bytes = bytes;
    return block;
}

void PicturePool::releaseBuffer(void* opaque, uint8_t*) {
    auto* block = static_cast<Block*>(opaque);
    block->owner->release(block);
}

void PicturePool::release(Block* block) {
    std::shared_ptr<PicturePool> self; // may be the last reference: dropped after the lock
    std::lock_guard lock(mutex_);
    self = std::move(block->owner);
    --outAll_;
    if (block->pooled && block->generation == generation_) {
        --stats_.out;
        idle_.push_back(block);
        return;
    }
    dropBlock(block);
}

} // namespace cutova::detail
