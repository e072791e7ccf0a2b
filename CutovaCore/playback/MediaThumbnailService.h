// Small stills of media files: one thumbnail per file (a video's first frame or a scaled copy of
// an image file, at most 320 × 180) kept in a cache of the 100 most recently inserted files,
// filmstrips of evenly spaced 160 × 90 frames of a clip's stretch, and the project thumbnail
// written through the project store. The timeline engine keeps each clip's strip; the frames
// themselves are kept here too, by file and time, within maxFilmstripFrameBytes, so clips cut
// from one file that show the same times share one copy of each frame and decode it once.
//
// One instance for the application (`shared()`). Cache, in-progress set and the queue of waiting
// requests live on the main thread only; frames are made on the image generators' shared
// still-frame threads, each decoder on its one thread, and image files are decoded and scaled on
// the global thread pool. A project of many clips asks for all its pictures at once: requests
// wait in the queue, in the order they came, and start while the bytes the started ones decode
// into stay within maxBytesInFlight (one always runs), so neither threads nor memory grow with
// the clip count. A request whose caller no longer wants it when its turn comes (or between two
// filmstrip frames) is dropped. Every completion runs later on the main thread, exactly once,
// except a dropped request's, which never runs. Nothing fails loudly: a file that cannot be read
// answers nothing and is tried again on the next request.
#pragma once

#include "foundation/Result.h"
#include "media/MediaTime.h"
#include "playback/InsertionOrderedCache.h"
#include "state/ThumbnailService.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace cutova {

class ImageGenerator;
class ProjectStorageService;

class MediaThumbnailService : public QObject, public ThumbnailService {
    Q_OBJECT
  public:
    static constexpr std::size_t maxCacheSize = 100;
    static constexpr QSize thumbnailSize{320, 180};
    static constexpr QSize filmstripFrameSize{160, 90};

    // What the pictures being made may hold at once: a 1080p source costs about 33 MB (see
    // decodingBytes), so about four run together, one per still-frame thread.
    static constexpr std::int64_t maxBytesInFlight = 128ll << 20;

    using Completion = std::function<void(std::optional<QImage>)>;
    using FilmstripCompletion = std::function<void(std::vector<QImage>)>;

    // What a request knows besides its file: the file's pixel size when known (what decoding it
    // costs; 1920 × 1080 is assumed otherwise), and whether its caller still wants it (always,
    // when empty).
    struct RequestTerms {
        QSize sourceSize;
        std::function<bool()> wanted;
        // A filmstrip's frame times in the file, one per frame, rising (a speed-ramped clip's,
        // through its speed curve); empty, or not one per frame: evenly over the span.
        std::vector<double> times;
    };

    // `storage` receives the project thumbnails; it must outlive the service.
    explicit MediaThumbnailService(ProjectStorageService& storage, QObject* parent = nullptr);
    ~MediaThumbnailService() override;

    // The application's instance over the shared project store, created on first use.
    static MediaThumbnailService& shared();

    // The cached thumbnail of the reference's file, else a new one. A request for a file whose
    // thumbnail is being made answers nothing at once rather than making it twice; audio files
    // have none.
    void thumbnail(const MediaReference& reference, Completion completion) override;
    void thumbnailWhileWanted(const MediaReference& reference, Completion completion,
                              std::function<bool()> wanted) override;

    // `count` frames of the file at startTime + duration / count × i, made one after another,
    // each the frame on screen at its time; frames that cannot be made are left out, and the
    // strip ends at the first time past the end of the file. Empty for a count below 1 or a
    // duration that is not a positive number.
    void filmstripThumbnails(const QUrl& url, std::int64_t count, double duration, double startTime,
                             FilmstripCompletion completion, RequestTerms terms = {});
    static std::vector<double> filmstripTimes(std::int64_t count, double duration, double startTime);
    static bool isFilmstripRequest(std::int64_t count, double duration, double startTime);
    static double filmstripTime(std::int64_t count, double duration, double startTime, std::int64_t i);

    void cacheImage(const QUrl& url, QImage image) { cache_.insert(url, std::move(image)); }
    void clearCache() {
        cache_.clear();
        filmstripFrames_.clear();
    }
    // Forgets the file's thumbnail and its filmstrip frames (the file was replaced).
    void removeThumbnail(const QUrl& url);
    const InsertionOrderedCache<QUrl, QImage>& cache() const { return cache_; }

    // A filmstrip frame by its file and its time in 1/600 s.
    using FilmstripFrameKey = std::pair<QUrl, std::int64_t>;
    // What the kept filmstrip frames may take: about 290 frames of 160 × 90. A frame a clip's
    // strip still shows costs nothing more here, as both hold the same pixels.
    static constexpr std::size_t maxFilmstripFrameBytes = std::size_t(16) << 20;
    const InsertionOrderedCache<FilmstripFrameKey, QImage>& filmstripFrames() const { return filmstripFrames_; }
    // The kept frame of the file at this time (a time of timescale 600), if any.
    const QImage* filmstripFrame(const QUrl& url, const MediaTime& time) const;
    // Whether the caller is to make the frame of the file at this time: true marks it as being
    // made, and the caller then hands it (a null image when it could not be made) to
    // keepFilmstripFrame; false while another strip makes it, and `wake` runs once that one
    // hands it over. So strips of one file made side by side decode each frame once.
    bool makesFilmstripFrame(const QUrl& url, const MediaTime& time, std::function<void()> wake);
    // Keeps the frame as the newest (the oldest go past the bound; a null one is not kept), and
    // wakes the strips waiting for it.
    void keepFilmstripFrame(const QUrl& url, const MediaTime& time, const QImage& frame);
    bool isInProgress(const QUrl& url) const { return inProgress_.contains(url); }
    // The file's image generator, shared by the requests for it that run at once or one after
    // another (see recentGenerators_). Each request sets the box and tolerances it wants.
    std::shared_ptr<ImageGenerator> generatorFor(const QUrl& url);
    // While held (the preview plays), no picture is decoded: requests wait in the queue, and a
    // filmstrip being made stops before its next frame, lets its decoder go and goes on from
    // there once let go. Playback then has the cores and the memory to itself; a filmstrip
    // decoder of a 4K file alone holds about 120 MB. Requests dropped meanwhile never run.
    void setHeld(bool held);
    bool isHeld() const { return held_; }
    // The generator of a filmstrip being made: when the service is held, the frame it is making
    // is stopped before the next picture it would decode (a far frame of a long 4K group of
    // pictures takes seconds, its decoder held all along), to be made again once let go.
    void stopsWhenHeld(const std::shared_ptr<ImageGenerator>& generator);
    // Runs `resume` on a later turn once the service is not held (at once when it is not).
    void whenLetGo(std::function<void()> resume);
    // Requests waiting for their turn, and what the started ones cost.
    std::size_t waitingCount() const { return waiting_.size(); }
    std::int64_t bytesInFlight() const { return bytesInFlight_; }

    // The reference's pixel size, empty when it does not say.
    static QSize sourceSizeOf(const MediaReference& reference);
    // What making a picture of a source of this size holds while it runs: the frame converted to
    // RGBA at full size, and the decoder's own pictures (about eight in YUV 4:2:0).
    static std::int64_t decodingBytes(QSize sourceSize);

    // Writes the image as the project's thumbnail through the store (atomically; an existing
    // thumbnail stays when the write fails).
    Result<void> saveProjectThumbnail(const Uuid& projectID, const QImage& image);

    // The box an image file of this size is drawn into: the largest rectangle of its aspect inside
    // 320 × 180, smaller images enlarged (1600 × 400 gives 320 × 80, 100 × 50 gives 320 × 160).
    // Empty for a side that is not positive.
    static QSize imageThumbnailSize(QSizeF source);

  private:
    // A request in the queue. `start` begins the work and calls the given `done` once on the
    // main thread when it ends, however it ends; `drop` tidies up after a request never started.
    struct Job {
        std::int64_t bytes = 0;
        std::function<bool()> wanted;
        std::function<void(std::function<void()> done)> start;
        std::function<void()> drop;
    };
    void enqueue(Job job);
    void admit();
    // Lets the recent generators go once nothing waits or runs, or while held.
    void letGeneratorsGoWhenIdle();
    void finish(const QUrl& url, std::optional<QImage> image, const Completion& completion);

    ProjectStorageService* storage_;
    // A hundred 320 x 180 thumbnails take 23 MB; the bytes bound only a file whose thumbnail
    // came out larger.
    static constexpr std::size_t maxCacheBytes = std::size_t(32) << 20;
    static std::size_t costOf(const QImage& image) { return std::size_t(image.sizeInBytes()); }
    InsertionOrderedCache<QUrl, QImage> cache_{maxCacheSize, maxCacheBytes, &costOf};
    InsertionOrderedCache<FilmstripFrameKey, QImage> filmstripFrames_{SIZE_MAX, maxFilmstripFrameBytes, &costOf};
    QHash<FilmstripFrameKey, std::vector<std::function<void()>>> framesBeingMade_;
    QSet<QUrl> inProgress_;
    QSet<QUrl> askedAgain_; // in progress and asked for again: never dropped
    std::deque<Job> waiting_;
    std::int64_t bytesInFlight_ = 0;
    std::size_t running_ = 0;
    bool admitting_ = false;
    bool held_ = false;
    std::vector<std::function<void()>> parked_; // filmstrips stopped while held
    std::vector<std::weak_ptr<ImageGenerator>> stopsWhenHeld_;
    bool admitScheduled_ = false;
    // Generators in use, by file, and the most recently asked for, kept a while: the pictures
    // of a file asked for one after another (its thumbnail, the strips of its clips) then come
    // from one open decoder, which goes on from where the last picture left it, rather than
    // each opening and filling a decoder of its own. Let go once the queue is empty, so an idle
    // editor holds none.
    static constexpr std::size_t kRecentGenerators = 2;
    QHash<QUrl, std::weak_ptr<ImageGenerator>> generators_;
    std::deque<std::shared_ptr<ImageGenerator>> recentGenerators_;
};

} // namespace cutova
