#include "composition/CompositionService.h"

#include "composition/AudioMixBuilder.h"
#include "composition/AudioProcessorChains.h"
#include "composition/EffectEntries.h"
#include "media/VideoComposition.h"

#include <QFuture>

namespace cutova {

namespace {

// Taps on every given track (the meter's, or a private meter's whose levels nobody reads), with
// volume parameters for each.
std::shared_ptr<const AudioMix> tappedMix(const std::vector<AudioTrackVolumeEntry>& volumeEntries,
                                          const std::vector<AudioCrossfadeEntry>& crossfadeEntries,
                                          const std::vector<int32_t>& trackIDs,
                                          const AudioMeterService::TrackChains& chains,
                                          AudioMeterService* meter) {
    const auto mix = buildAudioMix(volumeEntries, crossfadeEntries, true);
    if (meter) return meter->installTap(mix.get(), trackIDs, chains);
    AudioMeterService own;
    return own.installTap(mix.get(), trackIDs, chains);
}

} // namespace

CompositionService& CompositionService::shared() {
    static CompositionService service; // thread-safe on first use
    return service;
}

CompositionService::CompositionService() : context_(std::make_unique<QObject>()) {}

CompositionService::~CompositionService() = default;

std::vector<AdjustmentLayerEntry> CompositionService::adjustmentLayerEntries(const Timeline& timeline) {
    return cutova::adjustmentLayerEntries(timeline.adjustmentTracks);
}

std::vector<TimeRangeEffectEntry> CompositionService::effectEntries(const Timeline& timeline) {
    return cutova::effectEntries(timeline.videoTracks);
}

void CompositionService::buildPlayerItem(const Timeline& timeline, const ProjectSettings& settings,
                                         AudioMeterService* meter,
                                         std::function<void(std::shared_ptr<PlayerItem>)> completion) {
    buildPlayerItem(Timeline(timeline), std::optional<ProjectSettings>(settings), meter,
                    std::move(completion));
}

void CompositionService::buildPlayerItem(Timeline timeline, std::optional<ProjectSettings> settings,
                                         AudioMeterService* meter,
                                         std::function<void(std::shared_ptr<PlayerItem>)> completion) {
    const std::int64_t generation = rebuildGeneration;
    auto urls = BuildMedia::mediaURLs(timeline.videoTracks, timeline.audioTracks);
    BuildMedia::load(std::move(urls))
        .then(context_.get(), [this, timeline = std::move(timeline), settings = std::move(settings), meter,
                               generation, completion = std::move(completion)](BuildMedia media) {
            completion(buildPreview(timeline, settings, meter, media, generation).item);
        });
}

CompositionService::PreviewBuild
CompositionService::buildPreview(const Timeline& timeline, const std::optional<ProjectSettings>& settings,
                                 AudioMeterService* meter, const BuildMedia& media, std::int64_t generation) {
    PreviewBuild build;
    auto composition = std::make_shared<Composition>();
    PreviewComposition& out = build.composition;
    out.video = buildVideoTracks(timeline.videoTracks, *composition, true, media);
    std::vector<AudioTrackVolumeEntry> audioEntries =
        buildAudioTracks(timeline.audioTracks, *composition, media);
    out.composition = composition;
    if (!(composition->duration().seconds() > 0)) return build;

    out.volumeEntries = out.video.volumeEntries;
    out.volumeEntries.insert(out.volumeEntries.end(), std::make_move_iterator(audioEntries.begin()),
                             std::make_move_iterator(audioEntries.end()));
    out.adjustmentEntries = adjustmentLayerEntries(timeline);
    out.textOverlays = timeline.allTextOverlays();
    if (settings) {
        out.renderSize = QSizeF(double(settings->width), double(settings->height));
        out.canvasColor = ciColor(settings->canvasBackground);
    } else {
        out.renderSize = videoSize(*composition);
        out.canvasColor = ciColor(CanvasBackground::darkGray);
    }
    // No video composition yet: the player shows the first video track as it is.
    build.item = std::make_shared<PlayerItem>(std::shared_ptr<const Composition>(composition));

    if (rebuildGeneration == generation) {
        cachedVolumeEntries = out.volumeEntries;
        cachedCrossfadeEntries = out.video.crossfadeEntries;
    }

    const AudioMeterService::TrackChains chains = audioProcessorChains(out.volumeEntries);
    if (meter || !chains.empty()) {
        std::vector<int32_t> trackIDs;
        for (const CompositionTrack* track : composition->tracks(TrackMediaType::audio))
            trackIDs.push_back(track->trackID());
        out.audioMix = tappedMix(out.volumeEntries, out.video.crossfadeEntries, trackIDs, chains, meter);
    } else {
        out.audioMix = buildAudioMix(out.volumeEntries, out.video.crossfadeEntries, false);
    }
    if (out.audioMix) build.item->setAudioMix(out.audioMix);
    return build;
}

std::shared_ptr<const AudioMix> CompositionService::refreshAudioMix(const std::vector<Track>& videoTracks,
                                                                    const std::vector<Track>& audioTracks,
                                                                    AudioMeterService* meter) {
    if (cachedVolumeEntries.empty()) return nullptr;
    const RefreshedAudioEntries refreshed =
        refreshedAudioEntries(cachedVolumeEntries, cachedCrossfadeEntries, videoTracks, audioTracks);
    const AudioMeterService::TrackChains chains = audioProcessorChains(refreshed.volumeEntries);
    if (!meter && chains.empty())
        return buildAudioMix(refreshed.volumeEntries, refreshed.crossfadeEntries, false);
    std::vector<int32_t> trackIDs;
    for (const AudioTrackVolumeEntry& entry : refreshed.volumeEntries)
        trackIDs.push_back(entry.compositionTrack);
    return tappedMix(refreshed.volumeEntries, refreshed.crossfadeEntries, trackIDs, chains, meter);
}

std::shared_ptr<const VideoComposition>
CompositionService::makeOverlayVideoComposition(const Composition& composition,
                                                const OverlayCompositionRequest& request) {
    (void)composition;
    (void)request;
    return nullptr;
}

QSizeF CompositionService::videoSize(const Composition& composition) {
    // The filter-handler form sizes itself by the same rule.
    return VideoComposition::withFilterHandler(composition, {}).renderSize;
}

} // namespace cutova
