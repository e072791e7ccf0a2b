// Asset and AssetTrack: a media file opened for editing, and one of its audio or video tracks.
// An Asset is shared (std::shared_ptr) and immutable; any thread. Opening never fails at once:
// every load runs on the global thread pool and may fail on its own, the way an editor learns
// about a missing or broken file only when it asks. Loads return a QFuture; continue on the
// main thread with `.then(context, …)`, where `context` is a QObject living there.
//
//   asset->loadDuration().then(this, [](Result<MediaTime> d) { … });
#pragma once

#include "foundation/Result.h"
#include "media/MediaProbe.h"
#include "media/MediaTime.h"
#include "media/MediaType.h"

#include <QFuture>
#include <QSizeF>
#include <QTransform>
#include <QUrl>

#include <memory>
#include <vector>

namespace cutova {

// One track of a file: enough to insert it into a composition and to decode it later.
struct AssetTrack {
    std::shared_ptr<const MediaProbe> source; // the file
    int streamIndex = -1;
    int32_t trackID = 0;
    TrackMediaType mediaType = TrackMediaType::video;

    const MediaStreamInfo& info() const;
    TimeRange timeRange() const { return info().timeRange; }
    QSizeF naturalSize() const { return QSizeF(info().naturalSize); }
    QTransform preferredTransform() const { return info().preferredTransform; }
    float nominalFrameRate() const { return info().nominalFrameRate; }

    // The same values as loads, for callers written against asynchronous property loading.
    QFuture<Result<QSizeF>> loadNaturalSize() const;
    QFuture<Result<QTransform>> loadPreferredTransform() const;
    QFuture<Result<float>> loadNominalFrameRate() const;
};

class Asset {
  public:
    // Any URL is accepted here; a URL that is not a local regular file fails in every load.
    static std::shared_ptr<const Asset> open(const QUrl& url);

    const QUrl& url() const { return url_; }

    QFuture<Result<MediaTime>> loadDuration() const;
    // The file's tracks of one type, in file order (possibly none).
    QFuture<Result<std::vector<AssetTrack>>> loadTracks(TrackMediaType type) const;

    // Blocking forms for worker threads (readers, generators, the render engines).
    Result<std::shared_ptr<const MediaProbe>> probe() const { return probeMedia(url_); }
    Result<std::vector<AssetTrack>> tracks(TrackMediaType type) const;

    explicit Asset(QUrl url) : url_(std::move(url)) {}

  private:
    QUrl url_;
};

// Every track of a probed file of one type.
std::vector<AssetTrack> assetTracks(const std::shared_ptr<const MediaProbe>& probe, TrackMediaType type);

} // namespace cutova
