/*
 * Turns a timeline into something playable or exportable: tracks, a video composition where frames
 * must be drawn, and an audio mix. Both kinds of build first probe the media on the thread pool
 * and then continue on the thread of context_, where the tracks are laid, the picture is chosen
 * and the sound is mixed, in that order. A preview build also leaves its entries and drawing
 * choices behind in the service. Mix refreshes and overlay updates start from these, so they can
 * change volumes, effects or titles without laying the tracks again. Exports neither read nor
 * replace that state.
 */
#include "composition/CompositionService.h"

#include "composition/AudioMixBuilder.h"
#include "composition/AudioProcessorChains.h"
#include "composition/EffectEntries.h"
#include "composition/FilterVideoComposition.h"
#include "export/ExportService.h"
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
    // Asks for an object on every entry, even one at unit gain, because the taps need something to
    // be attached to.
    const auto mix = buildAudioMix(volumeEntries, crossfadeEntries, true);
    if (meter) return meter->installTap(mix.get(), trackIDs, chains);
    AudioMeterService own;
    return own.installTap(mix.get(), trackIDs, chains);
}

// The video composition of a drawing choice; null for none.
std::shared_ptr<const VideoComposition> drawnComposition(FrameDrawing drawing, const Composition& composition,
                                                         const VideoTrackBuildResult& video,
                                                         std::shared_ptr<const InstructionSharedLists> lists,
                                                         QSizeF renderSize, ColorValue canvasColor,
                                                         MediaTime frameDuration, bool isExportMode) {
    switch (drawing) {
    case FrameDrawing::customCompositor:
        return makeCompositorVideoComposition(composition.duration(), video, std::move(lists), renderSize,
                                              canvasColor, frameDuration, isExportMode);
    case FrameDrawing::filterHandler:
        return makeFilterVideoComposition(composition, std::move(lists), frameDuration, isExportMode,
                                          canvasColor, renderSize);
    case FrameDrawing::none:
        break;
    }
    return nullptr;
}

std::vector<int32_t> audioTrackIDs(const Composition& composition) {
    std::vector<int32_t> trackIDs;
    for (const CompositionTrack* track : composition.tracks(TrackMediaType::audio))
        trackIDs.push_back(track->trackID());
    return trackIDs;
}

// The movie lasts as long as its timeline: a title or adjustment layer that runs past the last
// clip, or a clip of a muted track, keeps the picture going over an empty stretch after the clips
// (on the first video track, else the longest track) instead of being cut off.
void extendToTimeline(Composition& composition, const Timeline& timeline) {
    // Only ever lengthens. With clips ending at 8 s and a title running to 10 s, 2 s of empty time
    // are added; a first video track that ends at 5 s gets the 5 s up to the same end.
    const MediaTime end = MediaTime::fromSeconds(timeline.duration());
    if (!(composition.duration() < end)) return;
    std::vector<CompositionTrack*> tracks = composition.tracks(TrackMediaType::video);
    if (tracks.empty()) tracks = composition.tracks(TrackMediaType::audio);
    if (tracks.empty()) return;
    CompositionTrack* track = tracks.front();
    const MediaTime trackEnd = track->duration();
    track->insertEmptyTimeRange({trackEnd, end - trackEnd});
}

} // namespace

CompositionService& CompositionService::shared() {
    static CompositionService service; // thread-safe on first use
    return service;
}

// The context object belongs to the thread that makes the service. Finished probes are delivered
// through that thread's event loop, so it must have one running.
CompositionService::CompositionService() : context_(std::make_unique<QObject>()) {}

// Destroying context_ cancels the continuations still waiting on it, so completions of unfinished
// builds are not called.
CompositionService::~CompositionService() = default;

std::vector<AdjustmentLayerEntry> CompositionService::adjustmentLayerEntries(const Timeline& timeline) {
    // The qualifier matters: without it the name would find this member first and hide the free
    // function.
    return cutova::adjustmentLayerEntries(timeline.adjustmentTracks);
}

std::vector<TimeRangeEffectEntry> CompositionService::effectEntries(const Timeline& timeline) {
    return cutova::effectEntries(timeline.videoTracks);
}

void CompositionService::buildPlayerItem(const Timeline& timeline, const ProjectSettings& settings,
                                         AudioMeterService* meter,
                                         std::function<void(std::shared_ptr<PlayerItem>)> completion) {
    // Wrapping the settings in an optional picks the other overload; passed as they are, they
    // would select this one again and recurse without end.
    buildPlayerItem(Timeline(timeline), std::optional<ProjectSettings>(settings), meter,
                    std::move(completion));
}

void CompositionService::buildPlayerItem(Timeline timeline, std::optional<ProjectSettings> settings,
                                         AudioMeterService* meter,
                                         std::function<void(std::shared_ptr<PlayerItem>)> completion) {
    // Taken before the probing starts, so that buildPreview() can tell whether the counter moved
    // on while the files were read.
    const std::int64_t generation = rebuildGeneration;
    auto urls = BuildMedia::mediaURLs(timeline.videoTracks, timeline.audioTracks);
    // The preview that owns the meter may close while the media is probed: the build then goes
    // on without it, as one made with no preview open.
    std::weak_ptr<const void> meterLifetime = meter ? meter->lifetime() : std::weak_ptr<const void>();
    BuildMedia::load(std::move(urls))
        .then(context_.get(), [this, timeline = std::move(timeline), settings = std::move(settings), meter,
                               meterLifetime = std::move(meterLifetime), generation,
                               completion = std::move(completion)](BuildMedia media) {
            // An empty weak pointer counts as expired too, so a call made without a meter also
            // arrives here as null. The raw pointer is not used before this test.
            AudioMeterService* liveMeter = meterLifetime.expired() ? nullptr : meter;
            completion(buildPreview(timeline, settings, liveMeter, media, generation).item);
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
    // Asked only when a clip was laid: a timeline of titles alone stays at length zero and ends at
    // the return below.
    if (composition->duration().seconds() > 0) extendToTimeline(*composition, timeline);
    out.composition = composition;
    // Gives a null item and leaves the caches as they were, so a refresh still works on the
    // entries of the build before.
    if (!(composition->duration().seconds() > 0)) return build;

    out.volumeEntries = out.video.volumeEntries;
    out.volumeEntries.insert(out.volumeEntries.end(), std::make_move_iterator(audioEntries.begin()),
                             std::make_move_iterator(audioEntries.end()));
    out.adjustmentEntries = adjustmentLayerEntries(timeline);
    out.textOverlays = timeline.allTextOverlays();
    // Without settings the size comes from the composition's own video and the background is dark
    // gray. Whether settings were given also enters the drawing choice below.
    if (settings) {
        out.renderSize = QSizeF(double(settings->width), double(settings->height));
        out.canvasColor = ciColor(settings->canvasBackground);
    } else {
        out.renderSize = videoSize(*composition);
        out.canvasColor = ciColor(CanvasBackground::darkGray);
    }
    build.item = std::make_shared<PlayerItem>(std::shared_ptr<const Composition>(composition));
    // One constant copy of the lists, held by shared pointer, serves the whole video composition.
    auto lists = std::make_shared<const InstructionSharedLists>(InstructionSharedLists{
        out.video.effectEntries, out.textOverlays, out.video.imageClipEntries, out.adjustmentEntries});
    out.drawing = previewFrameDrawing(out.video, *lists, settings.has_value());
    out.videoComposition = drawnComposition(out.drawing, *composition, out.video, lists, out.renderSize,
                                            out.canvasColor, out.frameDuration, false);
    // With no drawing needed the item gets no video composition at all.
    if (out.videoComposition) build.item->setVideoComposition(out.videoComposition);

    // A build overtaken by a newer generation is still handed to its caller but must not replace
    // the caches. If it started at 4 and the counter now stands at 5, a later refresh would
    // otherwise apply the old build's track ids to the newer item.
    if (rebuildGeneration == generation) {
        cachedVolumeEntries = out.volumeEntries;
        cachedCrossfadeEntries = out.video.crossfadeEntries;
        delivered_ = std::make_shared<const DeliveredBuild>(
            DeliveredBuild{composition, out.drawing, out.video, out.adjustmentEntries, out.renderSize,
                           out.canvasColor, out.frameDuration});
    }

    const AudioMeterService::TrackChains chains = audioProcessorChains(out.volumeEntries);
    // Taps are needed for metering or for effects; either reason is enough. Without both, only
    // tracks that differ from unit gain get parameters, and the mix may be null.
    if (meter || !chains.empty()) {
        out.audioMix = tappedMix(out.volumeEntries, out.video.crossfadeEntries, audioTrackIDs(*composition),
                                 chains, meter);
    } else {
        out.audioMix = buildAudioMix(out.volumeEntries, out.video.crossfadeEntries, false);
    }
    if (out.audioMix) build.item->setAudioMix(out.audioMix);
    return build;
}

// Makes a new mix for the item already playing, from the last cached build and the current tracks.
// Null comes back when no entries are cached, but also when there is neither meter nor effect and
// every gain is 1, so null alone does not mean failure. The cached entries are not changed: each
// refresh starts again from those of the build, and a clip missing from one refresh can return in
// the next.
std::shared_ptr<const AudioMix> CompositionService::refreshAudioMix(const std::vector<Track>& videoTracks,
                                                                    const std::vector<Track>& audioTracks,
                                                                    AudioMeterService* meter) {
    if (cachedVolumeEntries.empty()) return nullptr;
    const RefreshedAudioEntries refreshed =
        refreshedAudioEntries(cachedVolumeEntries, cachedCrossfadeEntries, videoTracks, audioTracks);
    // Built from the refreshed clips, so changed effect settings reach the sound along with the
    // volumes.
    const AudioMeterService::TrackChains chains = audioProcessorChains(refreshed.volumeEntries);
    if (!meter && chains.empty())
        return buildAudioMix(refreshed.volumeEntries, refreshed.crossfadeEntries, false);
    // No composition is at hand here, so the tapped tracks are those named by the entries.
    std::vector<int32_t> trackIDs;
    for (const AudioTrackVolumeEntry& entry : refreshed.volumeEntries)
        trackIDs.push_back(entry.compositionTrack);
    return tappedMix(refreshed.volumeEntries, refreshed.crossfadeEntries, trackIDs, chains, meter);
}

std::shared_ptr<const VideoComposition>
CompositionService::makeOverlayVideoComposition(const Composition& composition,
                                                const OverlayCompositionRequest& request) {
    // The local copy keeps this build's record alive to the end of the call, even if delivered_ is
    // replaced.
    const std::shared_ptr<const DeliveredBuild> kept = delivered_;
    // The record holds its composition weakly, and lock() gives null once that is gone. A bare
    // stored address could match a new composition that happens to be placed at the same spot.
    if (kept && kept->composition.lock().get() == &composition) {
        // Effects and overlays come from the request, with the effects matched to the segments as
        // they were built. Still images and adjustment layers are those of the build, so edits to
        // them need a full rebuild.
        auto lists = std::make_shared<const InstructionSharedLists>(
            InstructionSharedLists{cutova::effectEntries(request.videoTracks, kept->video.clipSegments),
                                   request.overlays, kept->video.imageClipEntries, kept->adjustmentEntries});
        // The compositor form keeps the size, colour and frame duration of the build and ignores
        // those of the request, whereas the filter form below uses the request's and falls back to
        // the build's size alone.
        if (kept->drawing == FrameDrawing::customCompositor)
            return makeCompositorVideoComposition(composition.duration(), kept->video, std::move(lists),
                                                  kept->renderSize, kept->canvasColor, kept->frameDuration,
                                                  false);
        const QSizeF size = request.renderSize ? QSizeF(*request.renderSize) : kept->renderSize;
        return makeFilterVideoComposition(composition, std::move(lists), request.frameDuration, false,
                                          request.background, size);
    }
    // For a composition that is not the last one kept, nothing is known of its segments, images or
    // adjustment layers, so only effects and overlays are drawn.
    auto lists = std::make_shared<const InstructionSharedLists>(
        InstructionSharedLists{cutova::effectEntries(request.videoTracks), request.overlays, {}, {}});
    const QSizeF size = request.renderSize ? QSizeF(*request.renderSize) : videoSize(composition);
    return makeFilterVideoComposition(composition, std::move(lists), request.frameDuration, false,
                                      request.background, size);
}

void CompositionService::buildExportComposition(Timeline timeline, bool includeAudio,
                                                std::optional<ProjectSettings> settings,
                                                std::optional<std::int64_t> width,
                                                std::optional<std::int64_t> height,
                                                std::optional<double> frameRate,
                                                std::function<void(ExportBuild)> completion) {
    // With audio left out, files used only on audio tracks are not probed, so a slow or broken one
    // cannot hold up a silent export.
    auto urls = BuildMedia::mediaURLs(timeline.videoTracks,
                                      includeAudio ? timeline.audioTracks : std::vector<Track>{});
    BuildMedia::load(std::move(urls))
        .then(context_.get(),
              [this, timeline = std::move(timeline), includeAudio, settings = std::move(settings), width,
               height, frameRate, completion = std::move(completion)](BuildMedia media) {
                  completion(buildExport(timeline, includeAudio, settings, width, height, frameRate, media));
              });
}

// Follows the steps of the preview build but is const and stores nothing, so an export may run
// beside a preview without disturbing later refreshes.
ExportBuild CompositionService::buildExport(const Timeline& timeline, bool includeAudio,
                                            const std::optional<ProjectSettings>& settings,
                                            std::optional<std::int64_t> width,
                                            std::optional<std::int64_t> height,
                                            std::optional<double> frameRate, const BuildMedia& media) const {
    auto composition = std::make_shared<Composition>();
    const VideoTrackBuildResult video =
        buildVideoTracks(timeline.videoTracks, *composition, includeAudio, media);
    std::vector<AudioTrackVolumeEntry> volumeEntries = video.volumeEntries;
    if (includeAudio) {
        std::vector<AudioTrackVolumeEntry> audioEntries =
            buildAudioTracks(timeline.audioTracks, *composition, media);
        volumeEntries.insert(volumeEntries.end(), std::make_move_iterator(audioEntries.begin()),
                             std::make_move_iterator(audioEntries.end()));
    }
    // An empty result, with a null composition, tells the caller that no clip could be laid. The
    // test must precede the extension, which would otherwise give a timeline of titles alone a
    // length.
    if (!(composition->duration().seconds() > 0)) return {};
    extendToTimeline(*composition, timeline);

    auto lists = std::make_shared<const InstructionSharedLists>(
        InstructionSharedLists{video.effectEntries, timeline.allTextOverlays(), video.imageClipEntries,
                               adjustmentLayerEntries(timeline)});
    // Both sides are needed. A width of 1920 without a height is disregarded, and the size comes
    // from the settings, or from the video when there are none.
    const bool hasOutputSize = width && height;
    QSizeF renderSize;
    if (hasOutputSize)
        renderSize = QSizeF(double(*width), double(*height));
    else if (settings)
        renderSize = QSizeF(double(settings->width), double(settings->height));
    else
        renderSize = videoSize(*composition);
    const MediaTime frameDuration = exportFrameDuration(frameRate);
    const ColorValue canvasColor =
        ciColor(settings ? settings->canvasBackground : CanvasBackground::darkGray);

    ExportBuild build;
    build.composition = composition;
    // The final true selects export mode; the preview passes false at the same place.
    build.videoComposition =
        drawnComposition(exportFrameDrawing(video, *lists, settings.has_value(), hasOutputSize), *composition,
                         video, lists, renderSize, canvasColor, frameDuration, true);
    // An export has no meter, so taps are installed only to run effects, and then on every audio
    // track of the composition.
    const AudioMeterService::TrackChains chains = audioProcessorChains(volumeEntries);
    if (chains.empty())
        build.audioMix = buildAudioMix(volumeEntries, video.crossfadeEntries, false);
    else
        build.audioMix =
            tappedMix(volumeEntries, video.crossfadeEntries, audioTrackIDs(*composition), chains, nullptr);
    return build;
}

// Makes a video composition with an empty handler just to read its size; no frame is drawn.
QSizeF CompositionService::videoSize(const Composition& composition) {
    // The filter-handler form sizes itself by the same rule.
    return VideoComposition::withFilterHandler(composition, {}).renderSize;
}

} // namespace cutova
