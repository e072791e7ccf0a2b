// FrameProducer: the engine that turns a composition and its video composition into finished
// frames, for the preview player and the exporter alike. Owned by one consumer thread (the
// player's decode-ahead loop or the export session); internally it decodes on one producer
// thread and draws on a bounded set of render threads of its own pool.
//
// For each output time t = from + k·frameDuration it finds the instruction holding t, maps every
// required track through its edit list to (file, source time), decodes that frame exactly
// (decoders kept in an LRU cache, see below), hands the frames to the compositor or the filter
// handler on a render thread, and delivers the results strictly in order through next().
// At most `framesAhead` frames are in flight, and no more than fit in `bytesAhead`, which bounds
// memory and latency whatever the picture size; frame memory comes from a FramePool, so a steady
// run allocates no frames.
//
//   FrameProducer producer(composition, videoComposition);
//   producer.start(MediaTime::zero());
//   while (auto frame = producer.next()) { if (!*frame) fail(frame->error()); else use(frame->value()); }
#pragma once

#include "foundation/Result.h"
#include "media/Composition.h"
#include "media/FramePool.h"
#include "media/MediaTime.h"
#include "media/VideoComposition.h"

#include <QImage>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

namespace cutova {

namespace detail {
class DecodedPicture;
}

struct RenderedFrame {
    MediaTime time;
    QImage image;                   // kFloatFrameFormat
    std::shared_ptr<void> finished; // what FrameProducerOptions::finishFrame attached, if anything
    // A frame that shows one source picture as it is (opaque, the render size, untransformed:
    // through a pass-through instruction, a filter handler that keeps it, or the plain form) comes
    // to finishFrame as that decoded picture, `image` null, when the consumer takes it so (see
    // FrameProducerOptions::takesDecodedPicture): an exporter encodes it without a round trip
    // through float RGBA.
    std::shared_ptr<const detail::DecodedPicture> decoded;
};

struct FrameProducerOptions {
    // Drawing threads; 0: one for every two CPUs the process may run on, at least one. Each
    // frame's pixel work is already spread over every CPU by the image layer, band by band, so
    // more threads buy little throughput; frames drawn side by side finish together and reach
    // the consumer in pairs, and each thread touches its own working memory at the first frame
    // of a transition.
    int renderThreads = 0;
    // Frames decoded and drawn ahead of the consumer; 0: two more than the render threads, which
    // keeps every render thread busy while the consumer takes a frame (the exporter's choice; the
    // player asks for its own buffer). Each is a float frame of the render size, unless
    // finishFrame turns it into something smaller.
    int framesAhead = 0;
    // Open decoders kept, one per (composition track, source file). A frame reads at most a
    // handful of tracks (five layers plus a transition's two sides), so 8 keeps every decoder
    // of a frame open without reopening, while bounding the memory (each H.264 decoder holds its
    // reference frames).
    int decoderCapacity = 8;
    int decoderThreads = 0; // per decoder; 0: FFmpeg's choice
    // Further work on each drawn frame, run on the render thread that drew it so that it runs in
    // parallel with the other frames (the exporter turns frames into its encoder's pixel format
    // here). It may replace the image and attach its own result; an error fails that frame.
    std::function<Result<void>(RenderedFrame&)> finishFrame;
    // Memory the frames ahead may take: each is counted as its float output plus a float copy
    // of every video track's largest source picture; at least one frame is always in flight.
    // Idle frame memory kept for reuse is bounded by the same figure.
    size_t bytesAhead = size_t(768) << 20;
    // See RenderedFrame::decoded: whether finishFrame takes this picture as decoded. Only with a
    // finishFrame, which must then handle such frames. Any render thread.
    std::function<bool(const detail::DecodedPicture&)> takesDecodedPicture = nullptr;
    // The plain form (a null video composition) draws its picture no larger than fits in this
    // box, keeping its shape: a larger source is scaled in YUV as it is decoded, and only the
    // smaller picture is turned into float (a preview shows a 4K file in a window of its own
    // size). Empty: at the picture's own size.
    QSize maximumPlainSize;
};

class FrameProducer {
  public:
    // A null video composition plays the first video track as it is, turned by its preferred
    // transform, at 30 frames per second.
    FrameProducer(std::shared_ptr<const Composition> composition,
                  std::shared_ptr<const VideoComposition> videoComposition,
                  FrameProducerOptions options = {});
    ~FrameProducer();
    FrameProducer(const FrameProducer&) = delete;
    FrameProducer& operator=(const FrameProducer&) = delete;

    MediaTime frameDuration() const;
    QSizeF renderSize() const;

    // Produces frames at from, from + frameDuration, … while before `until` (default: the
    // composition's duration). Restarting drops the frames of the previous run.
    void start(const MediaTime& from, const MediaTime& until = MediaTime::invalid());
    // The next frame in order, blocking until it is drawn; nullopt after the last one or once
    // stopped. A frame that cannot be drawn (unreadable source, compositor error, no
    // instruction) comes back as an error and the run goes on.
    std::optional<Result<RenderedFrame>> next();
    // Ends a run and waits for its threads' work to end. It may be called from another thread
    // while the consumer waits in next(), which then returns nullopt (how a player interrupts
    // its decode-ahead loop to seek).
    void stop();

    // Draws with another video composition from now on (an effect or text edit refreshed it),
    // keeping the open decoders. Stops a run; start again from the playhead.
    void setVideoComposition(std::shared_ptr<const VideoComposition> videoComposition);

    // Changes FrameProducerOptions::maximumPlainSize, keeping the open decoders. Stops a run;
    // start again from the playhead.
    void setMaximumPlainSize(QSize box);

    // One frame at t, drawn on the calling thread (seeks while paused, posters). Stops a run.
    Result<RenderedFrame> renderFrame(const MediaTime& t);

    // For a consumer gone idle (a paused player): closes the decoders the last frame gathered
    // did not read, and with `releasePictures` the ones it read give back the picture memory
    // they keep unused; those stay open where they are, so the frames after it cost what they
    // would have. Waits for a frame being gathered. Not while the caller waits in next().
    void releaseIdle(bool releasePictures);

    // Counters for tests and benchmarks.
    int decoderOpens() const;
    // Decoders open now.
    int openDecoders() const;
    int decoderSeeks() const;
    // The most decoded pictures any open decoder has had out at once.
    int decoderPicturesOutAtMost() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace cutova
