#include "media/detail/FFmpegInput.h"

#include "foundation/CpuCount.h"
#include "media/MediaError.h"
#include "media/detail/PicturePool.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace cutova::detail {

QSize squarePixelSize(AVFormatContext* format, const AVStream* stream, const AVFrame* frame, QSize stored) {
    if (stored.isEmpty()) return stored;
    // FFmpeg's own choice between the container's ratio and the coded one, as ffplay draws.
    const AVRational sar =
        av_guess_sample_aspect_ratio(format, const_cast<AVStream*>(stream), const_cast<AVFrame*>(frame));
    if (sar.num <= 0 || sar.den <= 0 || sar.num == sar.den) return stored;
    const double ratio = av_q2d(sar);
    if (ratio < 0.25 || ratio > 4) return stored;
    const QSize square(std::max(1, int(std::lround(stored.width() * ratio))), stored.height());
    if (int64_t(square.width()) * square.height() > kMaxPicturePixels) return stored;
    return square;
}

void FormatContextDeleter::operator()(AVFormatContext* p) const noexcept {
    avformat_close_input(&p);
}
void CodecContextDeleter::operator()(AVCodecContext* p) const noexcept {
    avcodec_free_context(&p);
}
void FrameDeleter::operator()(AVFrame* p) const noexcept {
    av_frame_free(&p);
}
void PacketDeleter::operator()(AVPacket* p) const noexcept {
    av_packet_free(&p);
}
void SwsDeleter::operator()(SwsContext* p) const noexcept {
    sws_freeContext(p);
}
void SwrDeleter::operator()(SwrContext* p) const noexcept {
    swr_free(&p);
}

FramePtr makeFrame() {
    return FramePtr(av_frame_alloc());
}
PacketPtr makePacket() {
    return PacketPtr(av_packet_alloc());
}

QString ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

namespace {
// Demuxers of self-contained files. Everything else is refused, most of all the playlist and
// reference formats (hls, dash, concat, ffconcat, image sequences, …) that open other inputs.
constexpr const char* kAllowedDemuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,wav,w64,mp3,flac,ogg,aac,aiff,caf,mpegts,mpeg,asf,h264,hevc,"
    "m4v";
} // namespace

namespace {
const QString kDamagedMessage = QStringLiteral(
    "The media file is damaged or incomplete (it may have been cut short while being copied).");

bool allowedDemuxer(const char* name) {
    return av_match_list(name, kAllowedDemuxers, ',') > 0;
}

// Detects the container from the file's first bytes before FFmpeg opens it, so a refused
// format is named as such and its demuxer never runs.
Result<const AVInputFormat*> detectFormat(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{mediaError(MediaErrorKind::unreadableMedia, path,
                                  QStringLiteral("The media file cannot be read."))};
    QByteArray head = file.read(1 << 16);
    const int size = int(head.size());
    head.append(QByteArray(AVPROBE_PADDING_SIZE, '\0'));
    const QByteArray name = QFile::encodeName(path);
    AVProbeData probe{};
    probe.filename = name.constData();
    probe.buf = reinterpret_cast<unsigned char*>(head.data());
    probe.buf_size = size;
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    if (!format || score <= AVPROBE_SCORE_RETRY / 2)
        return Failure{mediaError(MediaErrorKind::unsupportedFormat, path,
                                  QStringLiteral("The file is not a supported media file."))};
    if (!allowedDemuxer(format->name))
        return Failure{mediaError(MediaErrorKind::unsupportedFormat, path,
                                  QStringLiteral("Files of this kind (%1) cannot be used as media.")
                                      .arg(QString::fromUtf8(format->name)))};
    return format;
}
} // namespace

void quietFFmpegLog() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

namespace {
// Whether the QuickTime-family header (sample descriptions and index) already says all a decoder
// of `stream` needs: the codec, the picture size, and the codec's setup where it has one.
bool headerDescribes(const AVFormatContext* format, int stream) {
    if (!av_match_list(format->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2", ',')) return false;
    if (stream < 0 || stream >= int(format->nb_streams)) return false;
    const AVCodecParameters* p = format->streams[stream]->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_VIDEO || p->codec_id == AV_CODEC_ID_NONE || p->width <= 0 || p->height <= 0 ||
        int64_t(p->width) * p->height > kMaxPicturePixels)
        return false;
    const bool needsSetup = p->codec_id == AV_CODEC_ID_H264 || p->codec_id == AV_CODEC_ID_HEVC;
    return !needsSetup || p->extradata_size > 0;
}
} // namespace

Result<FormatContextPtr> openMediaInput(const QString& path, int onlyStream, bool headerSuffices) {
    quietFFmpegLog();
    auto detected = detectFormat(path);
    if (!detected) return Failure{detected.error()};
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
        return Failure{mediaError(MediaErrorKind::unreadableMedia, path, QStringLiteral("Out of memory"))};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kAllowedDemuxers, 0);
    // The mov demuxer can follow external data references; never let it.
    av_dict_set(&options, "enable_drefs", "0", 0);
    av_dict_set(&options, "use_absolute_path", "0", 0);
    // "file:" prefix: a path that looks like another protocol ("http:foo") stays a file name.
    const QByteArray url = "file:" + QFile::encodeName(path);
    int rc = avformat_open_input(&raw, url.constData(), detected.value(), &options);
    av_dict_free(&options);
    if (rc < 0) {
        // avformat_open_input frees the context on failure. Its container was recognised from
        // the first bytes, so data it cannot make sense of is a damaged or incomplete file (an
        // MP4 cut short before its index).
        if (rc == AVERROR_INVALIDDATA)
            return Failure{mediaError(MediaErrorKind::damagedMedia, path, kDamagedMessage)};
        return Failure{mediaError(MediaErrorKind::unreadableMedia, path,
                                  QStringLiteral("The media file could not be opened: %1").arg(ffmpegErrorText(rc)))};
    }
    FormatContextPtr format(raw);
    if (onlyStream >= 0 && onlyStream < int(format->nb_streams))
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (int(i) != onlyStream) format->streams[i]->discard = AVDISCARD_ALL;
    const auto cutShort = [&] {
        return Failure{mediaError(MediaErrorKind::damagedMedia, path,
                                  QStringLiteral("The media file is damaged or incomplete: it ends before the last "
                                                 "of its frames (it may have been cut short while being copied)."))};
    };
    if (headerSuffices && onlyStream >= 0 && headerDescribes(format.get(), onlyStream)) {
        if (endsBeforeItsIndex(format.get())) return cutShort();
        return format;
    }
    // Reading stream info may decode a first picture: one thread, and none over the budget, so a
    // file declaring a huge picture is refused by the probe before anything that size exists.
    std::vector<AVDictionary*> streamOptions(format->nb_streams, nullptr);
    const QByteArray maxPixels = QByteArray::number(qint64(kMaxPicturePixels));
    for (AVDictionary*& o : streamOptions) {
        av_dict_set(&o, "threads", "1", 0);
        av_dict_set(&o, "max_pixels", maxPixels.constData(), 0);
    }
    rc = avformat_find_stream_info(format.get(), streamOptions.data());
    for (AVDictionary*& o : streamOptions)
        av_dict_free(&o);
    if (rc < 0)
        return Failure{
            mediaError(MediaErrorKind::unreadableMedia, path,
                       QStringLiteral("The media file could not be read: %1").arg(ffmpegErrorText(rc)))};
    if (endsBeforeItsIndex(format.get())) return cutShort();
    return format;
}

bool endsBeforeItsIndex(AVFormatContext* format) {
    // A container whose index comes first (an MP4 made for streaming) lists where every frame
    // lies; a copy cut short still opens, and would play to the cut as if that were its end.
    const int64_t size = format->pb ? avio_size(format->pb) : -1;
    if (size <= 0) return false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        const int count = avformat_index_get_entries_count(stream);
        if (count <= 0) continue;
        const AVIndexEntry* last = avformat_index_get_entry(stream, count - 1);
        if (last && last->pos >= 0 && last->pos + last->size > size) return true;
    }
    return false;
}

int frameThreadsFor(int64_t pictureBytes) {
    if (pictureBytes <= 0) return 0;
    const int64_t fit = std::max<int64_t>(1, kFrameThreadBytes / pictureBytes);
    return fit <= usableCpuCount() ? int(fit) : 0;
}

Result<CodecContextPtr> openDecoder(AVFormatContext* format, int streamIndex, int threads,
                                    const QString& path, PicturePool* pictures) {
    if (streamIndex < 0 || streamIndex >= int(format->nb_streams))
        return Failure{mediaError(MediaErrorKind::noSuchTrack, path,
                                  QStringLiteral("The media file has no such track."))};
    AVStream* stream = format->streams[streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return Failure{mediaError(MediaErrorKind::unsupportedFormat, path,
                                  QStringLiteral("No decoder for %1.")
                                      .arg(QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id))))};
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        return Failure{mediaError(MediaErrorKind::decodeFailed, path,
                                  QStringLiteral("The decoder could not be set up."))};
    context->pkt_timebase = stream->time_base;
    // A stream may declare a small picture and carry a huge one: refuse it at that frame.
    context->max_pixels = kMaxPicturePixels;
    if (threads == 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        threads = frameThreadsFor(av_image_get_buffer_size(
            AVPixelFormat(stream->codecpar->format), stream->codecpar->width, stream->codecpar->height, 1));
    context->thread_count = threads;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (pictures) pictures->attach(context.get());
    const int rc = avcodec_open2(context.get(), codec, nullptr);
    if (rc < 0)
        return Failure{
            mediaError(MediaErrorKind::decodeFailed, path,
                       QStringLiteral("The decoder could not be opened: %1").arg(ffmpegErrorText(rc)))};
    if (pictures) pictures->opened(context.get());
    return context;
}

} // namespace cutova::detail
