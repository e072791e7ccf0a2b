// Picture memory for one video decoder: the decoder's picture allocator (get_buffer2) hands out
// blocks from here, so the pictures a decoder writes are memory it has used before. Owned
// (shared) by the decoder and by every picture out; any thread (frame threads ask at once).
//
// Memory touched for the first time is slow (the kernel clears each page on the CPU that first
// writes it), and a decoder that grows its picture memory while frames are drawn takes that time
// from the drawing. So the pool is filled, and every page written, at the decoder's first
// picture request (on whichever thread first decodes, usually the one opening and priming the
// decoder), with as many pictures as its reference frames, frame threads and the pictures its
// users hold need, up to kFillBytes; then it reuses them, making more only when asked. It holds
// at most `boundBytes`: past that a picture is allocated alone and freed when let go, so a
// stream that holds more pictures than planned still decodes. A picture stays valid while any
// frame references it; the pool lives on while pictures are out, however long after the decoder
// is gone.
//
// Only plain software pictures of the format the decoder settled on come from the pool; hardware
// frames, palette formats and decoders that do not allocate through the callback go to FFmpeg's
// own allocator. The layout (dimension alignment, stride alignment, plane padding) is FFmpeg's
// own, so decoders see what they would see with their default allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct AVCodecContext;
struct AVFrame;

namespace cutova::detail {

class PicturePool : public std::enable_shared_from_this<PicturePool> {
  public:
    // `heldOutside`: pictures the decoder's users may hold at once (the decoder's own current
    // and next frames, frames queued for drawing). `fillAhead` false: nothing is made up front,
    // each picture only when the decoder first asks for it (a decoder of single pictures, whose
    // speed is not a frame's time, then holds only the pictures it really uses).
    static std::shared_ptr<PicturePool> create(int heldOutside, bool fillAhead = true);
    ~PicturePool();
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    // Makes `codec` (not yet opened) allocate its pictures here. The pool must outlive the codec
    // context's last call: keep a reference until the context is freed.
    void attach(AVCodecContext* codec);
    // Reads the opened decoder's frame threads and reordering delay, which set how many pictures
    // it holds.
    void opened(const AVCodecContext* codec);

    // Gives the memory of the pictures the pool keeps idle back to the system, for a decoder
    // gone idle: those laid in the first fill keep their place and take new pages when next
    // decoded into, the others are freed. Pictures out are untouched. The bytes given back.
    size_t releaseIdle();

    struct Stats {
        int64_t pictureBytes = 0; // one pooled picture's block
        int64_t boundBytes = 0;   // the most the pool keeps, out and idle
        int pooled = 0;           // blocks the pool keeps (out or idle)
        int out = 0;              // pooled blocks held by frames
        int peakOut = 0;          // the most pictures out at once, pooled or not
        int planned = 0;          // pictures made at the first request
        int beyondBound = 0;      // pictures allocated alone past the bound
        int grown = 0;            // pooled pictures made after the first fill
        int fallback = 0;         // requests left to FFmpeg's allocator
    };
    Stats stats() const;

    // Pictures an H.264 or HEVC decoder holds besides its users' ones: the one each frame thread
    // decodes into, the reference frame and the frames it holds back to reorder (the stream's
    // B-frame delay). Measured with x264 streams at 1 to 9 threads: without B-frames one per
    // thread, with a B-frame pyramid (delay 2) one per thread and three more. At worst a full
    // H.264/HEVC picture buffer (16) and the picture being decoded.
    static constexpr int kPicturesPerFrameThread = 1;
    static constexpr int kReferencePictures = 1;
    static constexpr int kMostReferencePictures = 17;
    // The most memory filled at the first request; pictures past it are made when asked for.
    static constexpr size_t kFillBytes = size_t(160) << 20;
    // The pictures made at the first request, and the most kept.
    int plannedPictures() const;
    int boundPictures() const;

    explicit PicturePool(int heldOutside, bool fillAhead = true);

  private:
    struct Arena;
    struct Block;
    struct Layout {
        int format = -1, width = 0, height = 0; // the request it serves
        int linesize[4] = {};
        size_t offset[4] = {};
        int planes = 0;
        size_t bytes = 0;
    };
    static int getBuffer(AVCodecContext* codec, AVFrame* frame, int flags);
    static void releaseBuffer(void* opaque, uint8_t* data);
    bool take(AVCodecContext* codec, AVFrame* frame);
    bool fits(const AVCodecContext* codec, const AVFrame* frame) const;
    void adoptLayout(const Layout& layout);
    Block* makeBlock(size_t bytes);
    void release(Block* block);
    void dropBlock(Block* block);

    int heldOutside_;
    bool fillAhead_;
    int frameThreads_ = 1;
    int reorderDelay_ = 0; // frames the decoder holds back to put them in presentation order
    mutable std::mutex mutex_;
    Layout layout_;
    uint64_t generation_ = 0; // advanced by each layout: blocks of an older one are freed
    std::vector<Block*> idle_;
    std::vector<std::unique_ptr<Arena>> arenas_;
    Stats stats_;
    int outAll_ = 0;
};

} // namespace cutova::detail
