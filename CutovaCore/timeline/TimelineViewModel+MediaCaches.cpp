// TimelineViewModel: filling the filmstrip and waveform caches of a clip.
#include "timeline/TimelineViewModel.h"

namespace cutova {

void TimelineViewModel::loadThumbnails(const Clip& clip) {
    if (clip.mediaReference.mediaType == MediaType::audio || !services_.mediaCaches) return;
    QPointer<TimelineViewModel> self = this;
    const Uuid clipID = clip.id;
    // A project of many clips asks for all its strips at once; a clip deleted, split or left
    // behind with its project before its turn comes is not made.
    services_.mediaCaches->thumbnailsWhileWanted(
        clip,
        [self, clipID](std::vector<QImage> images) {
            if (self) self->thumbnailCache.modify([&](auto& cache) { cache[clipID] = std::move(images); });
        },
        [self, clipID] { return self && self->findClip(clipID).has_value(); });
}

void TimelineViewModel::loadWaveform(const Clip& clip) {
    if (clip.mediaReference.mediaType == MediaType::image || !services_.mediaCaches) return;
    QPointer<TimelineViewModel> self = this;
    const Uuid clipID = clip.id;
    services_.mediaCaches->waveform(clip, [self, clipID](std::vector<float> peaks) {
        if (self) self->waveformCache.modify([&](auto& cache) { cache[clipID] = std::move(peaks); });
    });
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
