// Frame-accurate decoding of one video stream to RGBA8 frames in stored (un-rotated)
// orientation. Owned by one render engine and used by one thread at a time.
//
// frameAt(t) gives the frame on screen at source time t: the last frame whose presentation
// time is ≤ t, the first frame when t precedes it and the last frame when t is past the end.
// Moving forward decodes on from the current position while no key frame lies between it and
// t; anything else (backwards, far ahead) seeks to the key frame before t and decodes forward.
// The first frame after the answer is kept, so a run of requests decodes each frame once.
#pragma once

#include "foundation/Result.h"
#include "media/FramePool.h"
#include "media/MediaTime.h"
#include "media/detail/PicturePool.h"
#include "media/detail/YuvConversion.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

struct AVFrame;

namespace cutova::detail {

// A decoded picture in the decoder's own pixel format, shared read-only. Turning it into RGBA
// is left to whoever needs the pixels, so that work runs on the render threads in parallel
// rather than on the one decoding thread.
class DecodedPicture {
  public:
    explicit DecodedPicture(AVFrame* frame) : frame_(frame) {}
    ~DecodedPicture();
    DecodedPicture(const DecodedPicture&) = delete;
    DecodedPicture& operator=(const DecodedPicture&) = delete;

    QSize size() const;
    // Writes the picture as opaque RGBA8888 into `into`, which has its size. Any thread.
    void convertToRgba8(QImage& into) const;
    QImage toRgba8(FramePool& pool) const;
    // The picture as opaque float RGBA (kFloatFrameFormat), in one pass for 8-bit 4:2:0 and
    // 4:2:2 pictures. Any thread.
    QImage toFloat(FramePool& pool) const;
    // The same into `into` (kFloatFrameFormat of the picture's size); `pool` supplies the RGBA8
    // picture other layouts pass through, when given.
    void convertToFloat(QImage& into, FramePool* pool = nullptr) const;
    // Whether convertRowToFloat reads this picture: 8-bit 4:2:0 and 4:2:2 ones.
    bool readsFloatRows() const;
    // Pixels [x, x + width) of row `row` (counted from the top) as convertToFloat writes them, into
    // `out`, for a reader that draws the picture a band of rows at a time and so needs no float
    // copy of all of it. Only when readsFloatRows(). Any thread.
    void convertRowToFloat(int row, int x, int width, float* out) const;
    // Whether the picture has no alpha channel.
    bool isOpaque() const;
    // The picture scaled to `size` in its own YUV form (swscale, bicubic as ffmpeg's scaler is by
    // default), before anything turns it into RGBA: 8-bit 4:2:0 and 4:2:2 pictures keep their
    // layout, other opaque YUV ones become 8-bit 4:2:0 (RGBA, which goes through 8 bits anyway).
    // The colour matrix and range stay those the picture is read with at its own size (an
    // untagged HD picture stays BT.709 however small it becomes). Null when the picture is not
    // opaque YUV, or out of memory. Any thread.
    std::shared_ptr<const DecodedPicture> scaled(QSize size) const;

    // How the picture can reach a video encoder that takes `layout` at `size` without leaving YUV.
    enum class YuvRoute {
        asIs,    // it is what the encoder takes: that layout in limited range, with the BT.709
                 // matrix (tagged, or untagged HD as convertToRgba8 reads it), at that size
        convert, // the same matrix and size in another YUV layout or range: see convertToYuv
        none,    // another matrix or size, or not YUV: only through float RGBA
    };
    YuvRoute yuvRoute(YuvLayout layout, QSize size) const;
    // Makes `into` (an empty frame, its format, size and tags set by the caller) reference the
    // picture's planes, for an encoder to read (the asIs route). Only the planes: none of the
    // decoded frame's own properties (picture type, side data) that an encoder would obey.
    // False when out of memory.
    bool referencePlanes(AVFrame* into) const;
    // Writes the picture into an encoder's planes of `layout` at its own size, limited range,
    // with swscale (the convert route). False, and nothing written, when swscale cannot.
    bool convertToYuv(YuvLayout layout, uint8_t* const planes[4], const int strides[4]) const;

  private:
    AVFrame* frame_;
};

struct DecodedVideoFrame {
    std::shared_ptr<const DecodedPicture> picture; // shared between requests for the same frame
    int64_t pts = 0;                               // in the stream's time base
    MediaTime time;                                // presentation time
};

class VideoDecoder {
  public:
    // Pictures the decoder's users hold at once besides the last one they asked for (frames
    // queued for drawing), unless told otherwise. The decoder's picture memory is sized for them
    // when it opens (see PicturePool); holding more still works, with memory touched as it comes.
    static constexpr int kPicturesHeldByDefault = 2;

    // threads: decoder threads, 0 = FFmpeg's choice. picturesHeld: as kPicturesHeldByDefault.
    // fillPictures: the picture memory is filled when the decoder starts (frames then come at
    // their pace from the first), or, false, made as the decoder asks for it (single pictures:
    // stills, thumbnails, where only what is used should be held). A decoder of single pictures
    // also hands out a key frame asked for at once, without decoding the frames after it.
    static Result<std::unique_ptr<VideoDecoder>> open(const QString& path, int streamIndex,
                                                      std::shared_ptr<FramePool> pool, int threads = 0,
                                                      int picturesHeld = kPicturesHeldByDefault,
                                                      bool fillPictures = true);
    ~VideoDecoder();

    // `stopped`, when given, is asked before each frame decoded on the way to t: once it holds,
    // the request ends with a `cancelled` error, the decoder kept where it got to (a later
    // request goes on from there, or seeks).
    Result<DecodedVideoFrame> frameAt(const MediaTime& t, const std::function<bool()>& stopped = {});
    // Any frame shown within [t − before, t + after] will do (thumbnails, trim previews): the
    // first such frame reached, which after a seek is often the key frame itself.
    Result<DecodedVideoFrame> frameNear(const MediaTime& t, const MediaTime& before, const MediaTime& after);

    const QString& path() const { return path_; }
    int streamIndex() const { return streamIndex_; }
    int seekCount() const { return seeks_; }
    int framesDecoded() const { return framesDecoded_; }
    // How the decoder's picture memory has been used so far.
    PicturePool::Stats pictureStats() const;
    // Gives back the memory of the pictures it keeps unused (see PicturePool::releaseIdle); the
    // frames it holds stay, so decoding goes on from them. The bytes given back.
    size_t releaseIdlePictures();

  private:
    // The decoder's own: the current and next frames (the copy it shares is the current one's).
    static constexpr int kPicturesHeld = 2;
    struct State;
    struct Window; // the acceptable presentation times of one request
    VideoDecoder(QString path, int streamIndex, std::unique_ptr<State> state);
    Result<DecodedVideoFrame> decode(const MediaTime& t, const MediaTime* before, const MediaTime* after,
                                     const std::function<bool()>& stopped = {});
    int decodeInto(AVFrame* frame); // 1 frame, 0 end of stream, < 0 error
    Result<void> seekTo(const MediaTime& t);
    bool keyFrameBefore(const MediaTime& t) const; // a key frame after the kept frame and ≤ t
    bool laterKeyFrameBefore(const MediaTime& t) const; // a key frame after the stream's first and ≤ t
    Result<void> advance(const MediaTime& t, const Window& window, const std::function<bool()>& stopped);
    Result<DecodedVideoFrame> shareCurrent();

    QString path_;
    int streamIndex_;
    std::unique_ptr<State> s_;
    int seeks_ = 0;
    int framesDecoded_ = 0;
};

} // namespace cutova::detail
