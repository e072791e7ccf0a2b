#include "media/ImageGenerator.h"

#include "media/FrameConversion.h"
#include "media/MediaError.h"
#include "media/detail/VideoDecoder.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <mutex>

namespace cutova {

struct ImageGenerator::Impl {
    std::shared_ptr<const Asset> asset;
    std::mutex mutex; // one request at a time uses the decoder
    std::unique_ptr<detail::VideoDecoder> decoder;
    QTransform transform;
    std::shared_ptr<FramePool> pool = FramePool::create(4);
    std::atomic<uint64_t> generation{0};
    QThreadPool serial;

    struct Settings {
        bool applyTransform;
        QSizeF maximumSize;
        MediaTime before, after;
    };

    Result<GeneratedImage> generate(const MediaTime& time, const Settings& settings) {
        if (!time.isNumeric())
            return Failure{mediaError(MediaErrorKind::invalidTime, asset->url().toString(),
                                      QStringLiteral("No such time."))};
        std::lock_guard lock(mutex);
        if (!decoder) {
            auto tracks = asset->tracks(TrackMediaType::video);
            if (!tracks) return Failure{tracks.error()};
            if (tracks.value().empty())
                return Failure{mediaError(MediaErrorKind::noSuchTrack, asset->url().toString(),
                                          QStringLiteral("The file has no video."))};
            const AssetTrack& track = tracks.value().front();
            auto opened = detail::VideoDecoder::open(track.source->path, track.streamIndex, pool, 0);
            if (!opened) return Failure{opened.error()};
            decoder = std::move(opened.value());
            transform = track.preferredTransform();
        }
        const MediaTime before =
            settings.before.isValid() ? settings.before : MediaTime::makePositiveInfinity();
        const MediaTime after = settings.after.isValid() ? settings.after : MediaTime::makePositiveInfinity();
        // An infinite tolerance still means "near": a key frame within ten seconds.
        const MediaTime cap(10, 1);
        auto frame =
            decoder->frameNear(time, before.isNumeric() ? before : cap, after.isNumeric() ? after : cap);
        if (!frame) return Failure{frame.error()};
        QImage image(frame.value().picture->size(), QImage::Format_RGBA8888);
        frame.value().picture->convertToRgba8(image);
        if (settings.applyTransform) image = applyDisplayTransform(image, transform);
        const QSizeF box = settings.maximumSize;
        if (box.width() > 0 && box.height() > 0 &&
            (image.width() > box.width() || image.height() > box.height()))
            image = image.scaled(box.toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return GeneratedImage{image, frame.value().time};
    }

    Impl() { serial.setMaxThreadCount(1); }
};

ImageGenerator::ImageGenerator(std::shared_ptr<const Asset> asset) : d_(std::make_shared<Impl>()) {
    d_->asset = std::move(asset);
}

ImageGenerator::~ImageGenerator() {
    cancelAll();
    d_->serial.waitForDone();
}

Result<GeneratedImage> ImageGenerator::copyImage(const MediaTime& time) {
    return d_->generate(time, {appliesPreferredTrackTransform, maximumSize, requestedTimeToleranceBefore,
                               requestedTimeToleranceAfter});
}

QFuture<Result<GeneratedImage>> ImageGenerator::image(const MediaTime& time) {
    const Impl::Settings settings{appliesPreferredTrackTransform, maximumSize, requestedTimeToleranceBefore,
                                  requestedTimeToleranceAfter};
    const uint64_t generation = d_->generation.load();
    std::shared_ptr<Impl> d = d_;
    return QtConcurrent::run(&d_->serial, [d, time, settings, generation]() -> Result<GeneratedImage> {
        if (d->generation.load() != generation)
            return Failure{mediaError(MediaErrorKind::cancelled, d->asset->url().toString(),
                                      QStringLiteral("The picture request was cancelled."))};
        return d->generate(time, settings);
    });
}

void ImageGenerator::cancelAll() {
    ++d_->generation;
}

} // namespace cutova
