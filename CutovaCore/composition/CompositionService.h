// CompositionService: the one composition builder. It turns a timeline into what the media layer
// plays: a composition with every shown video track and playing audio track laid on composition
// tracks (speeds and ramps applied), an audio mix with volumes, crossfades and processing taps,
// and the entry records the frame renderers read. The editing engine reaches it through
// CompositionBuilder (its rebuild bookkeeping lives there); `shared()` is the app's instance, and
// tests make their own.
//
// Main thread only. A build takes the timeline by value, probes its media on the thread pool
// (BuildMedia) and finishes on the main thread, so edits made meanwhile do not reach it. The
// cached audio entries of the last preview build let a volume, mute or audio-effect edit refresh
// the mix of the item already playing without a rebuild; they are written only by a build whose
// request is still the newest, so they always describe the item the engine delivers.
#pragma once

#include "composition/BuildMedia.h"
#include "rendering/CompositionRecords.h"
#include "composition/CompositorInstructions.h"
#include "composition/TrackBuilders.h"
#include "model/ColorValue.h"
#include "model/ProjectSettings.h"
#include "model/TextOverlay.h"
#include "playback/AudioMeterService.h"
#include "timeline/CompositionBuilder.h"

#include <QObject>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

struct ExportBuild;

// What a preview build made, besides the player item: the composition's records, the frame
// settings and the audio it mixes.
struct PreviewComposition {
    std::shared_ptr<const Composition> composition;
    VideoTrackBuildResult video;
    std::vector<AudioTrackVolumeEntry> volumeEntries; // the video tracks' clip sound, then the audio tracks'
    std::vector<AdjustmentLayerEntry> adjustmentEntries;
    std::vector<TextOverlay> textOverlays;
    QSizeF renderSize;
    ColorValue canvasColor;
    MediaTime frameDuration{1, 30}; // the preview draws at 30 per second whatever the project's rate
    FrameDrawing drawing = FrameDrawing::none;
    std::shared_ptr<const VideoComposition> videoComposition; // null: the first video track as it is
    std::shared_ptr<const AudioMix> audioMix;
};

class CompositionService : public CompositionBuilder {
  public:
    static CompositionService& shared();

    CompositionService();
    ~CompositionService() override;
    CompositionService(const CompositionService&) = delete;
    CompositionService& operator=(const CompositionService&) = delete;

    // The audio entries of the last current preview build (see above).
    std::vector<AudioTrackVolumeEntry> cachedVolumeEntries;
    std::vector<AudioCrossfadeEntry> cachedCrossfadeEntries;

    // The adjustment-layer and clip-effect entries of a whole timeline (no composition needed).
    static std::vector<AdjustmentLayerEntry> adjustmentLayerEntries(const Timeline& timeline);
    static std::vector<TimeRangeEffectEntry> effectEntries(const Timeline& timeline);

    // Builds the preview's player item; `completion` runs later on the main thread with the item,
    // or with null when the composition has nothing to play (no positive duration). Without
    // settings the render size is the composition's video size and the canvas dark grey.
    void buildPlayerItem(Timeline timeline, std::optional<ProjectSettings> settings, AudioMeterService* meter,
                         std::function<void(std::shared_ptr<PlayerItem>)> completion);
    void buildPlayerItem(const Timeline& timeline, const ProjectSettings& settings, AudioMeterService* meter,
                         std::function<void(std::shared_ptr<PlayerItem>)> completion) override;

    // The build once its media is probed (synchronous). `generation` is the rebuild request it
    // answers: the caches are written only while that is still the newest one.
    struct PreviewBuild {
        std::shared_ptr<PlayerItem> item; // null: nothing to play
        PreviewComposition composition;
    };
    PreviewBuild buildPreview(const Timeline& timeline, const std::optional<ProjectSettings>& settings,
                              AudioMeterService* meter, const BuildMedia& media, std::int64_t generation);

    // A mix for the item of the last preview build from the clips' current volumes, mutes and
    // audio effects; null before any build recorded audio entries.
    std::shared_ptr<const AudioMix> refreshAudioMix(const std::vector<Track>& videoTracks,
                                                    const std::vector<Track>& audioTracks,
                                                    AudioMeterService* meter) override;

    // The video composition of the last delivered preview build made again from its records with
    // the request's text overlays and clip effects (and render size and background when the
    // build drew with the filter handler), so that transitions, upper tracks, still images and
    // adjustment layers stay drawn. For a composition this service did not deliver last (or
    // before any build): the filter handler over its first video track, without stills or
    // adjustment layers.
    std::shared_ptr<const VideoComposition>
    makeOverlayVideoComposition(const Composition& composition,
                                const OverlayCompositionRequest& request) override;

    // The export build: the composition (video clips' sound and the audio tracks only with
    // `includeAudio`), its video composition in export mode and its audio mix (taps on a private
    // meter when clips have audio effects). Render size: width and height when both are given,
    // else the settings', else the composition's video size; frame duration by
    // exportFrameDuration. `completion` runs later on the main thread with all three null when
    // there is nothing to export. Reads and writes none of the preview's state.
    void buildExportComposition(Timeline timeline, bool includeAudio, std::optional<ProjectSettings> settings,
                                std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                                std::optional<double> frameRate, std::function<void(ExportBuild)> completion);
    // The same once its media is probed (synchronous).
    ExportBuild buildExport(const Timeline& timeline, bool includeAudio,
                            const std::optional<ProjectSettings>& settings, std::optional<std::int64_t> width,
                            std::optional<std::int64_t> height, std::optional<double> frameRate,
                            const BuildMedia& media) const;

    // The display size of the composition's first video track; 1920×1080 without one.
    static QSizeF videoSize(const Composition& composition);

  private:
    // What the overlay refresh needs of the last delivered preview build.
    struct DeliveredBuild {
        std::weak_ptr<const Composition> composition;
        FrameDrawing drawing = FrameDrawing::none;
        VideoTrackBuildResult video;
        std::vector<AdjustmentLayerEntry> adjustmentEntries;
        QSizeF renderSize;
        ColorValue canvasColor;
        MediaTime frameDuration{1, 30};
    };
    std::shared_ptr<const DeliveredBuild> delivered_;

    // Continuations of pending builds are bound to it, so they end with the service.
    std::unique_ptr<QObject> context_;
};

} // namespace cutova
