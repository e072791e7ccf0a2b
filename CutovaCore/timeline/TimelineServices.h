// The services the editing engine works with, handed in when it is created so tests can drive
// time virtually and record what the engine asks of its neighbours. The first three are required;
// a missing optional service means that feature does nothing yet.
#pragma once

#include "foundation/DateTime.h"
#include "foundation/Scheduler.h"
#include "model/Clip.h"
#include "timeline/CompositionBuilder.h"
#include "timeline/TrackLocks.h"

#include <QImage>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace cutova {

// The text renderer's shared cache of drawn overlays, emptied before every rebuild and video
// refresh so that changed overlays are drawn afresh.
class TextImageCache {
  public:
    virtual ~TextImageCache() = default;
    virtual void removeAllObjects() = 0;
};

// Filmstrip thumbnails and waveform peaks of a clip's media. Each completion runs later on the
// main thread, exactly once.
class MediaCacheLoader {
  public:
    virtual ~MediaCacheLoader() = default;
    virtual void thumbnails(const Clip& clip, std::function<void(std::vector<QImage>)> completion) = 0;
    // The same, dropped (its completion never runs) once `wanted` says the clip is no longer needed.
    virtual void thumbnailsWhileWanted(const Clip& clip, std::function<void(std::vector<QImage>)> completion,
                                       std::function<bool()> wanted) {
        (void)wanted;
        thumbnails(clip, std::move(completion));
    }
    // A filmstrip of `count` frames evenly over the clip (a denser one than `thumbnails` makes,
    // for a clip zoomed in on), dropped as above once no longer wanted.
    virtual void filmstripWhileWanted(const Clip& clip, std::int64_t count,
                                      std::function<void(std::vector<QImage>)> completion,
                                      std::function<bool()> wanted) {
        (void)count;
        thumbnailsWhileWanted(clip, std::move(completion), std::move(wanted));
    }
    virtual void waveform(const Clip& clip, std::function<void(std::vector<float>)> completion) = 0;
    // Forgets the waveforms made so far, so the next requests read the files again.
    virtual void clearWaveforms() {}
    // Forgets what is kept of one file (its waveform, its thumbnail), after it was replaced.
    virtual void forgetFile(const QUrl&) {}
    // Whether the preview is playing: a loader may hold its decoding meanwhile, so playback has
    // the cores and the memory to itself; what was asked for is made once it stops.
    virtual void setPreviewPlaying(bool) {}
};

struct TimelineServices {
    Scheduler* scheduler = nullptr;
    const WallClock* clock = nullptr;
    CompositionBuilder* compositionBuilder = nullptr;
    TextImageCache* textImageCache = nullptr;
    MediaCacheLoader* mediaCaches = nullptr;
    TrackLockQuery* trackLocks = nullptr; // collaboration locks of other devices
};

} // namespace cutova
