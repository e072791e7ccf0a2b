/*
 * Collects the distinct files of a build, probes them and answers questions about them from a map
 * keyed by URL. A failed probe is stored with its error and does not stop the others, so a failure
 * shows up only when a clip asks for that file. The blocking and the pooled way share one probe
 * step and fill the same map.
 */
#include "composition/BuildMedia.h"

#include <QSet>
#include <QtConcurrent/QtConcurrentMap>

namespace cutova {

namespace {

struct ProbeOutcome {
    QUrl url;
    std::shared_ptr<const MediaProbe> probe;
    Error error;
};

// Runs on several pool threads at once and touches no shared state; the URL travels with the
// outcome so that it can be stored under its key.
ProbeOutcome probeOne(const QUrl& url) {
    auto probed = probeMedia(url);
    if (!probed) return {url, nullptr, probed.error()};
    return {url, probed.value(), {}};
}

Error notLoaded(const QUrl& url) {
    return {QStringLiteral("notLoaded"), url.toString(), QStringLiteral("The media file was not loaded.")};
}

} // namespace

BuildMedia BuildMedia::probe(const std::vector<QUrl>& urls) {
    BuildMedia media;
    for (const QUrl& url : urls) {
        ProbeOutcome outcome = probeOne(url);
        media.files_.insert(url, {std::move(outcome.probe), std::move(outcome.error)});
    }
    return media;
}

QFuture<BuildMedia> BuildMedia::load(std::vector<QUrl> urls) {
    QList<QUrl> list(urls.begin(), urls.end());
    // Runs when the whole set has finished, so results() does not wait and a single thread fills
    // the map.
    return QtConcurrent::mapped(list, probeOne).then([](QFuture<ProbeOutcome> done) {
        BuildMedia media;
        for (ProbeOutcome& outcome : done.results())
            media.files_.insert(outcome.url, {std::move(outcome.probe), std::move(outcome.error)});
        return media;
    });
}

std::vector<QUrl> BuildMedia::mediaURLs(const std::vector<Track>& videoTracks,
                                        const std::vector<Track>& audioTracks) {
    std::vector<QUrl> urls;
    QSet<QUrl> seen;
    for (const auto* tracks : {&videoTracks, &audioTracks}) {
        for (const Track& track : *tracks) {
            // Tests isMuted only: a track whose audio alone is muted still has its files probed,
            // since its clips are still laid.
            if (track.isMuted) continue;
            for (const Clip& clip : track.clips) {
                if (clip.mediaReference.mediaType == MediaType::image) continue;
                if (!seen.contains(clip.mediaReference.url)) {
                    seen.insert(clip.mediaReference.url);
                    urls.push_back(clip.mediaReference.url);
                }
            }
        }
    }
    return urls;
}

const BuildMedia::Probed* BuildMedia::find(const QUrl& url) const {
    auto it = files_.constFind(url);
    return it == files_.constEnd() ? nullptr : &it.value();
}

Result<MediaTime> BuildMedia::duration(const QUrl& url) const {
    const Probed* probed = find(url);
    // Two failures are kept apart: a URL that was not in the loaded set, and a file that was
    // probed and gave an error.
    if (!probed) return Failure{notLoaded(url)};
    if (!probed->probe) return Failure{probed->error};
    return probed->probe->duration;
}

Result<std::vector<AssetTrack>> BuildMedia::tracks(const QUrl& url, TrackMediaType type) const {
    const Probed* probed = find(url);
    if (!probed) return Failure{notLoaded(url)};
    if (!probed->probe) return Failure{probed->error};
    return assetTracks(probed->probe, type);
}

} // namespace cutova
