// The media files one composition build plays, probed before the build lays its first clip. Each
// distinct file is probed once, on the thread pool, all files at once; the builders then read
// durations and track lists from here on the main thread, so a build of many clips waits for the
// slowest file once instead of once per clip. A file that cannot be probed (missing, not media,
// not a local file: media named by a project is untrusted and only `file:` URLs to regular files
// are opened) fails for every clip that plays it, and each such clip is left out of the build.
// Immutable once loaded; any thread.
#pragma once

#include "foundation/Result.h"
#include "media/Asset.h"
#include "media/MediaProbe.h"
#include "media/MediaTime.h"
#include "model/Timeline.h"

#include <QFuture>
#include <QHash>
#include <QUrl>

#include <memory>
#include <vector>

namespace cutova {

class BuildMedia {
  public:
    BuildMedia() = default;

    // Probes every URL on the calling thread (blocking).
    static BuildMedia probe(const std::vector<QUrl>& urls);
    // Probes every URL on the global thread pool; the future finishes once all are done.
    static QFuture<BuildMedia> load(std::vector<QUrl> urls);

    // The distinct media URLs of the clips a build plays, in first-seen order: the clips of the
    // video tracks that are shown and of the audio tracks that play, still images left out (the
    // renderers draw those from the file).
    static std::vector<QUrl> mediaURLs(const std::vector<Track>& videoTracks,
                                       const std::vector<Track>& audioTracks);

    // The file's duration, or why it cannot be read (also for a URL that was not loaded).
    Result<MediaTime> duration(const QUrl& url) const;
    // The file's tracks of one type, in file order (possibly none).
    Result<std::vector<AssetTrack>> tracks(const QUrl& url, TrackMediaType type) const;

  private:
    struct Probed {
        std::shared_ptr<const MediaProbe> probe; // null when it failed
        Error error;
    };
    const Probed* find(const QUrl& url) const;

    QHash<QUrl, Probed> files_;
};

} // namespace cutova
