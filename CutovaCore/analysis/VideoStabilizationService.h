// VideoStabilizationService: measures a video's camera shake and stores, per file and mode, the
// correction of every frame that moves it onto a smoothed camera path, with the crop that hides
// the moved edges. Mode 1 measures translation, turn and zoom (features and a homography); any
// other mode translation only (phase correlation). Frames are read reduced and in the orientation
// they are displayed, so offsets land on the axes the renderer draws; see StabilizationData.h for
// the sign convention.
//
// Results are kept for the file's identity (path, size, modification time) and mode, so a
// replaced or edited file is analysed again; the store in memory is bounded by bytes, least
// recently used first. Each result is also written to the media cache folder on disk, so a clip
// stabilised in one session is still stabilised (on screen and in exports) after the project is
// reopened; a result missing from memory is read back from there. One analysis runs per file at a
// time. The renderer reads the store from its threads through cachedData(); the store's lock is
// never held over frame work or disk reads. Answers arrive on the main thread whichever thread
// first made the service (the renderer often does); the analysis runs on the service's own pool.
#pragma once

#include "foundation/Result.h"
#include "analysis/StabilizationData.h"

#include <QObject>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace cutova {

// The pure steps after measuring: limits, camera path, smoothing, corrections and crop.
// `motions` hold the measured motion between each frame and the next (n motions, n + 1 frames);
// `width` and `height` the displayed frame size. Strength is the smoothing span in seconds.
StabilizationData stabilizationFromMotions(std::vector<FrameMotion> motions, double frameRate, double strength,
                                           double width, double height);

class VideoStabilizationService final : public StabilizationDataSource {
  public:
    using Progress = std::function<void(double fraction)>;
    using Done = std::function<void(const Result<StabilizationData>&)>;
    // Checked between frames; false stops the analysis.
    using KeepGoing = std::function<bool(double fraction)>;

    static constexpr qint64 kDefaultByteLimit = 64ll * 1024 * 1024;

    // `folder` is where results are kept on disk; empty keeps them in memory only.
    explicit VideoStabilizationService(qint64 byteLimit = kDefaultByteLimit, QString folder = {});
    ~VideoStabilizationService() override;
    // The one service of the application, keeping its results under the caches folder.
    static VideoStabilizationService& shared();

    // The motions measured between each displayed frame and the next (see StabilizationData.h for
    // their signs), before any limit, with the video's rate and displayed size. Blocking; any
    // thread. An error in words when the file cannot be read, has no video, or when `keepGoing`
    // said stop.
    struct MeasuredMotions {
        std::vector<FrameMotion> motions;
        double frameRate = 0;
        double width = 0;
        double height = 0;
    };
    static Result<MeasuredMotions> measureMotions(const QUrl& url, int mode, const KeepGoing& keepGoing = {});
    // measureMotions() turned into corrections; fewer than two frames is an error too.
    static Result<StabilizationData> compute(const QUrl& url, int mode, double strength,
                                             const KeepGoing& keepGoing = {});

    // Answers from the store, else analyses off the main thread and stores the result. `progress`
    // and `done` run on the main thread; deleting `context` cancels the run (done never comes).
    // While an analysis of the same file runs (any mode), a second request fails at once.
    void analyze(const QUrl& url, int mode, double strength, QObject* context, Progress progress, Done done);

    // The stored result for the file as it is now and the mode; never analyses. Any thread.
    std::optional<StabilizationData> cachedData(const QUrl& mediaURL, int mode) const override;
    // The stored result smoothed at `strength` (see StabilizationData.h); the last strength asked
    // for each result is remembered, as the renderer asks for it on every frame.
    std::optional<StabilizationData> dataAt(const QUrl& mediaURL, int mode, double strength) const override;
    // Forgets the results of modes 0 and 1 of the file (a running analysis still stores its own).
    void clearCache(const QUrl& url);
    // Forgets every mode of the file, whatever its identity was (its media was replaced).
    void invalidate(const QUrl& url);
    bool isAnalyzing(const QUrl& url) const;

    qint64 storedBytes() const;
    int storedCount() const;
    void waitForIdle() { pool_.waitForDone(); }

  private:
    struct Key {
        QString path;
        qint64 size = 0;
        qint64 modified = 0;
        int mode = 0;
        bool operator<(const Key& o) const;
        bool operator==(const Key& o) const = default;
    };
    static std::optional<Key> keyFor(const QUrl& url, int mode);
    void store(const Key& key, StabilizationData data) const;
    static qint64 bytesOf(const StabilizationData& data);
    // The files on disk: one folder per media path, one file per identity and mode.
    QString folderOf(const QString& path) const;
    QString fileOf(const Key& key) const;
    void writeToDisk(const Key& key, const StabilizationData& data) const;
    std::optional<StabilizationData> readFromDisk(const Key& key) const;
    void removeFromDisk(const QString& path, bool allModes) const;

    qint64 byteLimit_;
    QString folder_;
    mutable std::mutex mutex_; // guards entries_, order_, bytes_, smoothed_ and running_
    // What is in memory; a read from disk adds to it, hence mutable.
    mutable std::map<Key, StabilizationData> entries_;
    mutable std::list<Key> order_; // least recently used first
    mutable qint64 bytes_ = 0;
    // Per stored result, the strength last asked of dataAt() and the data smoothed at it.
    mutable std::map<Key, std::pair<double, StabilizationData>> smoothed_;
    // Files under analysis, by path, with the cancel flag of their run.
    std::map<QString, std::shared_ptr<std::atomic_bool>> running_;
    QObject receiver_;
    QThreadPool pool_;
};

} // namespace cutova
