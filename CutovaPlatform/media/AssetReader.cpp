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
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace cutova {

namespace {

// Converts the pictures of one reader; shared with the pictures it handed out.
struct PictureConverter {
    detail::SwsPtr sws;
    detail::SwsPtr greySws;
};

// A picture's presentation time in its stream's time base, or in microseconds when that base
// counts other than whole seconds' fractions.
MediaTime pictureTime(const AVFrame* f, const AVStream* stream) {
    const int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : 0;
    const AVRational tb = stream->time_base;
    return tb.num == 1 ? MediaTime(pts, tb.den)
                       : MediaTime(av_rescale_q(pts, tb, AVRational{1, 1000000}), 1000000);
}

} // namespace

struct UnconvertedPicture::Data {
    detail::FramePtr frame;
    QSize size; // as handed out: square pixels, within the reader's bound
    std::shared_ptr<PictureConverter> converter;
};

namespace {

enum class Conversion { done, unsupported, outOfMemory };

Conversion convertPicture(const UnconvertedPicture::Data& d, QImage& out);

} // namespace

QImage UnconvertedPicture::image() const {
    QImage image;
    if (d_) convertPicture(*d_, image);
    return image;
}

bool UnconvertedPicture::intraCoded() const {
    return d_ && (d_->frame->key_frame || d_->frame->pict_type == AV_PICTURE_TYPE_I);
}

namespace {

// How far a glance reads off the middle of its cell `i`, in thousandths of the cell: anywhere
// in the cell, a different place for each cell (steps of the golden ratio). Read at the
// middles, a fine regular pattern (a carpet, a grille, a test chart) panning past is read in step
// at every point, and the whole glance turns from dark to light from one picture to the next as
// a cut would.
int glanceOffset(int i) {
    const double step = double(i) * 0.6180339887498949;
    return int(std::lround(998 * (step - std::floor(step) - 0.5)));
}

// A point of each of `cells` cells laid over the share `from` … `from + share` of `pixels`
// pixels, as a pixel index: where a brightness glance reads. Over the whole picture in whole
// numbers, so a glance of a converted picture reads where the decoded one does, and off the
// middles: that glance is judged by how much its points change all together and by its spread
// of greys, which a pattern read in step turns over at once. A part of the picture (the
// subject's place, whose points are watched one by one) is read at its cells' middles.
std::vector<int> glanceCellPoints(int cells, int pixels, double from, double share, bool whole) {
    std::vector<int> out(static_cast<size_t>(cells));
    for (int i = 0; i < cells; ++i) {
        const int64_t thousandths =
            int64_t(2 * i + 1) * 1000 + (whole ? 2 * glanceOffset(i) : 0); // of half a cell
        out[size_t(i)] =
            whole ? int(thousandths * pixels / (int64_t(2000) * cells))
                  : std::clamp(int((from + share * double(thousandths) / (2000.0 * cells)) * pixels), 0,
                               pixels - 1);
    }
    return out;
}

} // namespace

std::pair<std::vector<int>, std::vector<int>> UnconvertedPicture::glancePoints(QSize size, QSize pixels,
                                                                               const QRectF& area) {
    const QRectF part = area & QRectF(0, 0, 1, 1);
    const bool whole = part == QRectF(0, 0, 1, 1);
    return {glanceCellPoints(size.width(), pixels.width(), part.left(), part.width(), whole),
            glanceCellPoints(size.height(), pixels.height(), part.top(), part.height(), whole)};
}

QImage UnconvertedPicture::brightnessGlanceOf(const QImage& image, QSize size, const QRectF& area) {
    const QRectF part = area & QRectF(0, 0, 1, 1);
    if (image.isNull() || size.isEmpty() || part.isEmpty()) return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QImage glance(size, QImage::Format_Grayscale8);
    if (rgb.isNull() || glance.isNull()) return {};
    const auto [xs, ys] = glancePoints(size, rgb.size(), part);
    for (int r = 0; r < size.height(); ++r) {
        const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(ys[size_t(r)]));
        uchar* out = glance.scanLine(r);
        for (int c = 0; c < size.width(); ++c)
            out[c] = uchar(qGray(line[xs[size_t(c)]]));
    }
    return glance;
}

QImage UnconvertedPicture::brightnessGlance(QSize size, const QRectF& area) const {
    if (!d_ || size.isEmpty()) return {};
    const AVFrame* f = d_->frame.get();
    const QRectF part = area & QRectF(0, 0, 1, 1);
    if (part.isEmpty() || f->width <= 0 || f->height <= 0) return {};
    QImage glance(size, QImage::Format_Grayscale8);
    if (glance.isNull()) return {};
    // A point of each cell of the grid, in pixels of the stored picture.
    const auto [xs, ys] = glancePoints(size, QSize(f->width, f->height), part);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    const bool direct =
        desc &&
        !(desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                         AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_FLOAT)) &&
        desc->nb_components >= 1 && desc->comp[0].depth >= 8 && desc->comp[0].depth <= 16 &&
        f->data[desc->comp[0].plane];
    if (direct) {
        // The luma plane read where it is.
        const AVComponentDescriptor& luma = desc->comp[0];
        const uint8_t* plane = f->data[luma.plane];
        const bool wide = luma.depth > 8;
        // Video range (16…235) stretched to the full range the converted pictures have; grey
        // pictures are full range unless they say otherwise.
        const bool videoRange = desc->nb_components >= 3 ? f->color_range != AVCOL_RANGE_JPEG
                                                         : f->color_range == AVCOL_RANGE_MPEG;
        for (int r = 0; r < size.height(); ++r) {
            const uint8_t* line = plane + ptrdiff_t(ys[size_t(r)]) * f->linesize[luma.plane] + luma.offset;
            uchar* out = glance.scanLine(r);
            for (int c = 0; c < size.width(); ++c) {
                const uint8_t* at = line + ptrdiff_t(xs[size_t(c)]) * luma.step;
                int v = wide ? ((at[0] | (at[1] << 8)) >> luma.shift) >> (luma.depth - 8) : at[0];
                if (videoRange) v = std::clamp((v - 16) * 255 / 219, 0, 255);
                out[c] = uchar(v);
            }
        }
        return glance;
    }
    // Other formats (RGB, palettes) through swscale: made grey at the picture's own size and read
    // at the same points.
    const QSize greySize(f->width, f->height);
    QImage grey(greySize, QImage::Format_Grayscale8);
    if (grey.isNull()) return {};
    PictureConverter& c = *d_->converter;
    c.greySws.reset(sws_getCachedContext(c.greySws.release(), f->width, f->height, AVPixelFormat(f->format),
                                         greySize.width(), greySize.height(), AV_PIX_FMT_GRAY8, SWS_POINT,
                                         nullptr, nullptr, nullptr));
    if (!c.greySws) return {};
    uint8_t* planes[4] = {grey.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {int(grey.bytesPerLine()), 0, 0, 0};
    sws_scale(c.greySws.get(), f->data, f->linesize, 0, f->height, planes, strides);
    for (int r = 0; r < size.height(); ++r) {
        const uchar* line = grey.constScanLine(ys[size_t(r)]);
        uchar* out = glance.scanLine(r);
        for (int col = 0; col < size.width(); ++col)
            out[col] = line[xs[size_t(col)]];
    }
    return glance;
}

namespace {

Conversion convertPicture(const UnconvertedPicture::Data& d, QImage& out) {
    const AVFrame* f = d.frame.get();
    // Reducing averages the pixels it drops (area), as a scaled-down analysis copy should.
    const int flags = d.size.width() == f->width && d.size.height() == f->height ? SWS_BILINEAR : SWS_AREA;
    PictureConverter& c = *d.converter;
    c.sws.reset(sws_getCachedContext(c.sws.release(), f->width, f->height, AVPixelFormat(f->format),
                                     d.size.width(), d.size.height(), AV_PIX_FMT_BGRA, flags, nullptr,
                                     nullptr, nullptr));
    if (!c.sws) return Conversion::unsupported;
    QImage image = detail::makeSwscaleImage(d.size, QImage::Format_ARGB32);
    if (image.isNull() || !detail::scaleFrameInto(c.sws.get(), f, image)) return Conversion::outOfMemory;
    out = std::move(image);
    return Conversion::done;
}

} // namespace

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
    std::shared_ptr<PictureConverter> converter = std::make_shared<PictureConverter>();
    // Video: unreferenced pictures are decoded only from one of these (seconds, in order) to
    // `wantedReach` after it; none, every picture.
    std::vector<double> wanted;
    double wantedReach = 0;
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
                if (!audio && !wanted.empty())
                    codec->skip_frame = unwanted(packet.get()) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                rc = avcodec_send_packet(codec.get(), packet.get());
                av_packet_unref(packet.get());
                if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) return rc;
                break;
            }
        }
    }

    // Whether the picture of `p` may be left undecoded if nothing refers to it.
    bool unwanted(const AVPacket* p) const {
        if (p->pts == AV_NOPTS_VALUE) return false;
        const double t = av_q2d(stream->time_base) * double(p->pts);
        // The last wanted time at or before t (a millisecond's slack for rounded times).
        const auto after = std::upper_bound(wanted.begin(), wanted.end(), t + 1e-3);
        return after == wanted.begin() || t - *(after - 1) > wantedReach;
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

    std::optional<UnconvertedPicture> nextPicture() {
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
        auto data = std::make_shared<UnconvertedPicture::Data>();
        data->frame = detail::makeFrame();
        data->size = QSize(outWidth, outHeight);
        data->converter = converter;
        UnconvertedPicture picture;
        picture.presentationTime = pictureTime(f, stream);
        // The picture itself is handed on, not copied: the frame keeps a reference to it.
        av_frame_move_ref(data->frame.get(), f);
        picture.d_ = std::move(data);
        return picture;
    }

    std::optional<SampleBuffer> nextVideo() {
        auto picture = nextPicture();
        if (!picture) return std::nullopt;
        SampleBuffer buffer;
        switch (convertPicture(*picture->d_, buffer.image)) {
        case Conversion::done:
            break;
        case Conversion::unsupported:
            fail(mediaError(MediaErrorKind::decodeFailed, track.source->path,
                            QStringLiteral("Unsupported pixel format.")));
            return std::nullopt;
        case Conversion::outOfMemory:
            fail(mediaError(MediaErrorKind::decodeFailed, track.source->path, QStringLiteral("Out of memory.")));
            return std::nullopt;
        }
        buffer.presentationTime = picture->presentationTime;
        buffer.frameCount = 1;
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

std::optional<UnconvertedPicture> AssetReader::nextPicture() {
    Impl& d = *d_;
    if (d.status != Status::reading || d.audio) return std::nullopt;
    return d.nextPicture();
}

void AssetReader::decodeUnreferencedOnlyNear(std::vector<MediaTime> times, MediaTime reach) {
    d_->wanted.clear();
    for (const MediaTime& t : times)
        if (t.isNumeric()) d_->wanted.push_back(t.seconds());
    std::sort(d_->wanted.begin(), d_->wanted.end());
    d_->wantedReach = reach.isNumeric() ? std::max(0.0, reach.seconds()) : 0;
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
