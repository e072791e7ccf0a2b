/*
 * Encodes video pictures and float audio and muxes the packets into a hidden temporary file that
 * takes the destination's name at the end. The calls run create, addVideo and addAudio, open, the
 * writes, then finish or abandon. A frame goes through send() into its stream's encoder, and
 * drain() at once carries whatever packets are ready into the muxer. All streams share one muxer
 * context and one packet, so writing belongs to a single thread, while the list of reusable
 * pictures has its own mutex for concurrent takers. The flags `opened` and `finished` decide
 * whether cleanup still has a file to delete.
 */
#include "media/detail/OutputMovie.h"

#include "foundation/CpuCount.h"
#include "foundation/Files.h"
#include "media/UnfinishedExports.h"
#include "media/detail/FFmpegInput.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace cutova::detail {

VideoPicture::~VideoPicture() {
    av_frame_free(&frame);
}

// Sorts by magnitude: system errors are small negatives, while FFmpeg's own codes are far larger
// ones. AVERROR(ENOSPC) is −28 on Linux, so e becomes 28 and the result is a file error;
// AVERROR_EOF, −541478725, falls through to the general export failure.
PlatformError outputError(int averror, const QString& what) {
    if (averror < 0 && averror > -4096) {
        // AVERROR(e) is −e for system errors.
        const int e = -averror;
        // Only errors that concern the destination or its disk are reported as file errors.
        // Others, such as ENOMEM, become exportFailed with FFmpeg's text.
        if (e == ENOSPC || e == EDQUOT || e == EACCES || e == EPERM || e == EROFS || e == ENOENT ||
            e == ENOTDIR || e == ENAMETOOLONG || e == EIO)
            return fileWriteError(e, what);
    }
    return {PlatformErrorDomain::avFoundation, AVErrorCode::exportFailed,
            QStringLiteral("%1: %2.").arg(what, ffmpegErrorText(averror)), nullptr};
}

namespace {

// One byte for the leading dot, one for the dot after the name, 8 hex digits and 5 bytes of
// ".part" make 15. It must change together with the name pattern in open().
constexpr int kTemporaryNameExtraBytes = 15;

const char* muxerName(MediaFileType type) {
    switch (type) {
    case MediaFileType::mpeg4:
    case MediaFileType::appleM4V:
        return "mp4";
    case MediaFileType::quickTimeMovie:
        return "mov";
    case MediaFileType::appleM4A:
        return "ipod"; // MPEG-4 audio with the M4A brand
    }
    // Reached only by a value outside the enumerators, since the switch covers each of its cases
    // with a return.
    return "mp4";
}

struct OutputContextDeleter {
    void operator()(AVFormatContext* p) const noexcept {
        // avformat_free_context() does not close the output, so the file handle has to go first.
        // After finish() or removeTemporary() `pb` is already null and this is skipped.
        if (p->pb) avio_closep(&p->pb);
        avformat_free_context(p);
    }
};

struct BufferPoolDeleter {
    // Uninitialising only marks the pool for release: buffers still held by a picture or an
    // encoder stay valid, and the pool's memory goes when the last one returns.
    void operator()(AVBufferPool* p) const noexcept { av_buffer_pool_uninit(&p); }
};

struct Stream {
    // Not owned: it belongs to the muxer context in Impl::format and lives as long as that does.
    AVStream* stream = nullptr;
    CodecContextPtr codec;
    bool video = false;
    // Nominal length of one picture in the encoder's time base; drain() gives it to packets that
    // come without a duration.
    int64_t frameTicks = 1;
    // Video: pooled pictures.
    std::unique_ptr<AVBufferPool, BufferPoolDeleter> memory;
    int pictureBytes = 0;
    // Every picture made for this stream, in use or free. This list holds one reference to each,
    // so a use count of 1 means free.
    std::vector<std::shared_ptr<VideoPicture>> pictures;
    // Audio: one frame refilled each call.
    FramePtr audioFrame;
    // Running sample count, which is also the next audio frame's pts because the audio time base
    // is 1/sampleRate.
    int64_t samplesWritten = 0;
    bool flushed = false;
};

// Carries no full stop because outputError() appends a colon, the detail and the stop.
const QString kWriteFailed = QStringLiteral("The movie could not be written");

} // namespace

struct OutputMovie::Impl {
    std::unique_ptr<AVFormatContext, OutputContextDeleter> format;
    MediaFileType type = MediaFileType::mpeg4;
    bool fastStart = false;
    bool fragmented = false;
    std::vector<Stream> streams;
    PacketPtr packet = makePacket();
    std::mutex pictureMutex;
    QString finalPath;
    QString tempPath;
    // Set only once open() has created the file itself, so cleanup cannot delete a file that was
    // already there under the same name.
    bool opened = false;   // the temporary file exists
    bool finished = false; // moved into place
    // Names the temporary file for a later launch while it exists, in case this process ends
    // before it does.
    std::unique_ptr<UnfinishedExportRecord> record;

    ~Impl() {
        if (!finished) removeTemporary();
    }

    // Closes before unlinking and drops the record last, so the record outlives the file it names.
    // Clearing `opened` makes a second call harmless, which lets abandon() be followed by the
    // destructor.
    void removeTemporary() {
        if (format && format->pb) avio_closep(&format->pb);
        if (opened && !tempPath.isEmpty()) ::unlink(QFile::encodeName(tempPath).constData());
        opened = false;
        record.reset();
    }

    // Moves every packet the encoder has ready into the muxer. EAGAIN means it wants more input
    // and EOF that it is fully flushed; both are a normal end here.
    Result<void, PlatformError> drain(Stream& s) {
        for (;;) {
            int rc = avcodec_receive_packet(s.codec.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) return Failure{outputError(rc, QStringLiteral("The encoder failed"))};
            // Has to come before the rescale, because frameTicks counts in the encoder's time
            // base.
            if (s.video && packet->duration == 0) packet->duration = s.frameTicks;
            // The muxer may replace a stream's time base when it writes the header, so the current
            // value is read for each packet. With 1/30 in the encoder and 1/15360 in the track, a
            // duration of 1 becomes 512.
            av_packet_rescale_ts(packet.get(), s.codec->time_base, s.stream->time_base);
            packet->stream_index = s.stream->index;
            // The muxer takes over the packet's data and may hold it back until the other streams
            // catch up, so that packets land in the file in time order.
            rc = av_interleaved_write_frame(format.get(), packet.get());
            av_packet_unref(packet.get());
            if (rc < 0) return Failure{outputError(rc, kWriteFailed)};
        }
    }

    // A null frame starts the flush, after which drain() runs to EOF. Draining after each frame
    // leaves the encoder ready to accept the next one. AVERROR_EOF from an encoder already flushed
    // is not treated as a failure.
    Result<void, PlatformError> send(Stream& s, AVFrame* frame) {
        const int rc = avcodec_send_frame(s.codec.get(), frame);
        if (rc < 0 && rc != AVERROR_EOF)
            return Failure{outputError(rc, QStringLiteral("The encoder failed"))};
        return drain(s);
    }

    Result<CodecContextPtr, PlatformError> encoder(const QString& name) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name.toLatin1().constData());
        if (!codec)
            return Failure{PlatformError{PlatformErrorDomain::avFoundation, AVErrorCode::encoderNotFound,
                                         QStringLiteral("The %1 encoder is not available.").arg(name),
                                         nullptr}};
        CodecContextPtr context(avcodec_alloc_context3(codec));
        if (!context)
            return Failure{PlatformError{PlatformErrorDomain::avFoundation, AVErrorCode::exportFailed,
                                         QStringLiteral("Out of memory."), nullptr}};
        // Containers with this flag keep codec setup in the file header instead of in the stream.
        // The encoder must know before avcodec_open2(), so it is set here, ahead of any caller's
        // settings.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        return context;
    }
};

OutputMovie::OutputMovie(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
OutputMovie::~OutputMovie() = default;

Result<std::unique_ptr<OutputMovie>, PlatformError> OutputMovie::create(MediaFileType type, bool fastStart) {
    quietFFmpegLog();
    auto impl = std::make_unique<Impl>();
    impl->type = type;
    impl->fastStart = fastStart;
    AVFormatContext* raw = nullptr;
    const int rc = avformat_alloc_output_context2(&raw, nullptr, muxerName(type), nullptr);
    if (rc < 0 || !raw) return Failure{outputError(rc, QStringLiteral("The file type cannot be written"))};
    impl->format.reset(raw);
    // The constructor is private, which rules out std::make_unique here.
    return std::unique_ptr<OutputMovie>(new OutputMovie(std::move(impl)));
}

Result<int, PlatformError> OutputMovie::addVideo(const VideoStreamSettings& settings) {
    Impl& d = *d_;
    auto made = d.encoder(settings.encoder);
    if (!made) return Failure{made.error()};
    CodecContextPtr context = std::move(made.value());
    AVCodecContext* c = context.get();
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AVPixelFormat(ffmpegPixelFormat(settings.layout));
    c->time_base = AVRational{settings.timeBaseNum, settings.timeBaseDen};
    // The rate is the inverse of one frame's length: a time base of 1/30000 with 1001 ticks gives
    // 1001/30000 s a frame, hence 30000/1001 frames per second.
    c->framerate = av_inv_q(av_mul_q(c->time_base, AVRational{int(settings.frameTicks), 1}));
    c->sample_aspect_ratio = AVRational{1, 1};
    // takeEmptyPicture() copies these colour tags from the encoder to each picture, so frames and
    // track agree. AVCOL_RANGE_MPEG is limited range.
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->thread_count = 0; // every core
    if (settings.bitRate > 0) c->bit_rate = settings.bitRate;
    if (!settings.speedPreset.isEmpty())
        av_opt_set(c->priv_data, "preset", settings.speedPreset.toLatin1().constData(), 0);
    // This and the settings around it go in before avcodec_open2(), which reads them when the
    // encoder starts. Zero, an empty preset or a negative ProRes profile leaves the encoder's
    // default alone.
    if (settings.constantQuality > 0) av_opt_set_double(c->priv_data, "crf", settings.constantQuality, 0);
    if (settings.highProfile) av_opt_set(c->priv_data, "profile", "high", 0);
    if (settings.bitsByFrameRate && settings.encoder == QLatin1String("libx264"))
        av_opt_set(c->priv_data, "x264-params", "force-cfr=1", 0);
    if (settings.proResProfile >= 0) av_opt_set_int(c->priv_data, "profile", settings.proResProfile, 0);
    // x265 sizes its thread pool, and with it its frame threads and the pictures they hold, by
    // the machine's CPUs rather than those this process may run on; held to the same CPUs as
    // every other encoder, its memory follows the count the export's memory check reckons with.
    if (settings.encoder == QLatin1String("libx265"))
        av_opt_set(c->priv_data, "x265-params",
                   QStringLiteral("log-level=error:pools=%1").arg(usableCpuCount()).toLatin1().constData(), 0);

    // Opened before the track is added, so a refusing encoder leaves no empty track in the movie;
    // the context frees itself on return.
    const int rc = avcodec_open2(c, c->codec, nullptr);
    if (rc < 0) {
        // The size checks are done before this point, so a refusal here is the encoder's own
        // limit for the picture (too small, too large, an unsupported shape).
        PlatformError cause{PlatformErrorDomain::osStatus, kEncoderCannotEncodeSizeStatus,
                            QStringLiteral("The encoder cannot encode pictures of %1×%2.")
                                .arg(settings.width)
                                .arg(settings.height),
                            nullptr};
        return Failure{PlatformError{
            PlatformErrorDomain::avFoundation, AVErrorCode::exportFailed,
            QStringLiteral("The video encoder could not be started: %1.").arg(ffmpegErrorText(rc)), nullptr}
                           .withUnderlying(std::move(cause))};
    }
    AVStream* stream = avformat_new_stream(d.format.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, c) < 0)
        return Failure{outputError(AVERROR(ENOMEM), QStringLiteral("The video track could not be added"))};
    // A request rather than a promise: the muxer may settle on another time base in open().
    stream->time_base = c->time_base;
    stream->avg_frame_rate = c->framerate;
    // Must follow avcodec_parameters_from_context(), which overwrites the tag.
    if (settings.hvc1Tag) stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

    Stream s;
    s.stream = stream;
    s.codec = std::move(context);
    s.video = true;
    s.frameTicks = settings.frameTicks;
    // Rows are padded to multiples of 64 bytes: a yuv420p picture 1080 wide gets luma rows of 1088
    // bytes and chroma rows of 576. takePicture() lays out planes with the same 64; with a
    // different value there the planes would not match the buffer's size.
    s.pictureBytes = av_image_get_buffer_size(c->pix_fmt, c->width, c->height, 64);
    s.memory.reset(av_buffer_pool_init(size_t(s.pictureBytes), nullptr));
    d.streams.push_back(std::move(s));
    // The index is the position in `streams`, which matches the muxer's stream order because each
    // successful add appends to both.
    return int(d.streams.size() - 1);
}

Result<int, PlatformError> OutputMovie::addAudio(const AudioStreamSettings& settings) {
    Impl& d = *d_;
    auto made = d.encoder(settings.encoder);
    if (!made) return Failure{made.error()};
    CodecContextPtr context = std::move(made.value());
    AVCodecContext* c = context.get();
    const bool pcm = settings.encoder.startsWith(QLatin1String("pcm_"));
    // PCM takes interleaved 16-bit samples, other encoders planar float; writeAudio() branches on
    // this same choice.
    c->sample_fmt = pcm ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    c->sample_rate = settings.sampleRate;
    av_channel_layout_default(&c->ch_layout, settings.channels);
    c->time_base = AVRational{1, settings.sampleRate};
    if (settings.bitRate > 0) c->bit_rate = settings.bitRate;
    const int rc = avcodec_open2(c, c->codec, nullptr);
    if (rc < 0)
        return Failure{PlatformError{
            PlatformErrorDomain::avFoundation, AVErrorCode::exportFailed,
            QStringLiteral("The audio encoder could not be started: %1.").arg(ffmpegErrorText(rc)), nullptr}};
    AVStream* stream = avformat_new_stream(d.format.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, c) < 0)
        return Failure{outputError(AVERROR(ENOMEM), QStringLiteral("The audio track could not be added"))};
    stream->time_base = c->time_base;

    Stream s;
    s.stream = stream;
    s.audioFrame = makeFrame();
    AVFrame* f = s.audioFrame.get();
    f->format = c->sample_fmt;
    f->sample_rate = c->sample_rate;
    av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
    // An encoder with a fixed frame size, such as AAC, sets the capacity. PCM reports 0 and takes
    // any length, so 1024 just sets how much goes in at once.
    f->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    if (av_frame_get_buffer(f, 0) < 0)
        return Failure{outputError(AVERROR(ENOMEM), QStringLiteral("The audio track could not be added"))};
    s.codec = std::move(context);
    d.streams.push_back(std::move(s));
    return int(d.streams.size() - 1);
}

// `stream` must be an index returned by an add call; it is not checked.
int OutputMovie::audioFrameSize(int stream) const {
    const Stream& s = d_->streams[size_t(stream)];
    return s.codec->frame_size > 0 ? s.codec->frame_size : 0;
}

void OutputMovie::setFragmented(bool fragmented) { d_->fragmented = fragmented; }

const QString& OutputMovie::temporaryPath() const {
    return d_->tempPath;
}

Result<void, PlatformError> OutputMovie::open(const QString& path) {
    Impl& d = *d_;
    d.finalPath = path;
    const QFileInfo info(path);
    // Reserve a fresh hidden name beside the destination (the same file system, so the final
    // rename is atomic); O_EXCL never reuses a file that is already there.
    // The destination's name is shortened inside the temporary name where the two together would
    // pass the file system's limit: "." + name + ".xxxxxxxx.part" takes 15 bytes more.
    const QString stem =
        truncatedToBytes(info.fileName(), fileNameByteLimit(info.absolutePath()) - kTemporaryNameExtraBytes);
    // Only a name collision is worth another try; any other error returns at once. The 18th
    // collision in a row gives up too.
    for (int attempt = 0;; ++attempt) {
        // The random 32-bit number is zero-padded to 8 hex digits, so the name's length is fixed:
        // "film.mp4" may become ".film.mp4.0012ab3f.part".
        d.tempPath = QStringLiteral("%1/.%2.%3.part")
                         .arg(info.absolutePath(), stem)
                         .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const int fd =
            ::open(QFile::encodeName(d.tempPath).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            d.opened = true;
            // Made only after the file exists. Fragmented movies get none, as their owner decides
            // what happens to them after a crash.
            if (!d.fragmented) d.record = std::make_unique<UnfinishedExportRecord>(d.tempPath);
            break;
        }
        if (errno != EEXIST || attempt > 16) return Failure{fileWriteError(errno, kWriteFailed)};
    }
    // The explicit "file:" prefix keeps FFmpeg from reading a colon in the path as the end of a
    // protocol name.
    const QByteArray url = "file:" + QFile::encodeName(d.tempPath);
    // The context owns this string and frees it with av_free, so it has to be an FFmpeg
    // allocation.
    d.format->url = av_strdup(url.constData());
    // The muxer reopens its own output to move the index to the front; only as a local file.
    d.format->protocol_whitelist = av_strdup("file");
    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    int rc = avio_open2(&d.format->pb, url.constData(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    if (rc < 0) {
        d.removeTemporary();
        return Failure{outputError(rc, kWriteFailed)};
    }
    AVDictionary* options = nullptr;
    // Has the muxer move the index to the front when the trailer is written, so playback can start
    // before the whole file has arrived.
    if (d.fastStart) av_dict_set(&options, "movflags", "+faststart", 0);
    if (d.fragmented) {
        // Setting the same key again replaces the faststart value above, so a movie with both
        // flags is written as fragments. The delayed moov waits for the first fragment's packets,
        // and each fragment's offsets count from its own start.
        av_dict_set(&options, "movflags", "+delay_moov+default_base_moof", 0);
        av_dict_set(&options, "frag_duration", "1000000", 0); // microseconds
        // Each fragment reaches the file when it is complete, not when the output buffer fills.
        av_dict_set(&options, "flush_packets", "1", 0);
    }
    // M4V shares the "mp4" muxer with plain MPEG-4, so the brand is what tells the two apart.
    if (d.type == MediaFileType::appleM4V) av_dict_set(&options, "brand", "M4V ", 0);
    rc = avformat_write_header(d.format.get(), &options);
    av_dict_free(&options);
    if (rc < 0) {
        d.removeTemporary();
        return Failure{outputError(rc, kWriteFailed)};
    }
    return {};
}

// Reuses a picture that only the list still holds, else adds one, so the list grows to the largest
// number in use at once. Only that list is locked; `streams` itself is read without a lock, so all
// streams must be added before other threads take pictures.
std::shared_ptr<VideoPicture> OutputMovie::takeEmptyPicture(int stream) {
    Impl& d = *d_;
    Stream& s = d.streams[size_t(stream)];
    std::shared_ptr<VideoPicture> picture;
    {
        std::lock_guard lock(d.pictureMutex);
        for (auto& p : s.pictures)
            if (p.use_count() == 1) {
                // Copying the pointer under the lock raises the count to 2, so no other thread can
                // pick the same picture.
                picture = p;
                break;
            }
        if (!picture) {
            picture = std::make_shared<VideoPicture>();
            picture->frame = av_frame_alloc();
            if (!picture->frame) return nullptr;
            s.pictures.push_back(picture);
        }
    }
    // The last holder let go; the encoder may still hold the old memory, so the picture lets go
    // of it rather than have it overwritten.
    std::atomic_thread_fence(std::memory_order_acquire);
    AVFrame* f = picture->frame;
    // Unreferencing also resets the frame's fields, which is why format, size and colours are
    // filled in again each time.
    av_frame_unref(f);
    const AVCodecContext* c = s.codec.get();
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    f->color_primaries = c->color_primaries;
    f->color_trc = c->color_trc;
    f->colorspace = c->colorspace;
    f->color_range = c->color_range;
    for (int i = 0; i < 4; ++i) {
        picture->planes[i] = nullptr;
        picture->strides[i] = 0;
    }
    return picture;
}

// Returns null when the frame or its memory cannot be had. In the second case the picture simply
// becomes free again as the local pointer goes.
std::shared_ptr<VideoPicture> OutputMovie::takePicture(int stream) {
    auto picture = takeEmptyPicture(stream);
    if (!picture) return nullptr;
    Stream& s = d_->streams[size_t(stream)];
    AVFrame* f = picture->frame;
    // The frame owns this reference. The next av_frame_unref() drops it, and the pool gets the
    // memory back once the encoder has let go too.
    f->buf[0] = av_buffer_pool_get(s.memory.get());
    if (!f->buf[0]) return nullptr;
    av_image_fill_arrays(f->data, f->linesize, f->buf[0]->data, AVPixelFormat(f->format), f->width, f->height,
                         64);
    for (int i = 0; i < 4; ++i) {
        picture->planes[i] = f->data[i];
        picture->strides[i] = f->linesize[i];
    }
    return picture;
}

// The encoder takes its own reference to the frame's buffers, so the caller may release the
// picture as soon as this returns.
Result<void, PlatformError> OutputMovie::writeVideo(int stream, VideoPicture& picture, int64_t pts) {
    Stream& s = d_->streams[size_t(stream)];
    picture.frame->pts = pts;
    return d_->send(s, picture.frame);
}

// Cuts the input into pieces the encoder accepts: 2500 samples at a capacity of 1024 go out as
// 1024, 1024 and 452, with pts 0, 1024 and 2048 from the start. A short piece is not kept back to
// be joined with the next call's samples, hence the rule that only the last call may be short.
Result<void, PlatformError> OutputMovie::writeAudio(int stream, const float* const* channels, int frames) {
    Stream& s = d_->streams[size_t(stream)];
    AVFrame* f = s.audioFrame.get();
    const int capacity = f->nb_samples;
    int done = 0;
    while (done < frames) {
        const int n = std::min(capacity, frames - done);
        // The encoder may still hold the previous piece; the frame then gets fresh memory instead
        // of overwriting it. That memory is sized by nb_samples, which must therefore be back at
        // full capacity by now.
        if (av_frame_make_writable(f) < 0)
            return Failure{outputError(AVERROR(ENOMEM), QStringLiteral("The audio could not be encoded"))};
        const int outChannels = f->ch_layout.nb_channels;
        if (f->format == AV_SAMPLE_FMT_FLTP) {
            for (int c = 0; c < outChannels; ++c)
                std::copy(channels[c] + done, channels[c] + done + n, reinterpret_cast<float*>(f->data[c]));
        } else {
            auto* out = reinterpret_cast<int16_t*>(f->data[0]);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < outChannels; ++c) {
                    const float v = channels[c][done + i];
                    const float clamped = v < -1.f ? -1.f : (v > 1.f ? 1.f : v);
                    // The clamp keeps the product within 16 bits: 1.0 gives 32767, −1.0 gives
                    // −32767, and 0.25 gives 8191.75, rounded to 8192.
                    out[i * outChannels + c] = int16_t(std::lrint(clamped * 32767.f));
                }
        }
        const int full = f->nb_samples;
        f->nb_samples = n;
        f->pts = s.samplesWritten;
        auto sent = d_->send(s, f);
        // Restored before the error check, so the frame keeps its capacity whether or not sending
        // worked.
        f->nb_samples = full;
        if (!sent) return sent;
        s.samplesWritten += n;
        done += n;
    }
    return {};
}

// Copies every packet of the fragmented movie `from` into a plain movie `to` (which exists, empty,
// and is this writer's own), so a finished recording has its index in one piece like any other.
static bool writeUnfragmented(const QString& from, const QString& to, const char* muxer) {
    AVFormatContext* in = nullptr;
    const QByteArray inUrl = "file:" + QFile::encodeName(from);
    if (avformat_open_input(&in, inUrl.constData(), nullptr, nullptr) < 0) return false;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(in, [](AVFormatContext* c) {
        avformat_close_input(&c);
    });
    if (avformat_find_stream_info(in, nullptr) < 0) return false;
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, muxer, nullptr) < 0 || !raw) return false;
    std::unique_ptr<AVFormatContext, OutputContextDeleter> out(raw);
    // Output streams are made in input order, so a packet's stream index holds on both sides
    // without a map.
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(raw, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar) < 0) return false;
        stream->codecpar->codec_tag = 0;
        stream->time_base = in->streams[i]->time_base;
    }
    const QByteArray outUrl = "file:" + QFile::encodeName(to);
    if (avio_open(&raw->pb, outUrl.constData(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(raw, nullptr) < 0) return false;
    PacketPtr packet = makePacket();
    while (av_read_frame(in, packet.get()) >= 0) {
        const int index = packet->stream_index;
        // Read after the header is written, since the muxer may have changed the output time bases
        // by then.
        av_packet_rescale_ts(packet.get(), in->streams[index]->time_base, raw->streams[index]->time_base);
        // The byte position belongs to the source file; −1 marks it unknown for the new one.
        packet->pos = -1;
        const int rc = av_interleaved_write_frame(raw, packet.get());
        av_packet_unref(packet.get());
        if (rc < 0) return false;
    }
    // Closing flushes the last buffered bytes, so its result counts as much as the trailer's. If
    // the trailer fails, the close is left to the deleter.
    return av_write_trailer(raw) >= 0 && avio_closep(&raw->pb) >= 0;
}

// Gives the finished file its name unless something holds that name already.
static Result<void, PlatformError> renameWithoutReplacing(const QByteArray& temp, const QByteArray& final) {
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, final.constData(), RENAME_NOREPLACE) == 0)
        return {};
    // EINVAL comes from a file system that lacks the flag, ENOSYS from a kernel without the call.
    // The link's own error then replaces `e`, so the EEXIST test below serves both ways.
    int e = errno;
    if (e == EINVAL || e == ENOSYS) {
        // A file system without no-replace renames: a hard link refuses an existing name too.
        if (::link(temp.constData(), final.constData()) == 0) {
            ::unlink(temp.constData());
            return {};
        }
        e = errno;
    }
    if (e == EEXIST)
        return Failure{PlatformError{PlatformErrorDomain::avFoundation, AVErrorCode::fileAlreadyExists,
                                     QStringLiteral("A file already exists at the destination."), nullptr}};
    return Failure{fileWriteError(e, kWriteFailed)};
}

// Order matters: encoders are flushed before the trailer, the trailer is written before the close,
// and the file is synced before the rename. An early return leaves `finished` false, so abandon()
// or the destructor still removes the temporary file.
Result<void, PlatformError> OutputMovie::finish(bool replaceExisting) {
    Impl& d = *d_;
    for (Stream& s : d.streams) {
        if (s.flushed) continue;
        // Marked before sending, so a repeated finish() does not flush this encoder again.
        s.flushed = true;
        auto drained = d.send(s, nullptr);
        if (!drained) return drained;
    }
    int rc = av_write_trailer(d.format.get());
    if (rc < 0) return Failure{outputError(rc, kWriteFailed)};
    // Buffered data may only fail to reach the disk now, so a full disk can first show up here.
    rc = avio_closep(&d.format->pb);
    if (rc < 0) return Failure{outputError(rc, kWriteFailed)};
    if (d.fragmented) {
        // The fragments kept the recording safe while it ran; the finished file is a plain one.
        // Should that copy fail, the fragmented file plays as it is and takes its place.
        const QString whole = d.tempPath + QStringLiteral(".whole");
        // If this file cannot be created, the fragmented one goes on to the destination unchanged.
        const int fd = ::open(QFile::encodeName(whole).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            if (writeUnfragmented(d.tempPath, whole, muxerName(d.type))) {
                ::unlink(QFile::encodeName(d.tempPath).constData());
                // From here the sync, the rename and any cleanup act on the plain copy.
                d.tempPath = whole;
            } else {
                ::unlink(QFile::encodeName(whole).constData());
            }
        }
    }

    const QByteArray temp = QFile::encodeName(d.tempPath);
    const QByteArray final = QFile::encodeName(d.finalPath);
    // The data reaches the disk before the name does, so a crash never leaves a truncated movie
    // under the destination's name.
    const int fd = ::open(temp.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const int synced = ::fsync(fd);
        // Saved because close() may change errno before it is reported.
        const int savedErrno = errno;
        ::close(fd);
        if (synced != 0) return Failure{fileWriteError(savedErrno, kWriteFailed)};
    }
    if (replaceExisting) {
        // The old file stays whole until the new one takes its name.
        if (::rename(temp.constData(), final.constData()) != 0)
            return Failure{fileWriteError(errno, kWriteFailed)};
    } else if (auto placed = renameWithoutReplacing(temp, final); !placed) {
        // Nothing is marked finished, so the temporary file is still there to be removed by
        // abandon() or the destructor.
        return placed;
    }
    // The temporary name no longer exists, so cleanup must not try to unlink it; the record goes
    // only after the movie is in place.
    d.opened = false;
    d.finished = true;
    d.record.reset();
    return {};
}

void OutputMovie::abandon() {
    d_->removeTemporary();
}

} // namespace cutova::detail
