// What the editing engine asks of the one composition builder: a player item built from a
// timeline, a fresh audio mix or video composition for the item already playing, and the shared
// rebuild bookkeeping (the pending debounced rebuild and the request counter) that makes the
// newest rebuild request win whoever asked. The builder implements this; tests stand in a
// recording fake. Main thread only.
#pragma once

#include "foundation/Scheduler.h"
#include "media/AudioMix.h"
#include "media/Composition.h"
#include "media/MediaTime.h"
#include "media/PlayerItem.h"
#include "media/VideoComposition.h"
#include "model/ColorValue.h"
#include "model/ProjectSettings.h"
#include "model/TextOverlay.h"
#include "model/Timeline.h"

#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

// The preview's level meter; the builder attaches its taps to the audio mixes it makes.
class AudioMeterService;

// The light redraw of the item already playing after text or transform edits: the clip effects of
// the video tracks and the text overlays drawn over the composition by the filter handler.
struct OverlayCompositionRequest {
    std::vector<Track> videoTracks; // for the clips' effect entries
    std::vector<TextOverlay> overlays;
    std::optional<QSize> renderSize; // none: the composition's own video size
    ColorValue background{0.14, 0.14, 0.14};
    MediaTime frameDuration{1, 30};
};

class CompositionBuilder {
  public:
    virtual ~CompositionBuilder() = default;

    // The pending rebuild; a new request cancels it and takes its place.
    ScopedTask debounceTask;
    // One more for every rebuild request, never less: a build whose request is no longer the
    // newest is dropped.
    std::int64_t rebuildGeneration = 0;

    static constexpr Duration rebuildDelay = std::chrono::milliseconds(200);

    // The debounced preview rebuild every caller goes through, so that the newest request wins
    // whoever made it. Cancels the pending request and counts this one; `rebuildDelay` later, if
    // this request is neither cancelled nor superseded (tested in that order), it yields one turn,
    // calls `willBuild`, and builds with the meter `meter` gives then (the preview may have closed
    // meanwhile: null). The build is never interrupted; `completion` gets its item (null: nothing
    // to play) only if no newer request was made meanwhile. Runs on `scheduler`'s thread.
    // The timeline is put together only when the build starts, by `timeline` (which must give the
    // timeline as it was at the request): of a burst of requests only the one built pays for it.
    // `delay` replaces `rebuildDelay` for a request that ends no burst (a project just opened).
    void scheduleRebuild(Scheduler& scheduler, std::function<Timeline()> timeline, ProjectSettings settings,
                         std::function<AudioMeterService*()> meter, std::function<void()> willBuild,
                         std::function<void(std::shared_ptr<PlayerItem>)> completion,
                         Duration delay = rebuildDelay);

    // Builds a playable item of the timeline at the settings' size (none when nothing plays).
    // `completion` runs later on the main thread, exactly once.
    virtual void buildPlayerItem(const Timeline& timeline, const ProjectSettings& settings,
                                 AudioMeterService* meter,
                                 std::function<void(std::shared_ptr<PlayerItem>)> completion) = 0;

    // A new audio mix for the composition last built, from these tracks' volumes, with the meter's
    // level taps (a private meter when none is given and audio processors exist).
    virtual std::shared_ptr<const AudioMix> refreshAudioMix(const std::vector<Track>& videoTracks,
                                                            const std::vector<Track>& audioTracks,
                                                            AudioMeterService* meter) = 0;

    // A filter-handler video composition for a composition the builder made.
    virtual std::shared_ptr<const VideoComposition>
    makeOverlayVideoComposition(const Composition& composition, const OverlayCompositionRequest& request) = 0;
};

} // namespace cutova
