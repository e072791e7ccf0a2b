#include "playback/MediaThumbnailService.h"

#include "foundation/HeapMemory.h"
#include "image/ImageFile.h"
#include "media/Asset.h"
#include "media/ImageGenerator.h"
#include "media/MediaError.h"
#include "state/MediaFiles.h"
#include "state/ProjectStorageService.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace cutova {

namespace {

std::shared_ptr<ImageGenerator> makeGenerator(const QUrl& url) {
    auto generator = std::make_shared<ImageGenerator>(Asset::open(url));
    generator->appliesPreferredTrackTransform = true;
    // Pictures of many clips are made side by side on the still-frame threads: a decoder of its
    // own threads for each would multiply the threads by the clips being made.
    generator->decoderThreads = 1;
    return generator;
}

// An image file drawn into its thumbnail box; a null image when it cannot be read. The picture
// is decoded scaled to the box, so a photo too large to decode whole still gets a thumbnail.
QImage scaledImageFile(const QUrl& url) {
    const auto path = acceptableMediaPath(url);
    if (!path || !QFileInfo(*path).isFile()) return {};
    const QSize box = MediaThumbnailService::imageThumbnailSize(QSizeF(imageFileSize(*path)));
    if (box.isEmpty()) return {};
    const QImage source = readImageFile(*path, box);
    if (source.isNull()) return {};
    return source.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
        .scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The frames of one filmstrip, asked of one generator one after another. Each time is worked
// out when it is asked, and the run ends at the first time past the end of the file: a count
// from a damaged clip length costs only the frames the file has. A frame the service still keeps
// is taken from it; the file is opened only for the first frame it lacks.
struct FilmstripRun {
    QUrl url;
    std::shared_ptr<ImageGenerator> generator;
    std::int64_t count = 0;
    double duration = 0, startTime = 0;
    std::vector<double> times; // the frames' own times, when given (RequestTerms::times)
    std::int64_t next = 0;
    std::vector<QImage> images;
    MediaThumbnailService::FilmstripCompletion completion;
    std::function<bool()> wanted;
    std::function<void()> done; // lets the service start the next request

    // Lets go of the decoder and tells the service, answering the caller unless it stopped
    // wanting the strip.
    static void end(std::shared_ptr<FilmstripRun> run, bool answer) {
        run->generator.reset();
        auto completion = std::move(run->completion);
        auto images = std::move(run->images);
        if (answer) completion(std::move(images));
        if (auto done = std::move(run->done)) done();
    }

    static void step(MediaThumbnailService* service, std::shared_ptr<FilmstripRun> run) {
        for (;;) {
            if (run->wanted && !run->wanted()) return end(run, false);
            if (run->next == run->count) return end(run, true);
            if (service->isHeld()) {
                run->generator.reset(); // its decoder's memory goes while the preview plays
                return service->whenLetGo([service, run] { step(service, run); });
            }
            const MediaTime time = MediaTime::fromSeconds(
                run->times.empty()
                    ? MediaThumbnailService::filmstripTime(run->count, run->duration, run->startTime, run->next)
                    : run->times[std::size_t(run->next)],
                600);
            if (const QImage* kept = service->filmstripFrame(run->url, time)) {
                run->images.push_back(*kept);
                ++run->next;
                continue;
            }
            // Another strip making this frame hands it over here once it is in.
            if (!service->makesFilmstripFrame(run->url, time, [service, run] { step(service, run); })) return;
            ++run->next;
            if (!run->generator) run->generator = service->generatorFor(run->url);
            // Each frame shows its own time. Set for each request: the generator may be shared.
            run->generator->maximumSize = QSizeF(MediaThumbnailService::filmstripFrameSize);
            run->generator->requestedTimeToleranceBefore = MediaTime::zero();
            run->generator->requestedTimeToleranceAfter = MediaTime::zero();
            service->stopsWhenHeld(run->generator);
            run->generator->image(time).then(service, [service, run, time](Result<GeneratedImage> frame) {
                if (!frame && frame.error().kind == MediaErrorKind::cancelled && run->generator) {
                    // Stopped by the hold half way: the frame is made again once let go.
                    --run->next;
                    service->keepFilmstripFrame(run->url, time, QImage());
                } else if (frame) {
                    run->images.push_back(frame.value().image);
                    service->keepFilmstripFrame(run->url, time, frame.value().image);
                } else {
                    if (frame.error().kind == MediaErrorKind::invalidTime)
                        run->count = run->next; // past the end: so is every later time
                    service->keepFilmstripFrame(run->url, time, QImage());
                }
                step(service, run);
            });
            return;
        }
    }
};

} // namespace

MediaThumbnailService::MediaThumbnailService(ProjectStorageService& storage, QObject* parent)
    : QObject(parent), storage_(&storage) {}

MediaThumbnailService::~MediaThumbnailService() = default;

MediaThumbnailService& MediaThumbnailService::shared() {
    static auto* service =
        new MediaThumbnailService(ProjectStorageService::shared(), QCoreApplication::instance());
    return *service;
}

QSize MediaThumbnailService::imageThumbnailSize(QSizeF source) {
    const double w = source.width(), h = source.height();
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return {};
    const double aspect = w / h;
    const double boxW = thumbnailSize.width(), boxH = thumbnailSize.height();
    const QSizeF target = aspect > boxW / boxH ? QSizeF(boxW, boxW / aspect) : QSizeF(aspect * boxH, boxH);
    return QSize(std::max(1, int(std::lround(target.width()))),
                 std::max(1, int(std::lround(target.height()))));
}

QSize MediaThumbnailService::sourceSizeOf(const MediaReference& reference) {
    if (!reference.width || !reference.height) return {};
    const std::int64_t w = *reference.width, h = *reference.height;
    constexpr std::int64_t largest = 1 << 16; // beyond any picture a decoder makes
    if (w <= 0 || h <= 0) return {};
    return QSize(int(std::min(w, largest)), int(std::min(h, largest)));
}

std::int64_t MediaThumbnailService::decodingBytes(QSize sourceSize) {
    const QSize size = sourceSize.isEmpty() ? QSize(1920, 1080) : sourceSize;
    const std::int64_t pixels = std::int64_t(size.width()) * size.height();
    return pixels * 4 + pixels * 3 / 2 * 8;
}

void MediaThumbnailService::enqueue(Job job) {
    waiting_.push_back(std::move(job));
    // Started on the next turn of the event loop, never within the request: a picture made at
    // once would otherwise answer before the caller has returned, and before a second request for
    // the same file could find it in progress.
    if (std::exchange(admitScheduled_, true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            admitScheduled_ = false;
            admit();
        },
        Qt::QueuedConnection);
}

std::shared_ptr<ImageGenerator> MediaThumbnailService::generatorFor(const QUrl& url) {
    std::shared_ptr<ImageGenerator> generator = generators_.value(url).lock();
    if (!generator) {
        generator = makeGenerator(url);
        generators_.insert(url, generator);
    }
    std::erase(recentGenerators_, generator);
    recentGenerators_.push_front(generator);
    if (recentGenerators_.size() > kRecentGenerators) recentGenerators_.pop_back();
    return generator;
}

void MediaThumbnailService::letGeneratorsGoWhenIdle() {
    if (held_ || (waiting_.empty() && running_ == 0)) recentGenerators_.clear();
    for (auto it = generators_.begin(); it != generators_.end();)
        it = it->expired() ? generators_.erase(it) : std::next(it);
}

void MediaThumbnailService::setHeld(bool held) {
    if (held == held_) return;
    held_ = held;
    if (held) {
        for (const auto& strip : std::exchange(stopsWhenHeld_, {}))
            if (auto generator = strip.lock()) generator->cancelAll();
        return letGeneratorsGoWhenIdle();
    }
    for (auto& resume : std::exchange(parked_, {}))
        QMetaObject::invokeMethod(this, std::move(resume), Qt::QueuedConnection);
    admit();
}

void MediaThumbnailService::stopsWhenHeld(const std::shared_ptr<ImageGenerator>& generator) {
    std::erase_if(stopsWhenHeld_, [](const std::weak_ptr<ImageGenerator>& g) { return g.expired(); });
    for (const auto& g : stopsWhenHeld_)
        if (g.lock() == generator) return;
    stopsWhenHeld_.push_back(generator);
}

void MediaThumbnailService::whenLetGo(std::function<void()> resume) {
    if (held_)
        parked_.push_back(std::move(resume));
    else
        QMetaObject::invokeMethod(this, std::move(resume), Qt::QueuedConnection);
}

void MediaThumbnailService::admit() {
    if (admitting_) return; // a request that ended while one was starting: the loop below goes on
    admitting_ = true;
    while (!waiting_.empty() && !held_) {
        if (waiting_.front().wanted && !waiting_.front().wanted()) {
            Job dropped = std::move(waiting_.front());
            waiting_.pop_front();
            if (dropped.drop) dropped.drop();
            continue;
        }
        if (running_ > 0 && bytesInFlight_ + waiting_.front().bytes > maxBytesInFlight) break;
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        bytesInFlight_ += job.bytes;
        ++running_;
        auto ended = std::make_shared<bool>(false);
        job.start([this, bytes = job.bytes, ended] {
            if (std::exchange(*ended, true)) return;
            bytesInFlight_ -= bytes;
            --running_;
            admit();
            // The decoders the pictures took (tens of MB of heap for a 1080p file) are gone;
            // once no more come, their memory goes back too.
            if (running_ == 0 && waiting_.empty()) releaseFreedHeapSoon();
        });
    }
    admitting_ = false;
    letGeneratorsGoWhenIdle();
}

void MediaThumbnailService::thumbnail(const MediaReference& reference, Completion completion) {
    thumbnailWhileWanted(reference, std::move(completion), {});
}

void MediaThumbnailService::thumbnailWhileWanted(const MediaReference& reference, Completion completion,
                                                 std::function<bool()> wanted) {
    const QUrl url = reference.url;
    auto answerLater = [this, &completion](std::optional<QImage> image) {
        QMetaObject::invokeMethod(
            this, [completion = std::move(completion), image = std::move(image)] { completion(image); },
            Qt::QueuedConnection);
    };
    if (const QImage* cached = cache_.find(url)) return answerLater(*cached);
    if (reference.mediaType == MediaType::audio) return answerLater(std::nullopt);
    if (inProgress_.contains(url)) {
        askedAgain_.insert(url); // the one being made is wanted whoever asked first
        return answerLater(std::nullopt);
    }

    inProgress_.insert(url);
    constexpr std::int64_t boxBytes = std::int64_t(thumbnailSize.width()) * thumbnailSize.height() * 4;
    const QSize source = sourceSizeOf(reference);
    Job job;
    if (wanted)
        job.wanted = [this, url, wanted = std::move(wanted)] { return askedAgain_.contains(url) || wanted(); };
    job.drop = [this, url] {
        inProgress_.remove(url);
        askedAgain_.remove(url);
    };
    if (reference.mediaType == MediaType::video) {
        job.bytes = decodingBytes(source) + boxBytes;
        job.start = [this, url, completion = std::move(completion)](std::function<void()> done) {
            // Held here and let go as soon as the picture is in, with the decoder.
            auto generator = std::make_shared<std::shared_ptr<ImageGenerator>>(generatorFor(url));
            (*generator)->maximumSize = QSizeF(thumbnailSize);
            (*generator)->requestedTimeToleranceBefore = MediaTime::makePositiveInfinity();
            (*generator)->requestedTimeToleranceAfter = MediaTime::makePositiveInfinity();
            (*generator)->image(MediaTime::zero())
                .then(this, [this, url, generator, completion, done](Result<GeneratedImage> frame) {
                    generator->reset();
                    finish(url, frame ? std::optional(frame.value().image) : std::nullopt, completion);
                    done();
                });
        };
    } else {
        // Decoded scaled to its box where the format allows, whole at worst.
        const QSize whole = source.isEmpty() ? QSize(1920, 1080) : source;
        job.bytes = std::int64_t(whole.width()) * whole.height() * 4 + boxBytes;
        job.start = [this, url, completion = std::move(completion)](std::function<void()> done) {
            QtConcurrent::run(QThreadPool::globalInstance(), [url] {
                return scaledImageFile(url);
            }).then(this, [this, url, completion, done](QImage image) {
                finish(url, image.isNull() ? std::nullopt : std::optional(std::move(image)), completion);
                done();
            });
        };
    }
    enqueue(std::move(job));
}

void MediaThumbnailService::finish(const QUrl& url, std::optional<QImage> image,
                                   const Completion& completion) {
    if (image) cacheImage(url, *image);
    inProgress_.remove(url);
    askedAgain_.remove(url);
    completion(std::move(image));
}

bool MediaThumbnailService::isFilmstripRequest(std::int64_t count, double duration, double startTime) {
    return count >= 1 && duration > 0 && std::isfinite(duration) && std::isfinite(startTime);
}

double MediaThumbnailService::filmstripTime(std::int64_t count, double duration, double startTime,
                                            std::int64_t i) {
    return startTime + duration / double(count) * double(i);
}

std::vector<double> MediaThumbnailService::filmstripTimes(std::int64_t count, double duration,
                                                          double startTime) {
    if (!isFilmstripRequest(count, duration, startTime)) return {};
    std::vector<double> times;
    times.reserve(std::size_t(count));
    for (std::int64_t i = 0; i < count; ++i)
        times.push_back(filmstripTime(count, duration, startTime, i));
    return times;
}

void MediaThumbnailService::filmstripThumbnails(const QUrl& url, std::int64_t count, double duration,
                                                double startTime, FilmstripCompletion completion,
                                                RequestTerms terms) {
    auto run = std::make_shared<FilmstripRun>();
    run->completion = std::move(completion);
    if (!isFilmstripRequest(count, duration, startTime)) {
        QMetaObject::invokeMethod(
            this, [run] { run->completion({}); }, Qt::QueuedConnection);
        return;
    }
    run->count = count;
    run->duration = duration;
    run->startTime = startTime;
    run->url = url;
    run->wanted = terms.wanted;
    if (terms.times.size() == std::size_t(count) &&
        std::all_of(terms.times.begin(), terms.times.end(), [](double t) { return std::isfinite(t); }))
        run->times = std::move(terms.times);
    // The strip holds one decoder from its first frame to its last; the frames made so far are
    // the caller's, already on the main thread.
    Job job;
    job.bytes = decodingBytes(terms.sourceSize) +
                std::int64_t(filmstripFrameSize.width()) * filmstripFrameSize.height() * 4;
    job.wanted = std::move(terms.wanted);
    job.start = [this, run](std::function<void()> done) {
        run->done = std::move(done);
        FilmstripRun::step(this, run);
    };
    enqueue(std::move(job));
}

const QImage* MediaThumbnailService::filmstripFrame(const QUrl& url, const MediaTime& time) const {
    if (!time.isNumeric()) return nullptr;
    return filmstripFrames_.find({url, time.convertScale(600).value});
}

bool MediaThumbnailService::makesFilmstripFrame(const QUrl& url, const MediaTime& time,
                                                std::function<void()> wake) {
    if (!time.isNumeric()) return true;
    const FilmstripFrameKey key{url, time.convertScale(600).value};
    const auto waiting = framesBeingMade_.find(key);
    if (waiting == framesBeingMade_.end()) {
        framesBeingMade_.insert(key, {});
        return true;
    }
    waiting->push_back(std::move(wake));
    return false;
}

void MediaThumbnailService::keepFilmstripFrame(const QUrl& url, const MediaTime& time, const QImage& frame) {
    if (!time.isNumeric()) return;
    const FilmstripFrameKey key{url, time.convertScale(600).value};
    if (!frame.isNull()) filmstripFrames_.insert(key, frame);
    for (const auto& wake : framesBeingMade_.take(key))
        wake();
}

void MediaThumbnailService::removeThumbnail(const QUrl& url) {
    cache_.remove(url);
    std::vector<FilmstripFrameKey> frames;
    for (const FilmstripFrameKey& key : filmstripFrames_.order())
        if (key.first == url) frames.push_back(key);
    for (const FilmstripFrameKey& key : frames)
        filmstripFrames_.remove(key);
}

Result<void> MediaThumbnailService::saveProjectThumbnail(const Uuid& projectID, const QImage& image) {
    if (image.isNull())
        return Failure{Error{QStringLiteral("thumbnail"), uuidString(projectID),
                             QStringLiteral("There is no picture to save as the project thumbnail.")}};
    return storage_->saveThumbnail(projectID, image);
}

} // namespace cutova
