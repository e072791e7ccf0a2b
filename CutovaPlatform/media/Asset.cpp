/*
 * Answers questions about a media file from a probe of it. An asset's loads probe on a pool thread
 * and carry any failure in their result, while a track's loads wrap values its probe already holds
 * and are finished on return. Each track shares ownership of the probe, so it stays usable after
 * the asset is gone.
 */
#include "media/Asset.h"

#include <QtConcurrent/QtConcurrentRun>

namespace cutova {

namespace {
template <class T> QFuture<Result<T>> readyFuture(Result<T> value) {
    QPromise<Result<T>> promise;
    promise.start();
    // Must precede finish(), after which a promise takes no more results.
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}
} // namespace

const MediaStreamInfo& AssetTrack::info() const {
    // Static because a reference to it is returned when there is no source or no stream matches.
    static const MediaStreamInfo none;
    if (!source) return none;
    for (const auto& s : source->streams)
        if (s.index == streamIndex) return s;
    return none;
}

QFuture<Result<QSizeF>> AssetTrack::loadNaturalSize() const {
    return readyFuture<QSizeF>(naturalSize());
}
QFuture<Result<QTransform>> AssetTrack::loadPreferredTransform() const {
    return readyFuture<QTransform>(preferredTransform());
}
QFuture<Result<float>> AssetTrack::loadNominalFrameRate() const {
    return readyFuture<float>(nominalFrameRate());
}

std::shared_ptr<const Asset> Asset::open(const QUrl& url) {
    return std::make_shared<const Asset>(url);
}

// `probe` must not be null; without a matching stream the list is empty, not a failure.
std::vector<AssetTrack> assetTracks(const std::shared_ptr<const MediaProbe>& probe, TrackMediaType type) {
    std::vector<AssetTrack> out;
    for (const MediaStreamInfo* s : probe->streamsOfType(type))
        out.push_back(AssetTrack{probe, s->index, s->trackID, type});
    return out;
}

Result<std::vector<AssetTrack>> Asset::tracks(TrackMediaType type) const {
    auto probed = probe();
    if (!probed) return Failure{probed.error()};
    return assetTracks(probed.value(), type);
}

QFuture<Result<MediaTime>> Asset::loadDuration() const {
    // The task captures this copy rather than `this`, so the asset may be destroyed while it runs.
    const QUrl url = url_;
    return QtConcurrent::run([url]() -> Result<MediaTime> {
        auto probed = probeMedia(url);
        if (!probed) return Failure{probed.error()};
        return probed.value()->duration;
    });
}

QFuture<Result<std::vector<AssetTrack>>> Asset::loadTracks(TrackMediaType type) const {
    const QUrl url = url_;
    return QtConcurrent::run([url, type]() -> Result<std::vector<AssetTrack>> {
        auto probed = probeMedia(url);
        if (!probed) return Failure{probed.error()};
        return assetTracks(probed.value(), type);
    });
}

} // namespace cutova
