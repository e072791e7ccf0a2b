// TimelineViewModel: filling the filmstrip and waveform caches of a clip.
#include "timeline/TimelineViewModel.h"

#include <vector>

namespace cutova {

void TimelineViewModel::loadThumbnails(const Clip& clip) {
    if (clip.mediaReference.mediaType == MediaType::audio || !services_.mediaCaches) return;
    cachedClipSpans_[clip.id] = cachedSpanOf(clip);
    QPointer<TimelineViewModel> self = this;
    const Uuid clipID = clip.id;
    // A project of many clips asks for all its strips at once; the strip of a clip deleted or left
    // behind with its project before its turn comes is not made. Its span is then no longer the
    // one cached, so the history reload remakes the strip when an undo brings the clip back.
    services_.mediaCaches->thumbnailsWhileWanted(
        clip,
        [self, clipID](std::vector<QImage> images) {
            if (self) self->thumbnailCache.modify([&](auto& cache) { cache[clipID] = std::move(images); });
        },
        [self, clipID] {
            if (!self) return false;
            if (self->findClip(clipID)) return true;
            self->cachedClipSpans_[clipID] = CachedClipSpan{};
            return false;
        });
}

void TimelineViewModel::loadWaveform(const Clip& clip) {
    if (clip.mediaReference.mediaType == MediaType::image || !services_.mediaCaches) return;
    cachedClipSpans_[clip.id] = cachedSpanOf(clip);
    QPointer<TimelineViewModel> self = this;
    const Uuid clipID = clip.id;
    services_.mediaCaches->waveform(clip, [self, clipID](std::vector<float> peaks) {
        if (self) self->waveformCache.modify([&](auto& cache) { cache[clipID] = std::move(peaks); });
    });
}

TimelineViewModel::CachedClipSpan TimelineViewModel::cachedSpanOf(const Clip& clip) {
    return {clip.mediaReference.url, clip.mediaStart, clip.mediaDuration, clip.timelineDuration()};
}

void TimelineViewModel::setAppState(AppState* appState) {
    appState_ = appState;
    historySubscription_.cancel();
    if (appState)
        historySubscription_ = appState->undoRedoTrigger.subscribe(
            this, [this](const std::optional<Uuid>&) { reloadCachesChangedByHistory(); });
}

void TimelineViewModel::reloadCachesChangedByHistory() {
    const Project* p = project();
    if (!p) return;
    std::vector<Uuid> changed;
    for (const auto* tracks : {&p->timeline.videoTracks, &p->timeline.audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips) {
                const auto cached = cachedClipSpans_.find(clip.id);
                if (cached == cachedClipSpans_.end() || cached->second == cachedSpanOf(clip)) continue;
                // A still's picture has no range to follow, only its file.
                if (clip.mediaReference.mediaType == MediaType::image) loadThumbnails(clip);
                changed.push_back(clip.id);
            }
    // The same path as a trim: the waveform now, the filmstrip once the clip has settled.
    for (const Uuid& clipID : changed) {
        reloadWaveform(clipID);
        scheduleDeferredReload(clipID);
    }
}

void TimelineViewModel::loadAllThumbnails() {
    const Project* p = project();
    if (!p) return;
    for (const auto* tracks : {&p->timeline.videoTracks, &p->timeline.audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips)
                loadThumbnails(clip);
}

void TimelineViewModel::loadAllWaveforms() {
    const Project* p = project();
    if (!p) return;
    if (services_.mediaCaches) services_.mediaCaches->clearWaveforms();
    waveformCache.modify([](auto& cache) { cache.clear(); });
    for (const auto* tracks : {&p->timeline.videoTracks, &p->timeline.audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips)
                loadWaveform(clip);
}

} // namespace cutova
