#include "media/detail/VideoDecoder.h"

#include "media/MediaError.h"
#include "media/detail/FFmpegInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace cutova::detail {

struct VideoDecoder::State {
    FormatContextPtr format;
    CodecContextPtr codec;
    AVStream* stream = nullptr;
    PacketPtr packet = makePacket();
    FramePtr current = makeFrame(); // last frame with pts ≤ the last target
    FramePtr next = makeFrame();    // the frame after it, when decoded
    bool hasCurrent = false;
    bool hasNext = false;
    bool flushed = false; // end of file reached and the decoder drained
    bool sentFlush = false;
    int64_t firstPts = AV_NOPTS_VALUE;
    int64_t lastPts = AV_NOPTS_VALUE;
    std::shared_ptr<FramePool> pool;
    int64_t sharedPts = AV_NOPTS_VALUE;
    std::shared_ptr<const DecodedPicture> shared; // the current frame, once handed out
};

DecodedPicture::~DecodedPicture() {
    av_frame_free(&frame_);
}

QSize DecodedPicture::size() const {
    return {frame_->width, frame_->height};
}

void DecodedPicture::convertToRgba8(QImage& into) const {
    // swscale contexts are not shareable between threads: one per thread, reused.
    thread_local SwsPtr sws;
    const AVFrame* frame = frame_;
    sws.reset(sws_getCachedContext(sws.release(), frame->width, frame->height, AVPixelFormat(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                   nullptr, nullptr));
    if (!sws) {
        into.fill(Qt::black);
        return;
    }
    const bool hd = frame->height >= 720;
    const int space =
        frame->colorspace == AVCOL_SPC_BT709 || (frame->colorspace == AVCOL_SPC_UNSPECIFIED && hd)
            ? SWS_CS_ITU709
            : SWS_CS_ITU601;
    const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(space), fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    uint8_t* dst[4] = {into.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(into.bytesPerLine()), 0, 0, 0};
    sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);
}

QImage DecodedPicture::toRgba8(FramePool& pool) const {
    QImage image = pool.acquire(size(), QImage::Format_RGBA8888);
    if (!image.isNull()) convertToRgba8(image);
    return image;
}

namespace {
using Wide = __int128;

int64_t framePts(const AVFrame* f) {
    return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
}

// pts (in tb) ≤ t, exactly.
bool atOrBefore(int64_t pts, AVRational tb, const MediaTime& t) {
    return Wide(pts) * tb.num * t.timescale <= Wide(t.value) * tb.den;
}

int64_t toStreamTicks(const MediaTime& t, AVRational tb) {
    // floor(t / tb)
    const Wide num = Wide(t.value) * tb.den, den = Wide(t.timescale) * tb.num;
    Wide q = num / den;
    if ((num % den != 0) && ((num < 0) != (den < 0))) --q;
    return int64_t(q);
}

Error decodeError(const QString& path, int rc) {
    return mediaError(MediaErrorKind::decodeFailed, path,
                      QStringLiteral("The video could not be decoded: %1").arg(ffmpegErrorText(rc)));
}
} // namespace

VideoDecoder::VideoDecoder(QString path, int streamIndex, std::unique_ptr<State> state)
    : path_(std::move(path)), streamIndex_(streamIndex), s_(std::move(state)) {}

VideoDecoder::~VideoDecoder() = default;

Result<std::unique_ptr<VideoDecoder>> VideoDecoder::open(const QString& path, int streamIndex,
                                                         std::shared_ptr<FramePool> pool, int threads) {
    auto format = openMediaInput(path);
    if (!format) return Failure{format.error()};
    auto state = std::make_unique<State>();
    state->format = std::move(format.value());
    if (streamIndex < 0 || streamIndex >= int(state->format->nb_streams) ||
        state->format->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        return Failure{mediaError(MediaErrorKind::noSuchTrack, path,
                                  QStringLiteral("The file has no such video track."))};
    auto codec = openDecoder(state->format.get(), streamIndex, threads, path);
    if (!codec) return Failure{codec.error()};
    state->codec = std::move(codec.value());
    state->stream = state->format->streams[streamIndex];
    // Only this stream's packets are wanted.
    for (unsigned i = 0; i < state->format->nb_streams; ++i)
        if (int(i) != streamIndex) state->format->streams[i]->discard = AVDISCARD_ALL;
    state->pool = pool ? std::move(pool) : FramePool::create();
    return std::unique_ptr<VideoDecoder>(new VideoDecoder(path, streamIndex, std::move(state)));
}

namespace {
// Decodes the next frame into `out`. 1: a frame; 0: end of stream; < 0: an error.
int decodeNext(AVFormatContext* format, AVCodecContext* codec, AVStream* stream, AVPacket* packet,
               AVFrame* out, bool& sentFlush) {
    for (;;) {
        int rc = avcodec_receive_frame(codec, out);
        if (rc == 0) return 1;
        if (rc == AVERROR_EOF) return 0;
        if (rc != AVERROR(EAGAIN)) return rc;
        if (sentFlush) return 0;
        for (;;) {
            rc = av_read_frame(format, packet);
            if (rc < 0) {
                // End of file, or a damaged tail: drain what the decoder holds.
                avcodec_send_packet(codec, nullptr);
                sentFlush = true;
                break;
            }
            if (packet->stream_index != stream->index) {
                av_packet_unref(packet);
                continue;
            }
            rc = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            // A damaged packet is skipped; the decoder recovers at the next key frame.
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) return rc;
            break;
        }
    }
}
} // namespace

Result<DecodedVideoFrame> VideoDecoder::frameAt(const MediaTime& t) {
    return decode(t, nullptr, nullptr);
}

Result<DecodedVideoFrame> VideoDecoder::frameNear(const MediaTime& t, const MediaTime& before,
                                                  const MediaTime& after) {
    return decode(t, &before, &after);
}

struct VideoDecoder::Window {
    bool tolerant = false;
    MediaTime earliest, latest;
    AVRational tb{1, 1};

    // Inside [earliest, latest] when the request allows any frame near its time.
    bool accepts(const AVFrame* f) const {
        return tolerant && !atOrBefore(framePts(f), tb, earliest - MediaTime(1, 1000000000)) &&
               atOrBefore(framePts(f), tb, latest);
    }
};

int VideoDecoder::decodeInto(AVFrame* frame) {
    State& s = *s_;
    av_frame_unref(frame);
    const int rc = decodeNext(s.format.get(), s.codec.get(), s.stream, s.packet.get(), frame, s.sentFlush);
    if (rc == 0) s.flushed = true;
    if (rc == 1) {
        if (framePts(frame) == AV_NOPTS_VALUE)
            frame->best_effort_timestamp = s.lastPts == AV_NOPTS_VALUE ? 0 : s.lastPts + 1;
        s.lastPts = framePts(frame);
    }
    return rc;
}

Result<void> VideoDecoder::seekTo(const MediaTime& target) {
    State& s = *s_;
    const AVRational tb = s.stream->time_base;
    ++seeks_;
    // A key frame's decode time can precede t while it shows after t; step back until the
    // first decoded frame is at or before t (or the stream's start is reached).
    MediaTime seekTime = target;
    for (int attempt = 0;; ++attempt) {
        int64_t ts = toStreamTicks(seekTime, tb);
        if (s.stream->start_time != AV_NOPTS_VALUE && ts < s.stream->start_time) ts = s.stream->start_time;
        int rc = av_seek_frame(s.format.get(), s.stream->index, ts, AVSEEK_FLAG_BACKWARD);
        if (rc < 0)
            rc = av_seek_frame(s.format.get(), s.stream->index, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        avcodec_flush_buffers(s.codec.get());
        s.hasCurrent = s.hasNext = false;
        s.flushed = s.sentFlush = false;
        if (rc < 0) return Failure{decodeError(path_, rc)};
        rc = decodeInto(s.next.get());
        if (rc < 0) return Failure{decodeError(path_, rc)};
        if (rc == 0) return {}; // nothing at or after the seek point
        s.hasNext = true;
        const bool atStart = s.firstPts != AV_NOPTS_VALUE && framePts(s.next.get()) <= s.firstPts;
        if (atOrBefore(framePts(s.next.get()), tb, target) || atStart || attempt >= 6 ||
            !(MediaTime::zero() < seekTime))
            return {};
        seekTime = seekTime - MediaTime(int64_t(1) << attempt, 1);
    }
}

bool VideoDecoder::keyFrameBefore(const MediaTime& t) const {
    const State& s = *s_;
    const AVRational tb = s.stream->time_base;
    const int64_t target = toStreamTicks(t, tb);
    const int idx = av_index_search_timestamp(s.stream, target, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* key = idx >= 0 ? avformat_index_get_entry(s.stream, idx) : nullptr;
    const int64_t here = framePts(s.next.get());
    // Without an index, jump when t is more than two seconds ahead.
    return key ? key->timestamp > here : double(target - here) * av_q2d(tb) > 2.0;
}

Result<void> VideoDecoder::advance(const MediaTime& t, const Window& window) {
    State& s = *s_;
    const AVRational tb = s.stream->time_base;
    const auto promoteNext = [&] {
        std::swap(s.current, s.next);
        s.hasCurrent = true;
        s.hasNext = false;
    };
    // Make `current` the last frame at or before t, or the first acceptable one.
    for (;;) {
        if (s.hasCurrent && window.accepts(s.current.get())) return {};
        if (!s.hasNext) {
            if (s.flushed) return {};
            const int rc = decodeInto(s.next.get());
            if (rc < 0) return Failure{decodeError(path_, rc)};
            if (rc == 0) return {};
            s.hasNext = true;
        }
        if (window.accepts(s.next.get())) {
            promoteNext();
            return {};
        }
        if (!atOrBefore(framePts(s.next.get()), tb, t)) {
            // The kept frame is the answer; with none, t precedes the first reachable frame,
            // which is shown.
            if (!s.hasCurrent) promoteNext();
            return {};
        }
        promoteNext();
    }
}

Result<DecodedVideoFrame> VideoDecoder::shareCurrent() {
    State& s = *s_;
    const AVRational tb = s.stream->time_base;
    AVFrame* frame = s.current.get();
    const int64_t pts = framePts(frame);
    if (pts != s.sharedPts || !s.shared) {
        AVFrame* copy = av_frame_clone(frame);
        if (!copy)
            return Failure{mediaError(MediaErrorKind::decodeFailed, path_, QStringLiteral("Out of memory."))};
        s.shared = std::make_shared<const DecodedPicture>(copy);
        s.sharedPts = pts;
    }
    DecodedVideoFrame out;
    out.picture = s.shared;
    out.pts = pts;
    out.time = tb.num == 1 ? MediaTime(pts, tb.den)
                           : MediaTime(av_rescale_q(pts, tb, AVRational{1, 1000000}), 1000000);
    return out;
}

Result<DecodedVideoFrame> VideoDecoder::decode(const MediaTime& t, const MediaTime* before,
                                               const MediaTime* after) {
    State& s = *s_;
    const AVRational tb = s.stream->time_base;
    if (!t.isNumeric())
        return Failure{mediaError(MediaErrorKind::invalidTime, path_, QStringLiteral("No such time."))};

    if (s.firstPts == AV_NOPTS_VALUE) {
        // Learn where the stream starts: the first decoded frame.
        const int rc = decodeInto(s.next.get());
        if (rc < 0) return Failure{decodeError(path_, rc)};
        if (rc == 0)
            return Failure{
                mediaError(MediaErrorKind::decodeFailed, path_, QStringLiteral("The video has no frames."))};
        s.hasNext = true;
        s.firstPts = framePts(s.next.get());
    }

    Window window;
    window.tb = tb;
    window.tolerant = before && after && (MediaTime::zero() < *before || MediaTime::zero() < *after);
    if (window.tolerant) {
        window.earliest = t - *before;
        window.latest = t + *after;
    }

    const bool currentFits =
        s.hasCurrent && (atOrBefore(framePts(s.current.get()), tb, t) || window.accepts(s.current.get()));
    const bool currentIsFirst = s.hasCurrent && framePts(s.current.get()) <= s.firstPts;
    if (s.hasCurrent && !currentFits && !currentIsFirst) {
        // Backwards.
        if (auto r = seekTo(t); !r) return Failure{r.error()};
    } else if ((currentFits || !s.hasCurrent) && s.hasNext && atOrBefore(framePts(s.next.get()), tb, t) &&
               keyFrameBefore(t)) {
        // Far forwards: past a key frame, seeking beats decoding everything in between.
        if (auto r = seekTo(t); !r) return Failure{r.error()};
    }
    if (auto r = advance(t, window); !r) return Failure{r.error()};
    if (!s.hasCurrent)
        return Failure{mediaError(MediaErrorKind::decodeFailed, path_,
                                  QStringLiteral("The video has no frame at this time."))};
    return shareCurrent();
}

} // namespace cutova::detail
