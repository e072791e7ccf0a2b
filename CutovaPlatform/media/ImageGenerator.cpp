#include "media/ImageGenerator.h"

#include "foundation/ThreadPriority.h"
#include "media/AwaitedPicture.h"
#include "media/FrameConversion.h"
#include "media/MediaError.h"
#include "media/detail/VideoDecoder.h"

#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <deque>
#include <mutex>

namespace cutova {

namespace {

// The threads every generator's requests run on. A request blocks its thread while it decodes,
// so these are not the global pool's; each generator still runs its own requests one at a time
// and in order (see Impl::enqueue). Threads end after a while without work. They run at the
// background priority, and a request starts only while no awaited picture is being drawn.
QThreadPool& stillFrameThreads() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
        return p;
    }();
    return *pool;
}

} // namespace

struct ImageGenerator::Impl : std::enable_shared_from_this<Impl> {
    std::shared_ptr<const Asset> asset;
    std::mutex mutex; // one request at a time uses the decoder
    std::unique_ptr<detail::VideoDecoder> decoder;
    QTransform transform;
    MediaTime end = MediaTime::invalid(); // where the track's last frame stops showing
    std::shared_ptr<FramePool> pool = FramePool::create(4);
    std::atomic<uint64_t> generation{0};

    // Requests waiting for this generator's turn, and whether a thread is running them.
    std::mutex queueMutex;
    std::deque<std::function<void()>> queue;
    bool draining = false;

    struct Settings {
        bool applyTransform;
        QSizeF maximumSize;
        MediaTime before, after;
        int decoderThreads;
    };

    // `stopped`, when given, ends the request as cancelled between two decoded frames.
    Result<GeneratedImage> generate(MediaTime time, const Settings& settings,
                                    const std::function<bool()>& stopped = {}) {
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
            // Its pictures are made as it needs them: nothing here is played at a frame's pace,
            // so memory filled ahead for speed (a hundred megabytes at 4K) would only be held.
            auto opened = detail::VideoDecoder::open(track.source->path, track.streamIndex, pool,
                                                       std::max(0, settings.decoderThreads), 0, false);
            if (!opened) return Failure{opened.error()};
            decoder = std::move(opened.value());
            transform = track.preferredTransform();
            const TimeRange range = track.timeRange();
            if (range.start.isNumeric() && range.duration.isNumeric() && MediaTime::zero() < range.duration)
                end = range.start + range.duration;
        }
        if (end.isNumeric() && !(time < end)) {
            // Past the end nothing shows, unless the tolerance before reaches back to the last
            // frame.
            const MediaTime before =
                settings.before.isValid() ? settings.before : MediaTime::makePositiveInfinity();
            if (!(time - before < end))
                return Failure{mediaError(MediaErrorKind::invalidTime, asset->url().toString(),
                                          QStringLiteral("The time is past the end of the video."))};
        }
        // The frame on screen at the time: the tolerances say how far the answer may lie from
        // it, and the exact frame always lies within them.
        auto frame = decoder->frameAt(time, stopped);
        if (!frame) return Failure{frame.error()};
        QImage image = fittedImage(*frame.value().picture, settings);
        if (image.isNull())
            return Failure{mediaError(MediaErrorKind::decodeFailed, asset->url().toString(),
                                      QStringLiteral("Out of memory."))};
        return GeneratedImage{image, frame.value().time};
    }

    // The picture in RGBA, turned when asked, fitted inside the box. A picture larger than the
    // box is first scaled in its own YUV form to the size it ends at, so no RGBA copy of it is
    // made at full size (33 MB for a 4K frame that becomes a 160 × 90 filmstrip frame).
    QImage fittedImage(const detail::DecodedPicture& picture, const Settings& settings) {
        const QTransform linear(transform.m11(), transform.m12(), transform.m21(), transform.m22(), 0, 0);
        const bool turns = settings.applyTransform && !linear.isIdentity();
        const QSizeF box = settings.maximumSize;
        const QSize stored = picture.size();
        QSize shown = stored;
        if (turns) {
            const QRectF bounds = linear.mapRect(QRectF(QPointF(0, 0), QSizeF(stored)));
            shown = QSize(int(std::lround(bounds.width())), int(std::lround(bounds.height())));
        }
        const bool fits = !(box.width() > 0 && box.height() > 0) ||
                          (shown.width() <= box.width() && shown.height() <= box.height());
        QSize fitted = shown;
        if (!fits) {
            fitted = shown.scaled(box.toSize(), Qt::KeepAspectRatio);
            fitted = QSize(std::max(1, fitted.width()), std::max(1, fitted.height()));
        }
        // Only a quarter turn swaps the sides; other turns are left to the full-size route.
        const bool quarterTurn = turns && std::abs(linear.m11()) < 1e-9 && std::abs(linear.m22()) < 1e-9;
        const bool axisAligned = !turns || quarterTurn || (std::abs(linear.m12()) < 1e-9 && std::abs(linear.m21()) < 1e-9);
        std::shared_ptr<const detail::DecodedPicture> smaller;
        if (!fits && axisAligned) smaller = picture.scaled(quarterTurn ? fitted.transposed() : fitted);
        QImage image = (smaller ? *smaller : picture).toRgba8(*pool);
        if (image.isNull()) return image;
        if (turns) image = applyDisplayTransform(image, transform);
        if (image.size() != fitted)
            image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return image;
    }

    // Runs `job` after the generator's earlier requests, on one of the still-frame threads.
    void enqueue(std::function<void()> job) {
        std::lock_guard lock(queueMutex);
        queue.push_back(std::move(job));
        if (draining) return;
        draining = true;
        stillFrameThreads().start([self = shared_from_this()] { self->drain(); });
    }

    void drain() {
        // Stills are background work: a picture someone waits for goes first (AwaitedPicture).
        runAtBackgroundPriority();
        for (;;) {
            AwaitedPicture::waitUntilNone();
            std::function<void()> job;
            {
                std::lock_guard lock(queueMutex);
                if (queue.empty()) {
                    draining = false;
                    return;
                }
                job = std::move(queue.front());
                queue.pop_front();
            }
            job();
        }
    }
};

ImageGenerator::ImageGenerator(std::shared_ptr<const Asset> asset) : d_(std::make_shared<Impl>()) {
    d_->asset = std::move(asset);
}

ImageGenerator::~ImageGenerator() {
    // Requests still queued end as cancelled on their thread, which lets the decoder go with the
    // last of them: nothing here waits for one being made.
    cancelAll();
}

Result<GeneratedImage> ImageGenerator::copyImage(const MediaTime& time) {
    return d_->generate(time, {appliesPreferredTrackTransform, maximumSize, requestedTimeToleranceBefore,
                               requestedTimeToleranceAfter, decoderThreads});
}

QFuture<Result<GeneratedImage>> ImageGenerator::image(const MediaTime& time) {
    const Impl::Settings settings{appliesPreferredTrackTransform, maximumSize, requestedTimeToleranceBefore,
                                  requestedTimeToleranceAfter, decoderThreads};
    const uint64_t generation = d_->generation.load();
    auto promise = std::make_shared<QPromise<Result<GeneratedImage>>>();
    QFuture<Result<GeneratedImage>> future = promise->future();
    promise->start();
    Impl* d = d_.get();
    d_->enqueue([d, promise, time, settings, generation] {
        Result<GeneratedImage> result =
            d->generation.load() != generation
                ? Result<GeneratedImage>(
                      Failure{mediaError(MediaErrorKind::cancelled, d->asset->url().toString(),
                                         QStringLiteral("The picture request was cancelled."))})
                : d->generate(time, settings, [d, generation] { return d->generation.load() != generation; });
        promise->addResult(std::move(result));
        promise->finish();
    });
    return future;
}

int ImageGenerator::stillFrameThreadCount() {
    return stillFrameThreads().maxThreadCount();
}

void ImageGenerator::cancelAll() {
    ++d_->generation;
}

} // namespace cutova
