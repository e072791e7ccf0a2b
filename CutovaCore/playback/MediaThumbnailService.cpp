#include "playback/MediaThumbnailService.h"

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

#include <cmath>
#include <memory>

namespace cutova {

namespace {

std::shared_ptr<ImageGenerator> makeGenerator(const QUrl& url, QSize box) {
    auto generator = std::make_shared<ImageGenerator>(Asset::open(url));
    generator->appliesPreferredTrackTransform = true;
    generator->maximumSize = QSizeF(box);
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
// from a damaged clip length costs only the frames the file has.
struct FilmstripRun {
    std::shared_ptr<ImageGenerator> generator;
    std::int64_t count = 0;
    double duration = 0, startTime = 0;
    std::int64_t next = 0;
    std::vector<QImage> images;
    MediaThumbnailService::FilmstripCompletion completion;

    static void step(QObject* context, std::shared_ptr<FilmstripRun> run) {
        if (run->next == run->count) {
            run->completion(std::move(run->images));
            return;
        }
        const double seconds = MediaThumbnailService::filmstripTime(run->count, run->duration, run->startTime,
                                                                    run->next++);
        run->generator->image(MediaTime::fromSeconds(seconds, 600))
            .then(context, [context, run](Result<GeneratedImage> frame) {
                if (frame) {
                    run->images.push_back(std::move(frame.value().image));
                } else if (frame.error().kind == MediaErrorKind::invalidTime) {
                    run->count = run->next; // past the end: so is every later time
                }
                step(context, run);
            });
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

void MediaThumbnailService::thumbnail(const MediaReference& reference, Completion completion) {
    const QUrl url = reference.url;
    auto answerLater = [this, &completion](std::optional<QImage> image) {
        QMetaObject::invokeMethod(
            this, [completion = std::move(completion), image = std::move(image)] { completion(image); },
            Qt::QueuedConnection);
    };
    if (const QImage* cached = cache_.find(url)) return answerLater(*cached);
    if (inProgress_.contains(url) || reference.mediaType == MediaType::audio)
        return answerLater(std::nullopt);

    inProgress_.insert(url);
    if (reference.mediaType == MediaType::video) {
        auto generator = makeGenerator(url, thumbnailSize);
        generator->image(MediaTime::zero())
            .then(this,
                  [this, url, generator, completion = std::move(completion)](Result<GeneratedImage> frame) {
                      finish(url, frame ? std::optional(frame.value().image) : std::nullopt, completion);
                  });
        return;
    }
    QtConcurrent::run(QThreadPool::globalInstance(), [url] {
        return scaledImageFile(url);
    }).then(this, [this, url, completion = std::move(completion)](QImage image) {
        finish(url, image.isNull() ? std::nullopt : std::optional(std::move(image)), completion);
    });
}

void MediaThumbnailService::finish(const QUrl& url, std::optional<QImage> image,
                                   const Completion& completion) {
    if (image) cacheImage(url, *image);
    inProgress_.remove(url);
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
                                                double startTime, FilmstripCompletion completion) {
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
    run->generator = makeGenerator(url, filmstripFrameSize);
    // Each frame shows its own time.
    run->generator->requestedTimeToleranceBefore = MediaTime::zero();
    run->generator->requestedTimeToleranceAfter = MediaTime::zero();
    FilmstripRun::step(this, run);
}

Result<void> MediaThumbnailService::saveProjectThumbnail(const Uuid& projectID, const QImage& image) {
    if (image.isNull())
        return Failure{Error{QStringLiteral("thumbnail"), uuidString(projectID),
                             QStringLiteral("There is no picture to save as the project thumbnail.")}};
    return storage_->saveThumbnail(projectID, image);
}

} // namespace cutova
