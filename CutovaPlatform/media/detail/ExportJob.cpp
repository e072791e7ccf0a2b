#include "media/detail/ExportJob.h"

#include "media/AudioMixRenderer.h"
#include "media/FrameConversion.h"
#include "media/FrameProducer.h"
#include "media/MediaError.h"
#include "media/detail/OutputMovie.h"
#include "media/detail/VideoDecoder.h"

#include "foundation/CpuCount.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <vector>

namespace cutova::detail {

int ExportMemoryPlan::renderThreads(QSize size, int wanted) {
    const double pixels = double(std::max(1, size.width())) * double(std::max(1, size.height()));
    const double fit = std::floor(kFrameBudget / (pixels * kBytesPerThreadPixel));
    return std::max(1, std::min(wanted, int(std::min(fit, 1024.0))));
}

namespace {

// What x264's speed presets keep: B-frames, look-ahead and reference pictures (x264's preset
// table).
struct X264Pictures {
    const char* preset;
    int bFrames, lookahead, references;
};
constexpr X264Pictures kX264Presets[] = {
    {"ultrafast", 0, 0, 1}, {"superfast", 3, 0, 1}, {"veryfast", 3, 10, 1},  {"faster", 3, 20, 2},
    {"fast", 3, 30, 2},     {"medium", 3, 40, 3},   {"slow", 3, 50, 5},      {"slower", 3, 60, 8},
    {"veryslow", 8, 60, 16}, {"placebo", 16, 60, 16},
};

const X264Pictures& x264Pictures(const QString& preset) {
    for (const X264Pictures& row : kX264Presets)
        if (preset == QLatin1String(row.preset)) return row;
    return kX264Presets[5]; // x264's own default, medium
}

// The pictures x265's speed presets look ahead over (x265's preset table: rc-lookahead).
struct X265Lookahead {
    const char* preset;
    int lookahead;
};
constexpr X265Lookahead kX265Presets[] = {
    {"ultrafast", 5}, {"superfast", 10}, {"veryfast", 15}, {"faster", 15}, {"fast", 15},
    {"medium", 20},   {"slow", 25},      {"slower", 40},   {"veryslow", 40}, {"placebo", 60},
};

int x265Lookahead(const QString& preset) {
    for (const X265Lookahead& row : kX265Presets)
        if (preset == QLatin1String(row.preset)) return row.lookahead;
    return 20; // x265's own default, medium
}

// Each codec's fitted parts: fixed, per CPU, and bytes per output pixel: drawn by one thread
// before the encoder's pictures (which x264 and x265 count by their pictures below), per CPU (a
// ProRes frame thread's picture and slices; ProRes 422's threads, fed no faster than the drawing,
// hold pictures on four CPUs at most), and for the second drawing thread and each one after it.
struct CodecCost {
    double fixed;
    double perCpu;
    double perPixel;
    double perPixelPerCpu;
    int busyCpus; // the CPUs whose pictures count; 0: all
    double secondThreadPerPixel;
    double furtherThreadPerPixel;
};
constexpr CodecCost kH264Cost{180e6, 20e6, 35, 0, 0, 30, 30};
constexpr CodecCost kHevcCost{220e6, 16e6, 85, 0, 0, 30, 30};
constexpr CodecCost kProRes422Cost{160e6, 20e6, 40, 1, 4, 45, 35};
constexpr CodecCost kProRes4444Cost{90e6, 38e6, 68, 21, 0, 55, 15};
constexpr CodecCost kNoVideoCost{180e6, 0, 0, 0, 0, 30, 30};

const CodecCost& costOf(ExportVideoCodec codec) {
    switch (codec) {
    case ExportVideoCodec::h264: return kH264Cost;
    case ExportVideoCodec::hevc: return kHevcCost;
    case ExportVideoCodec::proRes422: return kProRes422Cost;
    case ExportVideoCodec::proRes4444: return kProRes4444Cost;
    case ExportVideoCodec::none: break;
    }
    return kNoVideoCost;
}

} // namespace

ExportMemoryPlan::Encoder ExportMemoryPlan::encoderOf(const ExportSessionPreset& preset) {
    return {preset.videoCodec, preset.encoderSpeed, usableCpuCount()};
}

int ExportMemoryPlan::x264Threads(int height, int cpus) {
    const int rowsLimit = std::max(1, (std::max(1, height) + 15) / 16 / 2);
    return std::clamp(std::max(1, cpus) * 3 / 2, 1, rowsLimit);
}

int ExportMemoryPlan::x265FrameThreads(int height, int cpus) {
    // x265's own rule for a pool of that many threads, with wavefront rows (its default).
    if (cpus >= 32) return height > 2000 ? 6 : 5;
    if (cpus >= 16) return 4;
    if (cpus >= 8) return 3;
    if (cpus >= 4) return 2;
    return 1;
}

double ExportMemoryPlan::fixedBytes(const Encoder& encoder) {
    return costOf(encoder.codec).fixed;
}

double ExportMemoryPlan::bytesPerCpu(const Encoder& encoder) {
    return costOf(encoder.codec).perCpu;
}

double ExportMemoryPlan::encoderBytesPerPixel(QSize size, const Encoder& encoder) {
    const CodecCost& cost = costOf(encoder.codec);
    const int cpus = std::max(1, encoder.cpus);
    double bytes = cost.perPixel + cost.perPixelPerCpu * (cost.busyCpus > 0 ? std::min(cpus, cost.busyCpus) : cpus);
    if (encoder.codec == ExportVideoCodec::h264) {
        // The look-ahead queue holds the look-ahead, one picture per further frame thread and the
        // B-frames' sync; each frame thread reconstructs one picture beside the references.
        const X264Pictures& p = x264Pictures(encoder.speedPreset);
        const int threads = x264Threads(size.height(), cpus);
        const int lookedAhead = std::max(p.bFrames, p.lookahead) + (threads - 1) + (p.bFrames + 1);
        const int reconstructed = p.references + threads + 1;
        bytes += kX264LookaheadBytesPerPixel * lookedAhead + kX264ReconstructedBytesPerPixel * reconstructed;
    } else if (encoder.codec == ExportVideoCodec::hevc) {
        bytes += kX265LookaheadBytesPerPixel * x265Lookahead(encoder.speedPreset) +
                 kX265FrameThreadBytesPerPixel * (x265FrameThreads(size.height(), cpus) - 1);
    }
    return bytes;
}

double ExportMemoryPlan::extraThreadsBytesPerPixel(const Encoder& encoder, int threads) {
    const CodecCost& cost = costOf(encoder.codec);
    return (threads >= 2 ? cost.secondThreadPerPixel : 0) + cost.furtherThreadPerPixel * std::max(0, threads - 2);
}

double ExportMemoryPlan::peakBytes(QSize size, const Encoder& encoder, int threads) {
    const double pixels = double(std::max(1, size.width())) * double(std::max(1, size.height()));
    return fixedBytes(encoder) + bytesPerCpu(encoder) * std::max(1, encoder.cpus) +
           pixels * (encoderBytesPerPixel(size, encoder) + extraThreadsBytesPerPixel(encoder, threads));
}

double ExportMemoryPlan::leastBytes(QSize size, const Encoder& encoder) {
    return peakBytes(size, encoder, 1);
}

std::optional<int> ExportMemoryPlan::threadsFitting(QSize size, const Encoder& encoder, int wanted, double available) {
    if (leastBytes(size, encoder) > available) return std::nullopt;
    int threads = std::max(1, wanted);
    while (threads > 1 && peakBytes(size, encoder, threads) > available)
        --threads;
    return threads;
}

namespace {
// Negative: none given.
std::atomic<double> availableForTesting{-1};
} // namespace

void ExportMemoryPlan::setAvailableBytesForTesting(std::optional<double> bytes) {
    availableForTesting = bytes ? std::max(0.0, *bytes) : -1;
}

std::optional<double> ExportMemoryPlan::availableBytes() {
    if (const double given = availableForTesting; given >= 0) return given;
    std::optional<double> most;
    const auto take = [&](double v) { most = most ? std::min(*most, v) : v; };
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly))
        for (const QByteArray& line : meminfo.readAll().split('\n'))
            if (line.startsWith("MemAvailable:")) {
                bool ok = false;
                const double kb = line.mid(13).trimmed().split(' ').front().toDouble(&ok);
                if (ok) take(kb * 1024);
            }
    // A control group's limit (cgroup v2), less what the group uses already.
    const auto number = [](const char* path) -> std::optional<double> {
        QFile f(QString::fromLatin1(path));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        bool ok = false;
        const double v = f.readAll().trimmed().toDouble(&ok);
        return ok ? std::optional<double>(v) : std::nullopt;
    };
    if (const auto limit = number("/sys/fs/cgroup/memory.max"))
        take(std::max(0.0, *limit - number("/sys/fs/cgroup/memory.current").value_or(0)));
    return most;
}

namespace {
using Wide = __int128;

PlatformError avError(int64_t code, const QString& description) {
    return {PlatformErrorDomain::avFoundation, code, description, nullptr};
}

// The refusal of an export that cannot fit, with the figures; the system's "out of memory" under
// it names the cause for whoever words the message.
PlatformError notEnoughMemory(QSize size, double needed, double available) {
    const auto gb = [](double bytes) { return QString::number(bytes / double(1 << 30), 'f', 1); };
    const QString text = QStringLiteral("There is not enough memory to export at %1×%2: it needs about %3 GB, and "
                                        "%4 GB is free.")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(gb(needed), gb(available));
    return avError(AVErrorCode::exportFailed, text)
        .withUnderlying({PlatformErrorDomain::posix, ENOMEM, text, nullptr});
}

// ⌈span / step⌉ for positive numeric times: frames k with start + k·step < end.
int64_t stepsBefore(const MediaTime& span, const MediaTime& step) {
    const Wide num = Wide(span.value) * step.timescale;
    const Wide den = Wide(span.timescale) * step.value;
    return int64_t((num + den - 1) / den);
}

// A time as samples at a rate, rounded to nearest.
int64_t samplesIn(const MediaTime& t, int rate) {
    return int64_t(
        media_time_detail::divideRounded(Wide(t.value) * rate, t.timescale, TimeRounding::halfAwayFromZero));
}

YuvLayout layoutFor(ExportVideoCodec codec) {
    switch (codec) {
    case ExportVideoCodec::proRes422:
        return YuvLayout::yuv422p10;
    case ExportVideoCodec::proRes4444:
        return YuvLayout::yuva444p10;
    default:
        return YuvLayout::yuv420p;
    }
}

// The first audio source's sample rate and whether every audio source is mono.
struct AudioSourceFormat {
    int sampleRate = 0;
    bool allMono = true;
};
AudioSourceFormat audioSourceFormat(const Composition& composition) {
    AudioSourceFormat out;
    for (const CompositionTrack* track : composition.tracks(TrackMediaType::audio))
        for (const CompositionSegment& segment : track->segments()) {
            if (segment.isEmpty()) continue;
            const MediaStreamInfo& info = segment.source->info();
            if (out.sampleRate == 0) out.sampleRate = info.sampleRate;
            if (info.channels != 1) out.allMono = false;
        }
    return out;
}

// A picture the compositor drew at another size, fitted inside the output (aspect kept,
// centred on black). Only a compositor that ignores the render size takes this path.
QImage fitted(const QImage& image, QSize size) {
    QImage out(size, kFloatFrameFormat);
    out.fill(Qt::black);
    const QImage source = image.format() == kFloatFrameFormat ? image : toFloatFrame(image);
    const QSize scaled = source.size().scaled(size, Qt::KeepAspectRatio);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(
        QRect(QPoint((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2), scaled),
        source);
    return out;
}

// A frame the engine could not draw, as the export's error.
PlatformError frameError(const Error& e, const MediaTime& at) {
    const bool source = e.kind == MediaErrorKind::decodeFailed || e.kind == MediaErrorKind::unreadableMedia ||
                        e.kind == MediaErrorKind::unsupportedFormat ||
                        e.kind == MediaErrorKind::fileNotFound || e.kind == MediaErrorKind::notRegularFile ||
                        e.kind == MediaErrorKind::noSuchTrack;
    const QString when = QString::number(at.seconds(), 'f', 3);
    if (source)
        return avError(AVErrorCode::decodeFailed,
                       QStringLiteral("The source media of the frame at %1 s could not be decoded (%2)")
                           .arg(when, e.message));
    return avError(
        AVErrorCode::invalidVideoComposition,
        QStringLiteral("The video composition failed to draw the frame at %1 s (%2)").arg(when, e.message));
}

// The local path of an output URL: a file: URL or an absolute path.
std::optional<QString> outputPath(const QUrl& url) {
    if (url.isLocalFile()) return QFileInfo(url.toLocalFile()).absoluteFilePath();
    if (url.scheme().isEmpty() && QFileInfo(url.path()).isAbsolute()) return url.path();
    return std::nullopt;
}

bool somethingAt(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0; // a dangling link counts too
}

// Only a plain file may be replaced: never a folder, a link or a device.
bool regularFileAt(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

struct ExportJob::Plan {
    QString path;
    MediaFileType type = MediaFileType::mpeg4;
    MediaTime start;
    MediaTime end;
    bool video = false;
    QSize size;
    MediaTime frameDuration;
    int64_t frameCount = 0;
    bool audio = false;
    int sampleRate = 0;
    int channels = 2;
    int64_t sampleCount = 0;
};

struct ExportJob::Impl {
    std::shared_ptr<const Composition> composition;
    const ExportSessionPreset& preset;
    ExportSettings settings;
    const std::atomic<bool>& cancelled;
    std::atomic<float>& progress;

    Plan plan;
    std::unique_ptr<FrameProducer> producer;
    std::unique_ptr<OutputMovie> movie;
    int videoStream = -1;
    int audioStream = -1;

    // Audio state.
    std::unique_ptr<AudioMixRenderer> mixer;
    std::vector<float> left, right;
    int64_t samplesWritten = 0;

    Impl(std::shared_ptr<const Composition> c, const ExportSessionPreset& p, ExportSettings s,
         const std::atomic<bool>& cancel, std::atomic<float>& prog)
        : composition(std::move(c)), preset(p), settings(std::move(s)), cancelled(cancel), progress(prog) {}

    // --- everything that can be refused, before a file exists ---------------------------------

    Result<void, PlatformError> checkOutput() {
        const auto path = outputPath(settings.outputURL);
        if (!path)
            return Failure{avError(AVErrorCode::exportFailed,
                                   QStringLiteral("The export destination is not a local file."))};
        plan.path = *path;
        if (!settings.fileType)
            return Failure{avError(AVErrorCode::operationNotSupportedForAsset,
                                   QStringLiteral("No output file type was chosen for the export."))};
        plan.type = *settings.fileType;
        if (!preset.supports(plan.type)) {
            const QString what = preset.hasVideo()
                                     ? exportVideoCodecName(preset.videoCodec) + QStringLiteral(" video")
                                     : QStringLiteral("An audio-only export");
            return Failure{avError(
                AVErrorCode::operationNotSupportedForAsset,
                QStringLiteral("%1 cannot be stored in a %2 file.").arg(what, mediaFileTypeName(plan.type)))};
        }
        if (!fileNameMatchesType(plan.path, plan.type))
            return Failure{
                avError(AVErrorCode::invalidOutputURLPathExtension,
                        QStringLiteral("The file name must end in .%1 for a %2 file.")
                            .arg(mediaFileTypeExtension(plan.type), mediaFileTypeName(plan.type)))};
        if (somethingAt(plan.path) && !(settings.replacesExistingFile && regularFileAt(plan.path)))
            return Failure{avError(AVErrorCode::fileAlreadyExists,
                                   QStringLiteral("A file already exists at the destination."))};
        return {};
    }

    Result<void, PlatformError> checkRange() {
        const TimeRange& r = settings.timeRange;
        if (!r.isValid() || !(r.start.isNumeric() || r.start.isNegativeInfinity()))
            return Failure{avError(AVErrorCode::invalidSourceMedia,
                                   QStringLiteral("The export time range is not valid."))};
        const MediaTime duration = composition->duration();
        plan.start = maxTime(r.start, MediaTime::zero());
        plan.end = duration;
        const MediaTime end = r.end();
        if (end.isNumeric() && end < duration) plan.end = end;
        if (!duration.isNumeric() || !(plan.start < plan.end))
            return Failure{avError(AVErrorCode::invalidSourceMedia,
                                   QStringLiteral("There is nothing to export in the chosen time range."))};
        return {};
    }

    Result<void, PlatformError> planVideo() {
        const auto& vc = settings.videoComposition;
        plan.video = preset.hasVideo() && (vc || !composition->tracks(TrackMediaType::video).empty());
        if (!plan.video) return {};
        if (vc) {
            auto valid = vc->validate(composition->duration());
            if (!valid)
                return Failure{avError(
                    AVErrorCode::invalidVideoComposition,
                    QStringLiteral("The video composition is not valid: %1").arg(valid.error().message))};
        }
        FrameProducerOptions options;
        // The decoder and the encoder already spread over every core, so drawing takes half of
        // them: at 1080p more drawing threads only hold more frames (measured: 8 threads with 10
        // frames ahead peaked 300 MB higher and ran no faster than 4 with 6).
        options.renderThreads = std::max(2, usableCpuCount() / 2);
        options.framesAhead = options.renderThreads + 2;
        options.finishFrame = [this](RenderedFrame& frame) { return toEncoderPicture(frame); };
        // A source shown as it is at the output size goes to the encoder without leaving YUV,
        // unless it needs another matrix.
        const YuvLayout layout = layoutFor(preset.videoCodec);
        options.takesDecodedPicture = [this, layout](const DecodedPicture& picture) {
            return picture.yuvRoute(layout, plan.size) != DecodedPicture::YuvRoute::none;
        };
        producer = std::make_unique<FrameProducer>(composition, vc, options);
        const QSizeF render = producer->renderSize();
        plan.size = QSize(int(std::lround(render.width())), int(std::lround(render.height())));
        plan.frameDuration = producer->frameDuration();
        const QString codec = exportVideoCodecName(preset.videoCodec);
        const int w = plan.size.width(), h = plan.size.height();
        QString problem;
        if (w < 1 || h < 1 || w > kMaxExportPictureSide || h > kMaxExportPictureSide)
            problem = QStringLiteral("%1 video cannot be encoded at %2×%3: each side must be 1 to %4 pixels.")
                          .arg(codec)
                          .arg(w)
                          .arg(h)
                          .arg(kMaxExportPictureSide);
        else if (preset.needsEvenSize() && (w % 2 != 0 || h % 2 != 0))
            problem =
                QStringLiteral("%1 video cannot be encoded at %2×%3: the width and height must be even.")
                    .arg(codec)
                    .arg(w)
                    .arg(h);
        if (!problem.isEmpty())
            return Failure{
                avError(AVErrorCode::exportFailed,
                        QStringLiteral("The %1 encoder cannot encode this picture size.").arg(codec))
                    .withUnderlying(
                        {PlatformErrorDomain::osStatus, kEncoderCannotEncodeSizeStatus, problem, nullptr})};
        // The frames in flight are bounded by bytes at every size: a large picture is drawn by
        // fewer threads (the producer bounds the frames waiting by bytes already), and fewer
        // still where more would not fit in the memory free. Refused before anything is written
        // when even one frame at a time cannot fit.
        int threads = ExportMemoryPlan::renderThreads(plan.size, options.renderThreads);
        if (const auto available = ExportMemoryPlan::availableBytes()) {
            const auto encoder = ExportMemoryPlan::encoderOf(preset);
            const auto fitting = ExportMemoryPlan::threadsFitting(plan.size, encoder, threads, *available);
            if (!fitting)
                return Failure{
                    notEnoughMemory(plan.size, ExportMemoryPlan::leastBytes(plan.size, encoder), *available)};
            threads = *fitting;
        }
        if (threads != options.renderThreads) {
            options.renderThreads = threads;
            options.framesAhead = threads + 2;
            producer = std::make_unique<FrameProducer>(composition, vc, options);
        }
        const MediaTime& fd = plan.frameDuration;
        if (!fd.isNumeric() || !(MediaTime::zero() < fd) || fd.value > INT32_MAX)
            return Failure{avError(AVErrorCode::invalidVideoComposition,
                                   QStringLiteral("The video composition's frame duration is not valid."))};
        plan.frameCount = stepsBefore(plan.end - plan.start, fd);
        return {};
    }

    void planAudio() {
        plan.audio = !composition->tracks(TrackMediaType::audio).empty();
        if (!plan.audio) return;
        const AudioSourceFormat source = audioSourceFormat(*composition);
        plan.sampleRate = preset.audioSampleRate > 0 ? preset.audioSampleRate
                                                     : (source.sampleRate > 0 ? source.sampleRate : 44100);
        // Audio-only exports keep a mono source mono; movies carry stereo.
        plan.channels = !preset.hasVideo() && source.allMono ? 1 : 2;
        plan.sampleCount = samplesIn(plan.end - plan.start, plan.sampleRate);
    }

    Result<void, PlatformError> openEncoders() {
        auto made = OutputMovie::create(plan.type, settings.fastStart);
        if (!made) return Failure{made.error()};
        movie = std::move(made.value());
        if (plan.video) {
            // Time base = the frame duration, reduced: frame k has pts k.
            const int64_t g = media_time_detail::gcd(plan.frameDuration.value, plan.frameDuration.timescale);
            VideoStreamSettings v;
            v.encoder = preset.videoEncoder;
            v.layout = layoutFor(preset.videoCodec);
            v.width = plan.size.width();
            v.height = plan.size.height();
            v.timeBaseNum = int(plan.frameDuration.value / g);
            v.timeBaseDen = int(plan.frameDuration.timescale / g);
            v.frameTicks = 1;
            v.speedPreset = preset.encoderSpeed;
            v.constantQuality = preset.constantQuality;
            v.proResProfile = preset.proResProfile;
            v.hvc1Tag = preset.videoCodec == ExportVideoCodec::hevc;
            auto stream = movie->addVideo(v);
            if (!stream) return Failure{stream.error()};
            videoStream = stream.value();
        }
        if (plan.audio) {
            AudioStreamSettings a;
            a.encoder = preset.audioEncoder;
            a.sampleRate = plan.sampleRate;
            a.channels = plan.channels;
            a.bitRate =
                preset.audioCodec == ExportAudioCodec::aac ? preset.audioBitRate * plan.channels / 2 : 0;
            auto stream = movie->addAudio(a);
            if (!stream) return Failure{stream.error()};
            audioStream = stream.value();
        }
        return {};
    }

    // --- per frame ------------------------------------------------------------------------------

    // On a render thread: the drawn frame into a pooled picture of the encoder's format. A source
    // picture handed on as decoded stays in YUV: the encoder reads its planes as they are, or
    // swscale changes only the layout or range; only another matrix or size goes through float.
    Result<void> toEncoderPicture(RenderedFrame& frame) {
        const auto outOfMemory = [] {
            return Failure{mediaError(MediaErrorKind::compositorFailed, QString(),
                                      QStringLiteral("Out of memory for the encoder's picture."))};
        };
        if (frame.decoded) {
            const YuvLayout layout = layoutFor(preset.videoCodec);
            switch (frame.decoded->yuvRoute(layout, plan.size)) {
            case DecodedPicture::YuvRoute::asIs: {
                auto picture = movie->takeEmptyPicture(videoStream);
                if (!picture || !frame.decoded->referencePlanes(picture->frame)) return outOfMemory();
                frame.finished = std::move(picture);
                return {};
            }
            case DecodedPicture::YuvRoute::convert: {
                auto picture = movie->takePicture(videoStream);
                if (!picture) return outOfMemory();
                if (frame.decoded->convertToYuv(layout, picture->planes, picture->strides)) {
                    frame.finished = std::move(picture);
                    return {};
                }
                break;
            }
            case DecodedPicture::YuvRoute::none:
                break;
            }
            frame.image = QImage(frame.decoded->size(), kFloatFrameFormat);
            frame.decoded->convertToFloat(frame.image);
        }
        QImage image = std::move(frame.image);
        if (image.size() != plan.size)
            image = fitted(image, plan.size);
        else if (image.format() != kFloatFrameFormat)
            image = toFloatFrame(image);
        auto picture = movie->takePicture(videoStream);
        if (!picture) return outOfMemory();
        convertFloatToYuv(image, layoutFor(preset.videoCodec), picture->planes, picture->strides);
        frame.finished = std::move(picture);
        return {};
    }

    // Mixes and encodes audio up to sample `target` of the export (capped at its length).
    Result<void, PlatformError> writeAudioUntil(int64_t target) {
        target = std::min(target, plan.sampleCount);
        const int block = movie->audioFrameSize(audioStream) > 0 ? movie->audioFrameSize(audioStream) : 1024;
        while (samplesWritten < target) {
            // Whole encoder frames only, except the very last one of the export.
            const int64_t remaining = plan.sampleCount - samplesWritten;
            if (remaining > block && target - samplesWritten < block) break;
            const int n = int(std::min<int64_t>(block, remaining));
            const int made = mixer->render(left.data(), right.data(), n);
            std::fill(left.begin() + made, left.begin() + n, 0.f);
            std::fill(right.begin() + made, right.begin() + n, 0.f);
            if (plan.channels == 1)
                for (int i = 0; i < n; ++i)
                    left[size_t(i)] = 0.5f * (left[size_t(i)] + right[size_t(i)]);
            const float* channels[2] = {left.data(), right.data()};
            auto written = movie->writeAudio(audioStream, channels, n);
            if (!written) return written;
            samplesWritten += n;
        }
        return {};
    }

    void reportProgress(double fraction) {
        // Stays below 1 until the file is in place.
        const float value = float(std::clamp(fraction, 0.0, 0.999));
        if (value > progress.load(std::memory_order_relaxed))
            progress.store(value, std::memory_order_relaxed);
    }

    ExportOutcome fail(PlatformError error) {
        if (producer) producer->stop();
        if (movie) movie->abandon();
        return {ExportOutcome::failed, std::move(error)};
    }
    ExportOutcome cancel() {
        if (producer) producer->stop();
        if (movie) movie->abandon();
        return {ExportOutcome::cancelled, {}};
    }

    ExportOutcome run() {
        for (auto step : {&Impl::checkOutput, &Impl::checkRange, &Impl::planVideo}) {
            auto checked = (this->*step)();
            if (!checked) return fail(checked.error());
        }
        planAudio();
        if (!plan.video && !plan.audio)
            return fail(avError(AVErrorCode::invalidSourceMedia,
                                QStringLiteral("The composition has no video or audio to export.")));
        if (auto opened = openEncoders(); !opened) return fail(opened.error());
        if (cancelled.load()) return cancel();

        if (auto opened = movie->open(plan.path); !opened) return fail(opened.error());
        if (plan.audio) {
            mixer = std::make_unique<AudioMixRenderer>(composition, settings.audioMix, plan.sampleRate);
            mixer->seek(plan.start);
            const size_t block = size_t(std::max(1024, movie->audioFrameSize(audioStream)));
            left.assign(block, 0.f);
            right.assign(block, 0.f);
        }
        if (plan.video) {
            producer->start(plan.start, plan.end);
            const MediaTime& fd = plan.frameDuration;
            for (int64_t k = 0; k < plan.frameCount; ++k) {
                if (cancelled.load()) return cancel();
                auto frame = producer->next();
                if (!frame)
                    return fail(
                        avError(AVErrorCode::exportFailed, QStringLiteral("The video frames ended early.")));
                const MediaTime at = plan.start + MediaTime(fd.value * k, fd.timescale);
                if (!frame->ok()) return fail(frameError(frame->error(), at));
                auto* picture = static_cast<VideoPicture*>(frame->value().finished.get());
                if (!picture)
                    return fail(
                        avError(AVErrorCode::exportFailed, QStringLiteral("A frame was not converted.")));
                if (auto written = movie->writeVideo(videoStream, *picture, k); !written)
                    return fail(written.error());
                if (plan.audio) {
                    // Keep the audio level with the video so the muxer interleaves them closely.
                    const MediaTime next = MediaTime(fd.value * (k + 1), fd.timescale);
                    if (auto written = writeAudioUntil(samplesIn(next, plan.sampleRate)); !written)
                        return fail(written.error());
                }
                reportProgress(double(k + 1) / double(plan.frameCount));
            }
            producer->stop();
        }
        if (plan.audio) {
            const int64_t step = int64_t(plan.sampleRate); // a second at a time, to watch for cancels
            while (samplesWritten < plan.sampleCount) {
                if (cancelled.load()) return cancel();
                if (auto written = writeAudioUntil(samplesWritten + step); !written)
                    return fail(written.error());
                if (!plan.video) reportProgress(double(samplesWritten) / double(plan.sampleCount));
            }
        }
        if (cancelled.load()) return cancel();
        if (auto done = movie->finish(settings.replacesExistingFile); !done) return fail(done.error());
        return {ExportOutcome::completed, {}};
    }
};

ExportJob::ExportJob(std::shared_ptr<const Composition> composition, const ExportSessionPreset& preset,
                     ExportSettings settings, const std::atomic<bool>& cancelled,
                     std::atomic<float>& progress)
    : d_(std::make_unique<Impl>(std::move(composition), preset, std::move(settings), cancelled, progress)) {}

ExportJob::~ExportJob() {
    // The engine's threads call back into this job; stop them before anything else goes.
    if (d_->producer) d_->producer->stop();
}

ExportOutcome ExportJob::run() {
    return d_->run();
}

} // namespace cutova::detail
