#include "media/AssetReader.h"

#include "media/MediaError.h"
#include "media/detail/FFmpegInput.h"
#include "media/detail/SwscaleImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace cutova {

struct AssetReader::Impl {
    AssetTrack track;
    bool audio = true;
    PcmOutputSettings pcm;
    QSize fitWithin; // video: the largest output, empty for the stored size
    Status status = Status::unknown;
    std::optional<Error> error;
    detail::FormatContextPtr format;
    detail::CodecContextPtr codec;
    AVStream* stream = nullptr;
    detail::PacketPtr packet = detail::makePacket();
    detail::FramePtr frame = detail::makeFrame();
    detail::SwrPtr swr;
    detail::SwsPtr sws;
    bool sentFlush = false;
    int readError = 0; // the demuxer's error when reading stopped on one rather than at the end
    bool drainedResampler = false;
    int64_t samplesOut = 0; // audio frames delivered, for presentation times
    bool timeAnchored = false;
    int64_t anchor = 0; // first output sample's index at the output rate

    void fail(Error e) {
        status = Status::failed;
        error = std::move(e);
    }

    // 1 frame, 0 end, <0 error.
    int nextFrame() {
        for (;;) {
            int rc = avcodec_receive_frame(codec.get(), frame.get());
            if (rc == 0) return 1;
            if (rc == AVERROR_EOF) return 0;
            if (rc != AVERROR(EAGAIN)) return rc;
            if (sentFlush) return 0;
            for (;;) {
                rc = av_read_frame(format.get(), packet.get());
                if (rc < 0) {
                    if (rc != AVERROR_EOF) readError = rc;
                    avcodec_send_packet(codec.get(), nullptr);
                    sentFlush = true;
                    break;
                }
                if (packet->stream_index != stream->index) {
                    av_packet_unref(packet.get());
                    continue;
                }
                rc = avcodec_send_packet(codec.get(), packet.get());
                av_packet_unref(packet.get());
                if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) return rc;
                break;
            }
        }
    }

    bool setUpResampler(const AVFrame* f) {
        AVChannelLayout in = f->ch_layout;
        if (in.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in, in.nb_channels);
        AVChannelLayout out;
        av_channel_layout_default(&out, pcm.channels);
        SwrContext* raw = nullptr;
        if (swr_alloc_set_opts2(&raw, &out, AV_SAMPLE_FMT_S16, pcm.sampleRate, &in, AVSampleFormat(f->format),
                                f->sample_rate, 0, nullptr) < 0)
            return false;
        if (pcm.channels == 1 && in.nb_channels > 1) {
            // A plain average of the channels, so levels do not depend on the layout's
            // centre/surround coefficients.
            std::vector<double> matrix(size_t(in.nb_channels), 1.0 / in.nb_channels);
            swr_set_matrix(raw, matrix.data(), in.nb_channels);
        }
        if (swr_init(raw) < 0) {
            swr_free(&raw);
            return false;
        }
        swr.reset(raw);
        return true;
    }

    // A file cut short ends like a whole one as far as the demuxer's packets go: it is told by a
    // read error, or by samples that stop well before the length the file's header states.
    void finishAudio() {
        if (readError != 0) {
            fail(mediaError(MediaErrorKind::decodeFailed, track.source->path,
                            QStringLiteral("The audio ends early; the file is damaged or incomplete (%1).")
                                .arg(detail::ffmpegErrorText(readError))));
            return;
        }
        if (format->duration_estimation_method == AVFMT_DURATION_FROM_STREAM && stream->duration > 0 &&
            stream->duration != AV_NOPTS_VALUE && pcm.sampleRate > 0) {
            const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            const int64_t stated =
                av_rescale_q(start + stream->duration, stream->time_base, AVRational{1, pcm.sampleRate});
            // Encoder delay and padding make a whole file's samples differ from its stated
            // length by a few thousand samples at most.
            const int64_t slack = pcm.sampleRate / 2;
            if (anchor + samplesOut < stated - slack) {
                fail(mediaError(
                    MediaErrorKind::decodeFailed, track.source->path,
                    QStringLiteral("The audio ends at %1 s of a stated %2 s; the file is incomplete.")
                        .arg(double(anchor + samplesOut) / pcm.sampleRate, 0, 'f', 2)
                        .arg(double(stated) / pcm.sampleRate, 0, 'f', 2)));
                return;
            }
        }
        status = Status::completed;
    }

    std::optional<SampleBuffer> nextAudio() {
        for (;;) {
            const int rc = nextFrame();
            uint8_t* out[1] = {nullptr};
            SampleBuffer buffer;
            buffer.sampleRate = pcm.sampleRate;
            buffer.channels = pcm.channels;
            if (rc < 0) {
                fail(mediaError(
                    MediaErrorKind::decodeFailed, track.source->path,
                    QStringLiteral("The audio could not be decoded: %1").arg(detail::ffmpegErrorText(rc))));
                return std::nullopt;
            }
            if (rc == 0) {
                // Drain what the resampler holds.
                if (!swr || drainedResampler) {
                    finishAudio();
                    return std::nullopt;
                }
                drainedResampler = true;
                const int capacity = swr_get_out_samples(swr.get(), 0);
                if (capacity <= 0) continue;
                buffer.data.resize(qsizetype(capacity) * pcm.channels * 2);
                out[0] = reinterpret_cast<uint8_t*>(buffer.data.data());
                const int made = swr_convert(swr.get(), out, capacity, nullptr, 0);
                if (made <= 0) continue;
                buffer.data.resize(qsizetype(made) * pcm.channels * 2);
                buffer.frameCount = made;
            } else {
                AVFrame* f = frame.get();
                if (pcm.sampleRate <= 0) pcm.sampleRate = f->sample_rate;
                if (pcm.channels <= 0) pcm.channels = f->ch_layout.nb_channels;
                buffer.sampleRate = pcm.sampleRate;
                buffer.channels = pcm.channels;
                if (!swr && !setUpResampler(f)) {
                    fail(mediaError(MediaErrorKind::decodeFailed, track.source->path,
                                    QStringLiteral("The audio format cannot be converted.")));
                    return std::nullopt;
                }
                if (!timeAnchored) {
                    const int64_t pts =
                        f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : 0;
                    anchor = av_rescale_q(pts, stream->time_base, AVRational{1, pcm.sampleRate});
                    timeAnchored = true;
                }
                const int capacity = swr_get_out_samples(swr.get(), f->nb_samples);
                buffer.data.resize(qsizetype(capacity) * pcm.channels * 2);
                out[0] = reinterpret_cast<uint8_t*>(buffer.data.data());
                const int made = swr_convert(swr.get(), out, capacity,
                                             const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
                av_frame_unref(f);
                if (made <= 0) continue;
                buffer.data.resize(qsizetype(made) * pcm.channels * 2);
                buffer.frameCount = made;
            }
            buffer.presentationTime = MediaTime(anchor + samplesOut, pcm.sampleRate);
            samplesOut += buffer.frameCount;
            return buffer;
        }
    }

    std::optional<SampleBuffer> nextVideo() {
        const int rc = nextFrame();
        if (rc < 0) {
            fail(mediaError(
                MediaErrorKind::decodeFailed, track.source->path,
                QStringLiteral("The video could not be decoded: %1").arg(detail::ffmpegErrorText(rc))));
            return std::nullopt;
        }
        if (rc == 0) {
            status = Status::completed;
            return std::nullopt;
        }
        AVFrame* f = frame.get();
        // In square pixels, as the decoders hand pictures out (anamorphic video is stretched).
        const QSize square = detail::squarePixelSize(format.get(), stream, f, QSize(f->width, f->height));
        int outWidth = square.width(), outHeight = square.height();
        if (!fitWithin.isEmpty() && (outWidth > fitWithin.width() || outHeight > fitWithin.height())) {
            const double k = std::min(double(fitWithin.width()) / outWidth, double(fitWithin.height()) / outHeight);
            outWidth = std::max(1, int(std::lround(outWidth * k)));
            outHeight = std::max(1, int(std::lround(outHeight * k)));
        }
        // Reducing averages the pixels it drops (area), as a scaled-down analysis copy should.
        const int flags = outWidth == f->width && outHeight == f->height ? SWS_BILINEAR : SWS_AREA;
        sws.reset(sws_getCachedContext(sws.release(), f->width, f->height, AVPixelFormat(f->format), outWidth,
                                       outHeight, AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr));
        if (!sws) {
            fail(mediaError(MediaErrorKind::decodeFailed, track.source->path,
                            QStringLiteral("Unsupported pixel format.")));
            return std::nullopt;
        }
        SampleBuffer buffer;
        buffer.image = detail::makeSwscaleImage(QSize(outWidth, outHeight), QImage::Format_ARGB32);
        if (!detail::scaleFrameInto(sws.get(), f, buffer.image)) {
            fail(mediaError(MediaErrorKind::decodeFailed, track.source->path, QStringLiteral("Out of memory.")));
            return std::nullopt;
        }
        const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : 0;
        const AVRational tb = stream->time_base;
        buffer.presentationTime = tb.num == 1
                                      ? MediaTime(pts, tb.den)
                                      : MediaTime(av_rescale_q(pts, tb, AVRational{1, 1000000}), 1000000);
        buffer.frameCount = 1;
        av_frame_unref(f);
        return buffer;
    }
};

AssetReader::AssetReader(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
AssetReader::~AssetReader() = default;

std::unique_ptr<AssetReader> AssetReader::forAudio(const AssetTrack& track, PcmOutputSettings settings) {
    auto impl = std::make_unique<Impl>();
    impl->track = track;
    impl->audio = true;
    impl->pcm = settings;
    return std::unique_ptr<AssetReader>(new AssetReader(std::move(impl)));
}

std::unique_ptr<AssetReader> AssetReader::forVideo(const AssetTrack& track, QSize fitWithin) {
    auto impl = std::make_unique<Impl>();
    impl->track = track;
    impl->audio = false;
    impl->fitWithin = fitWithin;
    return std::unique_ptr<AssetReader>(new AssetReader(std::move(impl)));
}

bool AssetReader::startReading() {
    Impl& d = *d_;
    if (d.status != Status::unknown) return false;
    if (!d.track.source) {
        d.fail(mediaError(MediaErrorKind::noSuchTrack, QString(), QStringLiteral("No track to read.")));
        return false;
    }
    // Only the track read is probed: reading a movie's sound decodes no picture to learn its format.
    auto format = detail::openMediaInput(d.track.source->path, d.track.streamIndex);
    if (!format) {
        d.fail(format.error());
        return false;
    }
    d.format = std::move(format.value());
    auto codec =
        detail::openDecoder(d.format.get(), d.track.streamIndex, d.audio ? 1 : 0, d.track.source->path);
    if (!codec) {
        d.fail(codec.error());
        return false;
    }
    d.codec = std::move(codec.value());
    d.stream = d.format->streams[d.track.streamIndex];
    for (unsigned i = 0; i < d.format->nb_streams; ++i)
        if (int(i) != d.track.streamIndex) d.format->streams[i]->discard = AVDISCARD_ALL;
    d.status = Status::reading;
    return true;
}

std::optional<SampleBuffer> AssetReader::copyNextSampleBuffer() {
    Impl& d = *d_;
    if (d.status != Status::reading) return std::nullopt;
    return d.audio ? d.nextAudio() : d.nextVideo();
}

void AssetReader::cancelReading() {
    if (d_->status == Status::reading || d_->status == Status::unknown) d_->status = Status::cancelled;
}

AssetReader::Status AssetReader::status() const {
    return d_->status;
}
const std::optional<Error>& AssetReader::error() const {
    return d_->error;
}

} // namespace cutova
