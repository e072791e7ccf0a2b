/*
 * Delivers stereo float samples of one audio stream at a requested position, resampled to the rate
 * given at open. read serves them from a queue, seeks when the position is not near it, and calls
 * fill to decode one frame at a time until the request is covered. Positions count samples at the
 * output rate; a timestamp is consulted only for the first frame after open or seek, and from
 * there samples are counted. The three methods share the queue, codec and resampler without a
 * lock, so calls on one decoder must not overlap.
 */
#include "media/detail/AudioDecoder.h"

#include "media/MediaError.h"
#include "media/detail/FFmpegInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace cutova::detail {

// Both channel queues keep the same length between calls, and the next unread sample is source
// sample queueStart + head. Whatever removes samples from the front must move queueStart by the
// same count.
struct AudioDecoder::State {
    FormatContextPtr format;
    CodecContextPtr codec;
    AVStream* stream = nullptr;
    PacketPtr packet = makePacket();
    FramePtr frame = makeFrame();
    SwrPtr swr;
    int sampleRate = 44100;
    // Decoded, resampled samples waiting to be read: queue[i] is source sample queueStart + i.
    std::vector<float> left, right;
    size_t head = 0; // first unread index
    int64_t queueStart = 0;
    bool positioned = false; // queueStart known (after the first frame since open or seek)
    bool ended = false;
    // Once the null packet has been sent, a decoder that asks for more input has nothing left to
    // give, and fill treats that as the end.
    bool sentFlush = false;
    // The initial -1 differs from any real position, so the first read goes through the seek test,
    // and it seeks because nothing is positioned yet.
    int64_t cursor = -1; // the position after the last read
    std::vector<float> scratchL, scratchR;
};

AudioDecoder::AudioDecoder(QString path, int streamIndex, std::unique_ptr<State> state)
    : path_(std::move(path)), streamIndex_(streamIndex), s_(std::move(state)) {}

AudioDecoder::~AudioDecoder() = default;

Result<std::unique_ptr<AudioDecoder>> AudioDecoder::open(const QString& path, int streamIndex,
                                                         int sampleRate) {
    auto format = openMediaInput(path, streamIndex);
    if (!format) return Failure{format.error()};
    auto state = std::make_unique<State>();
    state->format = std::move(format.value());
    if (streamIndex < 0 || streamIndex >= int(state->format->nb_streams) ||
        state->format->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        return Failure{mediaError(MediaErrorKind::noSuchTrack, path,
                                  QStringLiteral("The file has no such audio track."))};
    auto codec = openDecoder(state->format.get(), streamIndex, 1, path);
    if (!codec) return Failure{codec.error()};
    state->codec = std::move(codec.value());
    state->stream = state->format->streams[streamIndex];
    state->sampleRate = sampleRate;
    // Lets the demuxer drop the packets of the other streams instead of handing them over; fill
    // still checks the stream index of those it gets.
    for (unsigned i = 0; i < state->format->nb_streams; ++i)
        if (int(i) != streamIndex) state->format->streams[i]->discard = AVDISCARD_ALL;
    // Room for 65536 samples, about 1.5 s at 44.1 kHz, so that ordinary reading seldom
    // reallocates.
    state->left.reserve(1 << 16);
    state->right.reserve(1 << 16);
    return std::unique_ptr<AudioDecoder>(new AudioDecoder(path, streamIndex, std::move(state)));
}

bool AudioDecoder::seek(int64_t position) {
    State& s = *s_;
    const AVRational tb = s.stream->time_base;
    // Land a little early: the decoder needs some frames to settle, and samples before the
    // target are dropped anyway.
    const int64_t early = std::max<int64_t>(0, position - s.sampleRate / 10);
    // For position 44100 at 44.1 kHz the target is 39690, converted here to the stream's time
    // base. The backward flag then asks for a point at or before it.
    const int64_t ts = av_rescale_q(early, AVRational{1, s.sampleRate}, tb);
    av_seek_frame(s.format.get(), s.stream->index, ts, AVSEEK_FLAG_BACKWARD);
    // Discards frames from the old position and lets a decoder that was already drained accept
    // packets again.
    avcodec_flush_buffers(s.codec.get());
    // The resampler can hold samples from before the jump; fill builds a new one from the next
    // frame.
    s.swr.reset();
    s.left.clear();
    s.right.clear();
    s.head = 0;
    s.positioned = false;
    s.ended = false;
    s.sentFlush = false;
    return true;
}

// Appends one decoded frame to the queue and returns true. False with ended set means the stream
// is over; false without it means an error, and read relies on that difference.
bool AudioDecoder::fill() {
    State& s = *s_;
    for (;;) {
        int rc = avcodec_receive_frame(s.codec.get(), s.frame.get());
        if (rc == 0) break;
        if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && s.sentFlush)) {
            s.ended = true;
            return false;
        }
        if (rc != AVERROR(EAGAIN)) return false;
        for (;;) {
            rc = av_read_frame(s.format.get(), s.packet.get());
            if (rc < 0) {
                // The null packet makes the decoder hand out the frames it still holds, which the
                // outer loop goes on to collect.
                avcodec_send_packet(s.codec.get(), nullptr);
                s.sentFlush = true;
                break;
            }
            if (s.packet->stream_index != s.stream->index) {
                av_packet_unref(s.packet.get());
                continue;
            }
            rc = avcodec_send_packet(s.codec.get(), s.packet.get());
            av_packet_unref(s.packet.get());
            // Invalid data costs only the damaged packet: decoding goes on with the next one.
            if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) return false;
            break;
        }
    }
    AVFrame* f = s.frame.get();
    if (!s.swr) {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        SwrContext* raw = nullptr;
        AVChannelLayout in = f->ch_layout;
        // Some streams give only a channel count; the resampler needs a real layout, so the usual
        // one for that count is assumed.
        if (in.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in, in.nb_channels);
        if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLTP, s.sampleRate, &in,
                                AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0 ||
            swr_init(raw) < 0) {
            swr_free(&raw);
            return false;
        }
        s.swr.reset(raw);
    }
    if (!s.positioned) {
        const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : 0;
        // With a time base of 1/1000, timestamp 500 becomes sample 22050 at 44.1 kHz. Later frames
        // are appended without looking at their timestamps, so rounding cannot open small gaps
        // between them.
        s.queueStart = av_rescale_q(pts, s.stream->time_base, AVRational{1, s.sampleRate});
        s.positioned = true;
    }
    // This is an upper bound that includes samples held back by the resampler; the queues grow to
    // it and are cut to the number really made below.
    const int capacity = swr_get_out_samples(s.swr.get(), f->nb_samples);
    const size_t at = s.left.size();
    s.left.resize(at + size_t(std::max(capacity, 0)));
    s.right.resize(at + size_t(std::max(capacity, 0)));
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(s.left.data() + at),
                       reinterpret_cast<uint8_t*>(s.right.data() + at)};
    const int made =
        swr_convert(s.swr.get(), out, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    av_frame_unref(f);
    if (made < 0) return false;
    s.left.resize(at + size_t(made));
    s.right.resize(at + size_t(made));
    return true;
}

// Fills all the requested frames whatever happens, with silence where there is no sound, and
// returns false only when decoding failed.
bool AudioDecoder::read(int64_t position, float* left, float* right, int frames) {
    State& s = *s_;
    if (position != s.cursor) {
        // Within what is queued: skip; anything else: seek.
        const int64_t queuedFrom = s.queueStart + int64_t(s.head);
        const int64_t queuedTo = s.queueStart + int64_t(s.left.size());
        // Decoding forward over a short gap avoids a seek. With samples 1000 to 5000 queued at
        // 44.1 kHz, position 20000 is reached by decoding, since 5000 + 22050 is not exceeded,
        // while 30000 seeks, and so does 900, which is no longer queued.
        if (!(s.positioned && position >= queuedFrom && position <= queuedTo + s.sampleRate / 2))
            seek(position);
    }
    s.cursor = position + frames;
    int written = 0;
    bool ok = true;
    while (written < frames) {
        const int64_t want = position + written;
        if (s.positioned) {
            const int64_t queuedFrom = s.queueStart + int64_t(s.head);
            const int64_t queuedTo = s.queueStart + int64_t(s.left.size());
            if (want < queuedFrom) {
                // Before the stream's first sample: silence up to it.
                const int n = int(std::min<int64_t>(frames - written, queuedFrom - want));
                std::fill(left + written, left + written + n, 0.0f);
                std::fill(right + written, right + written + n, 0.0f);
                written += n;
                continue;
            }
            if (want < queuedTo) {
                // Counted from queueStart rather than head, so a read that starts further on
                // passes over the samples in between.
                const size_t from = size_t(want - s.queueStart);
                const int n = int(std::min<int64_t>(frames - written, queuedTo - want));
                std::memcpy(left + written, s.left.data() + from, size_t(n) * sizeof(float));
                std::memcpy(right + written, s.right.data() + from, size_t(n) * sizeof(float));
                written += n;
                s.head = from + size_t(n);
                continue;
            }
            // Consumed everything queued: drop it so the queue stays small.
            s.queueStart = queuedTo;
            // queueStart already stands at the end of the old samples, so the next frame, stored
            // from index 0, still maps to its right source position.
            s.left.clear();
            s.right.clear();
            s.head = 0;
        }
        // After the end, ended stays set until a seek, so further consecutive reads give silence
        // without touching the decoder and still succeed.
        if (s.ended || !fill()) {
            if (!s.ended) ok = false;
            std::fill(left + written, left + frames, 0.0f);
            std::fill(right + written, right + frames, 0.0f);
            break;
        }
    }
    // Keep the queue from growing when reads skip ahead within it.
    if (s.head > (1u << 15)) {
        // Erasing and moving queueStart go together: with head 40000 and queueStart 10000, sample
        // 50000 becomes index 0. Waiting for more than 32768 read samples keeps small reads from
        // shifting the queue each time.
        s.left.erase(s.left.begin(), s.left.begin() + long(s.head));
        s.right.erase(s.right.begin(), s.right.begin() + long(s.head));
        s.queueStart += int64_t(s.head);
        s.head = 0;
    }
    return ok;
}

} // namespace cutova::detail
