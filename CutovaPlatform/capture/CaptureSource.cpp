#include "capture/CaptureSource.h"

#include "media/detail/SwscaleImage.h"

#include <QSet>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace cutova {

double captureHostTime() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

QString avErrorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

constexpr int32_t kSampleTimescale = 1000000; // microseconds

// Frames a video source keeps for reuse: a frame comes back once every holder (writer queue,
// encoder, preview) has let go of it, which spares allocating and zeroing a fresh picture (8 MB
// at 1080p) for every frame. Bounded by bytes; beyond it frames are allocated as they come.
constexpr qsizetype kCaptureFramePoolBytes = qsizetype(96) << 20;

// Synthetic cameras that are open. A synthetic camera is exclusive like a real one (a second
// V4L2 open of a streaming camera fails with EBUSY), so tests see what hardware would do.
std::mutex& openSyntheticCamerasMutex() {
    static std::mutex mutex;
    return mutex;
}
QSet<QString>& openSyntheticCameras() {
    static QSet<QString> open;
    return open;
}

} // namespace

struct CaptureSource::Impl {
    CaptureDevice device;
    CaptureSourceOptions options;
    Handler handler;
    Failure failure;
    std::atomic<bool> stopRequested{false};
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<int64_t> delivered{0};
    std::atomic<double> firstSampleTime{-1}; // host seconds; negative until the first sample

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int streamIndex = -1;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    QSize size;
    std::vector<QImage> framePool;
    bool paced = false;
    int64_t firstPts = AV_NOPTS_VALUE;
    double hostAtFirst = 0;

    bool holdsSyntheticCamera = false;

    ~Impl() { close(); }

    void close() {
        if (holdsSyntheticCamera) {
            std::lock_guard lock(openSyntheticCamerasMutex());
            openSyntheticCameras().remove(device.uniqueID);
            holdsSyntheticCamera = false;
        }
        sws_freeContext(sws);
        sws = nullptr;
        swr_free(&swr);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    static int interrupt(void* opaque) { return static_cast<Impl*>(opaque)->stopRequested.load() ? 1 : 0; }

    std::optional<QString> open() {
        avdevice_register_all();
        const AVInputFormat* input = av_find_input_format(device.inputFormat.toUtf8().constData());
        if (!input) return QStringLiteral("The capture input “%1” is not available.").arg(device.inputFormat);
        QString url = device.url;
        AVDictionary* opts = nullptr;
        const bool video = device.mediaType == CaptureMediaType::video;
        paced = device.inputFormat == "lavfi";
        if (device.inputFormat == "lavfi" && video) {
            std::lock_guard lock(openSyntheticCamerasMutex());
            if (openSyntheticCameras().contains(device.uniqueID))
                return QStringLiteral("Could not open “%1”: %2").arg(device.localizedName, avErrorText(AVERROR(EBUSY)));
            openSyntheticCameras().insert(device.uniqueID);
            holdsSyntheticCamera = true;
        }
        if (device.inputFormat == "lavfi" && video) {
            const QSize s = options.videoSize.isEmpty() ? QSize(640, 480) : options.videoSize;
            url = QStringLiteral("%1=size=%2x%3:rate=%4").arg(device.url).arg(s.width()).arg(s.height()).arg(options.frameRate);
        } else if (video) {
            if (!options.videoSize.isEmpty())
                av_dict_set(&opts, "video_size",
                            QStringLiteral("%1x%2").arg(options.videoSize.width()).arg(options.videoSize.height()).toUtf8().constData(), 0);
            av_dict_set(&opts, "framerate", QByteArray::number(options.frameRate).constData(), 0);
        } else if (device.inputFormat == "pulse") {
            av_dict_set(&opts, "sample_rate", "48000", 0);
            av_dict_set(&opts, "channels", "2", 0);
            av_dict_set(&opts, "fragment_size", "3840", 0); // 20 ms reads: the level meter stays lively
        }
        for (auto it = options.extraOptions.begin(); it != options.extraOptions.end(); ++it)
            av_dict_set(&opts, it.key().toUtf8().constData(), it.value().toUtf8().constData(), 0);

        format = avformat_alloc_context();
        format->interrupt_callback = {&Impl::interrupt, this};
        int rc = avformat_open_input(&format, url.toUtf8().constData(), input, &opts);
        av_dict_free(&opts);
        if (rc < 0) {
            format = nullptr;
            return QStringLiteral("Could not open “%1”: %2").arg(device.localizedName, avErrorText(rc));
        }
        if (device.inputFormat == "lavfi") avformat_find_stream_info(format, nullptr);
        streamIndex = av_find_best_stream(format, video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (streamIndex < 0) return QStringLiteral("“%1” delivers no %2.").arg(device.localizedName, video ? "video" : "audio");
        AVStream* stream = format->streams[streamIndex];
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder) return QStringLiteral("“%1” delivers a format that cannot be decoded.").arg(device.localizedName);
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, stream->codecpar);
        codec->thread_count = 1;
        if ((rc = avcodec_open2(codec, decoder, nullptr)) < 0)
            return QStringLiteral("Could not decode “%1”: %2").arg(device.localizedName, avErrorText(rc));
        size = QSize(codec->width, codec->height);
        return std::nullopt;
    }

    // How long ago a device's first time stamp was taken. x11grab, PulseAudio and ALSA stamp with
    // the wall clock (V4L2 may use the monotonic one) when the data was captured, which can be well
    // before it is read: a sound server hands over its buffer late, so anchoring each device to
    // when its first packet is read would shift every track by its own latency. Zero for a source
    // with its own time line (a synthetic one starting at 0).
    static double captureAge(double ptsSeconds) {
        for (const double clock : {av_gettime() / 1e6, av_gettime_relative() / 1e6}) {
            const double age = clock - ptsSeconds;
            if (age >= 0 && age < 5.0) return age;
        }
        return 0;
    }

    MediaTime stamp(int64_t pts) {
        const AVRational tb = format->streams[streamIndex]->time_base;
        if (pts == AV_NOPTS_VALUE) {
            const double now = captureHostTime();
            if (firstSampleTime < 0) firstSampleTime = now;
            return MediaTime::fromSeconds(now, kSampleTimescale);
        }
        if (firstPts == AV_NOPTS_VALUE) {
            firstPts = pts;
            hostAtFirst = captureHostTime() - captureAge(double(pts) * av_q2d(tb));
            firstSampleTime = hostAtFirst;
        }
        const double t = hostAtFirst + double(pts - firstPts) * av_q2d(tb);
        if (paced) {
            const double wait = t - captureHostTime();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, 1.0)));
        }
        return MediaTime::fromSeconds(t, kSampleTimescale);
    }

    // A picture of `size` that no one else holds, taken out of the pool when one has come back
    // (so writing into it does not copy it); putFrame() shares it with the pool again.
    QImage takeFrame(QSize size, int* slot) {
        *slot = -1;
        qsizetype pooled = 0;
        for (size_t i = 0; i < framePool.size(); ++i) {
            pooled += framePool[i].sizeInBytes();
            if (framePool[i].size() == size && framePool[i].isDetached()) {
                *slot = int(i);
                return std::exchange(framePool[i], QImage());
            }
        }
        QImage image = detail::makeSwscaleImage(size, QImage::Format_ARGB32);
        if (pooled + image.sizeInBytes() <= kCaptureFramePoolBytes) {
            framePool.emplace_back();
            *slot = int(framePool.size() - 1);
        }
        return image;
    }
    void putFrame(int slot, const QImage& image) {
        if (slot >= 0) framePool[size_t(slot)] = image;
    }

    // A BGR0 picture at the size asked (the screen grab's, straight from its shared memory) as a
    // QImage over the frame's own pixels, held until the last holder lets go: no copy and no
    // fresh pages for each frame; the one pass over its pixels is the writer's conversion.
    static QImage sharedPicture(AVFrame* frame) {
        if (frame->format != AV_PIX_FMT_BGR0 || !frame->buf[0] || frame->linesize[0] < frame->width * 4) return {};
        AVFrame* held = av_frame_clone(frame);
        if (!held) return {};
        return QImage(
            held->data[0], held->width, held->height, held->linesize[0], QImage::Format_RGB32,
            [](void* info) {
                AVFrame* f = static_cast<AVFrame*>(info);
                av_frame_free(&f);
            },
            held);
    }

    void deliverVideo(AVFrame* frame) {
        const QSize out = options.outputSize.isEmpty() ? QSize(frame->width, frame->height) : options.outputSize;
        if (out == QSize(frame->width, frame->height)) {
            if (QImage shared = sharedPicture(frame); !shared.isNull()) {
                SampleBuffer sample;
                sample.presentationTime = stamp(frame->best_effort_timestamp);
                if (stopRequested) return;
                sample.image = std::move(shared);
                ++delivered;
                handler(sample);
                return;
            }
        }
        sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), out.width(),
                                   out.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws) return;
        SampleBuffer sample;
        sample.presentationTime = stamp(frame->best_effort_timestamp);
        if (stopRequested) return;
        int slot = -1;
        QImage image = takeFrame(out, &slot);
        if (!detail::scaleFrameInto(sws, frame, image)) return; // out of memory: the frame is dropped
        putFrame(slot, image);
        sample.image = std::move(image);
        ++delivered;
        handler(sample);
    }

    void deliverAudio(AVFrame* frame) {
        const int channels = frame->ch_layout.nb_channels;
        if (!swr) {
            if (swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_FLT, frame->sample_rate, &frame->ch_layout,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(swr) < 0)
                return;
        }
        SampleBuffer sample;
        sample.presentationTime = stamp(frame->best_effort_timestamp);
        if (stopRequested) return;
        sample.sampleFormat = SampleFormat::float32;
        sample.sampleRate = frame->sample_rate;
        sample.channels = channels;
        sample.data.resize(qsizetype(frame->nb_samples) * channels * 4);
        uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(sample.data.data())};
        const int n = swr_convert(swr, dst, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
        if (n <= 0) return;
        sample.frameCount = n;
        sample.data.resize(qsizetype(n) * channels * 4);
        ++delivered;
        handler(sample);
    }

    void run() {
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        QString error;
        while (!stopRequested) {
            const int rc = av_read_frame(format, packet);
            if (rc == AVERROR(EAGAIN)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if (rc < 0) {
                if (!stopRequested) error = avErrorText(rc);
                break;
            }
            if (packet->stream_index == streamIndex && avcodec_send_packet(codec, packet) >= 0) {
                while (!stopRequested && avcodec_receive_frame(codec, frame) >= 0) {
                    if (codec->codec_type == AVMEDIA_TYPE_VIDEO)
                        deliverVideo(frame);
                    else
                        deliverAudio(frame);
                    av_frame_unref(frame);
                }
            }
            av_packet_unref(packet);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        running = false;
        if (!error.isEmpty() && failure) failure(error);
    }
};

CaptureSource::CaptureSource(CaptureDevice device, CaptureSourceOptions options) : d_(std::make_unique<Impl>()) {
    d_->device = std::move(device);
    d_->options = std::move(options);
}

CaptureSource::~CaptureSource() { stop(); }

const CaptureDevice& CaptureSource::device() const { return d_->device; }

std::optional<QString> CaptureSource::start(Handler handler, Failure failure) {
    if (d_->thread.joinable()) return QStringLiteral("The source is already running.");
    if (auto error = d_->open()) {
        d_->close();
        return error;
    }
    d_->handler = std::move(handler);
    d_->failure = std::move(failure);
    d_->stopRequested = false;
    d_->running = true;
    d_->thread = std::thread([impl = d_.get()] { impl->run(); });
    return std::nullopt;
}

void CaptureSource::stop() {
    d_->stopRequested = true;
    if (d_->thread.joinable()) d_->thread.join();
    d_->running = false;
    d_->close();
}

bool CaptureSource::isRunning() const { return d_->running; }
QSize CaptureSource::capturedSize() const { return d_->size; }
int64_t CaptureSource::framesDelivered() const { return d_->delivered; }

std::optional<double> CaptureSource::firstSampleTime() const {
    const double t = d_->firstSampleTime;
    return t < 0 ? std::nullopt : std::optional<double>(t);
}

} // namespace cutova
