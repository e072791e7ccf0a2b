// TimelineViewModel: filling the filmstrip and waveform caches of a clip.
#include "timeline/TimelineViewModel.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cutova {

namespace {

// The frames of a clip's usual strip: one for every two seconds of its length, at least one.
std::int64_t usualFilmstripCount(double length) {
    return std::max<std::int64_t>(1, std::int64_t(std::max(0.0, length * 0.5)));
}

} // namespace

void TimelineViewModel::loadThumbnails(const Clip& clip) {
    if (clip.mediaReference.mediaType == MediaType::audio || !services_.mediaCaches) return;
    cachedClipSpans_[clip.id] = cachedSpanOf(clip);
    stripsOnTheirWay_.insert(clip.id);
    QPointer<TimelineViewModel> self = this;
    const Uuid clipID = clip.id;
    const QUrl url = clip.mediaReference.url;
    // A project of many clips asks for all its strips at once; the strip of a clip deleted or left
    // behind with its project before its turn comes is not made. Its span is then no longer the
    // one cached, so the history reload remakes the strip when an undo brings the clip back.
    services_.mediaCaches->thumbnailsWhileWanted(
        clip,
        [self, clipID, url](std::vector<QImage> images) {
            if (!self || !self->showsFile(clipID, url)) return;
            self->stripsOnTheirWay_.erase(clipID);
            self->thumbnailCache.modify([&](auto& cache) { cache[clipID] = std::move(images); });
            self->boundStripsLater();
        },
        [self, clipID] {
            if (!self) return false;
            if (self->findClip(clipID)) return true;
            self->cachedClipSpans_[clipID] = CachedClipSpan{};
            self->stripsOnTheirWay_.erase(clipID);
            return false;
        });
}

void TimelineViewModel::wantFilmstripFrames(const Uuid& clipID, int tiles) {
    if (!services_.mediaCaches || tiles <= 0) return;
    const auto& cache = thumbnailCache.get();
    const auto held = cache.find(clipID);
    const std::int64_t have = held == cache.end() ? 0 : std::int64_t(held->second.size());
    if (have >= tiles || have >= maxFilmstripFrames) return;
    // Asked for already (while the tiles stay within what was asked): nothing to look up.
    for (const auto* asked : {&filmstripWanted_, &filmstripAsked_})
        if (const auto found = asked->find(clipID); found != asked->end() && found->second >= tiles) return;
    const std::optional<Clip> clip = findClip(clipID);
    if (!clip || clip->mediaReference.mediaType != MediaType::video) return;
    // The usual count doubled until it covers the tiles, so a pinch asks again only when the
    // tiles outgrow the last strip twice over; no more frames than the media has, about.
    const double length = clip->timelineDuration();
    if (!std::isfinite(length) || !std::isfinite(clip->mediaDuration)) return;
    std::int64_t count = usualFilmstripCount(length);
    while (count < tiles && count < maxFilmstripFrames)
        count *= 2;
    count = std::min<std::int64_t>({count, maxFilmstripFrames,
                                    std::max<std::int64_t>(1, std::int64_t(std::ceil(clip->mediaDuration * 30)))});
    if (count <= have) return;
    for (const auto* asked : {&filmstripWanted_, &filmstripAsked_})
        if (const auto found = asked->find(clipID); found != asked->end() && found->second >= count) return;
    filmstripWanted_[clipID] = count;
    if (filmstripRequestPosted_) return;
    filmstripRequestPosted_ = true;
    QPointer<TimelineViewModel> self = this;
    services_.scheduler->post(
        [self] {
            if (self) self->requestWantedFilmstrips();
        },
        this);
}

void TimelineViewModel::requestWantedFilmstrips() {
    filmstripRequestPosted_ = false;
    const auto wanted = std::exchange(filmstripWanted_, {});
    for (const auto& [clipID, count] : wanted) {
        const std::optional<Clip> clip = findClip(clipID);
        if (!clip) continue;
        filmstripAsked_[clipID] = count;
        QPointer<TimelineViewModel> self = this;
        const Uuid id = clipID;
        const CachedClipSpan span = cachedSpanOf(*clip);
        services_.mediaCaches->filmstripWhileWanted(
            *clip, count,
            [self, id, url = clip->mediaReference.url](std::vector<QImage> images) {
                if (!self || !self->showsFile(id, url)) return;
                self->filmstripAsked_.erase(id);
                self->keepDenseFilmstrip(id, std::move(images));
            },
            // Dropped once the clip is gone or its span changed (its usual strip is remade then).
            [self, id, span] {
                if (!self) return false;
                const std::optional<Clip> now = self->findClip(id);
                if (now && cachedSpanOf(*now) == span) return true;
                self->filmstripAsked_.erase(id);
                return false;
            });
    }
}

void TimelineViewModel::keepDenseFilmstrip(const Uuid& clipID, std::vector<QImage> images) {
    const auto& cache = thumbnailCache.get();
    const auto held = cache.find(clipID);
    if (held != cache.end() && held->second.size() >= images.size()) return;
    std::size_t bytes = 0;
    for (const QImage& image : images)
        bytes += std::size_t(image.sizeInBytes());
    forgetDenseFilmstrip(clipID);
    denseFilmstrips_.emplace_back(clipID, bytes);
    denseFilmstripBytes_ += bytes;
    thumbnailCache.modify([&](auto& strips) {
        strips[clipID] = std::move(images);
        // Past the budget the oldest dense strips keep every n-th frame, back to the usual count.
        while (denseFilmstripBytes_ > filmstripByteBudget && denseFilmstrips_.size() > 1) {
            const auto [oldest, oldBytes] = denseFilmstrips_.front();
            denseFilmstrips_.erase(denseFilmstrips_.begin());
            denseFilmstripBytes_ -= oldBytes;
            const auto strip = strips.find(oldest);
            const std::optional<Clip> clip = findClip(oldest);
            if (strip == strips.end()) continue;
            if (!clip) {
                strips.erase(strip);
                continue;
            }
            const auto usual = std::size_t(usualFilmstripCount(clip->timelineDuration()));
            std::vector<QImage>& frames = strip->second;
            if (frames.size() <= usual) continue;
            std::vector<QImage> kept;
            kept.reserve(usual);
            for (std::size_t i = 0; i < usual; ++i)
                kept.push_back(frames[i * frames.size() / usual]);
            frames = std::move(kept);
        }
    });
    boundStripsLater();
}

void TimelineViewModel::forgetDenseFilmstrip(const Uuid& clipID) {
    std::erase_if(denseFilmstrips_, [&](const auto& entry) {
        if (entry.first != clipID) return false;
        denseFilmstripBytes_ -= entry.second;
        return true;
    });
}

void TimelineViewModel::boundStripsLater() {
    if (stripBoundPosted_ || !services_.scheduler) return;
    stripBoundPosted_ = true;
    // A moment later, so that a burst of strips arriving one a turn is looked at once.
    QPointer<TimelineViewModel> self = this;
    services_.scheduler->after(
        stripBoundDelay,
        [self] {
            if (self) self->boundStrips();
        },
        this);
}

void TimelineViewModel::boundStrips() {
    stripBoundPosted_ = false;
    const Project* p = project();
    if (!p) return;
    // The distinct pictures, and how many strips hold each.
    std::unordered_map<qint64, int> holders;
    std::size_t bytes = 0;
    for (const auto& [clipID, frames] : thumbnailCache.get())
        for (const QImage& frame : frames)
            if (++holders[frame.cacheKey()] == 1) bytes += std::size_t(frame.sizeInBytes());
    if (bytes <= stripByteBudget) return;
    const double zoom = appState_ && appState_->zoomLevel.get() > 0 ? appState_->zoomLevel.get() : 1.0;
    const double from = time(visibleScrollOffset - visibleWidth, zoom);
    const double to = time(visibleScrollOffset + 2 * visibleWidth, zoom);
    std::vector<std::pair<double, Uuid>> outside; // distance from the window, clip
    for (const auto* tracks : {&p->timeline.videoTracks, &p->timeline.audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips) {
                const double end = clip.timelineStart + clip.timelineDuration();
                const double distance = std::max(from - end, clip.timelineStart - to);
                if (distance > 0 && thumbnailCache->count(clip.id)) outside.emplace_back(distance, clip.id);
            }
    std::sort(outside.begin(), outside.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    thumbnailCache.modify([&](auto& strips) {
        for (const auto& [distance, clipID] : outside) {
            if (bytes <= stripByteBudget) break;
            const auto strip = strips.find(clipID);
            for (const QImage& frame : strip->second)
                if (--holders[frame.cacheKey()] == 0) bytes -= std::size_t(frame.sizeInBytes());
            strips.erase(strip);
            forgetDenseFilmstrip(clipID);
        }
    });
}

void TimelineViewModel::loadWaveform(const Clip& clip) {
    if (clip.mediaReference.mediaType == MediaType::image || !services_.mediaCaches) return;
    cachedClipSpans_[clip.id] = cachedSpanOf(clip);
    waveformsOnTheirWay_.insert(clip.id);
    QPointer<TimelineViewModel> self = this;
    const Uuid clipID = clip.id;
    services_.mediaCaches->waveform(clip, [self, clipID, url = clip.mediaReference.url](std::vector<float> peaks) {
        if (!self || !self->showsFile(clipID, url)) return;
        self->waveformsOnTheirWay_.erase(clipID);
        self->waveformCache.modify([&](auto& cache) { cache[clipID] = std::move(peaks); });
    });
}

TimelineViewModel::CachedClipSpan TimelineViewModel::cachedSpanOf(const Clip& clip) {
    return {clip.mediaReference.url, clip.mediaStart, clip.mediaDuration, clip.timelineDuration(), clip.speedKeyframes};
}

// Whether what was asked for the clip's file may still be shown for it: a clip gone from the
// project keeps nothing; one whose media are now another file (relinked, another version of the
// project) waits for that file's.
bool TimelineViewModel::showsFile(const Uuid& clipID, const QUrl& url) const {
    const std::optional<Clip> clip = findClip(clipID);
    return !clip || clip->mediaReference.url == url;
}

void TimelineViewModel::setAppState(AppState* appState) {
    appState_ = appState;
    historySubscription_.cancel();
    if (appState)
        historySubscription_ = appState->undoRedoTrigger.subscribe(
            this, [this](const std::optional<Uuid>&) { reloadChangedClipMedia(); });
}

void TimelineViewModel::forgetClipMediaOf(const Uuid& clipID) {
    stripsOnTheirWay_.erase(clipID);
    waveformsOnTheirWay_.erase(clipID);
    cachedClipSpans_.erase(clipID);
    filmstripWanted_.erase(clipID);
    filmstripAsked_.erase(clipID);
    deferredReloadTasks.erase(clipID);
    forgetDenseFilmstrip(clipID);
}

void TimelineViewModel::reloadChangedClipMedia() {
    const Project* p = project();
    if (!p) return;
    std::vector<Uuid> changed;
    std::vector<Uuid> refiled;
    for (const auto* tracks : {&p->timeline.videoTracks, &p->timeline.audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips) {
                const auto cached = cachedClipSpans_.find(clip.id);
                if (cached == cachedClipSpans_.end() || cached->second == cachedSpanOf(clip)) continue;
                // Another file behind the clip: what was drawn for it is a picture of something
                // else, dropped at once rather than shown until the new one comes.
                if (cached->second.url != clip.mediaReference.url) refiled.push_back(clip.id);
                changed.push_back(clip.id);
            }
    if (!refiled.empty()) {
        for (const Uuid& clipID : refiled) forgetClipMediaOf(clipID);
        thumbnailCache.modify([&](auto& cache) {
            for (const Uuid& clipID : refiled) cache.erase(clipID);
        });
        waveformCache.modify([&](auto& cache) {
            for (const Uuid& clipID : refiled) cache.erase(clipID);
        });
    }
    // The same path as a trim: the waveform now, the filmstrip once the clip has settled. A
    // still's picture has no range to follow, only its file: it is asked for now.
    for (const Uuid& clipID : changed) {
        if (const auto clip = findClip(clipID); clip && clip->mediaReference.mediaType == MediaType::image)
            loadThumbnails(*clip);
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

bool TimelineViewModel::lacksStrip(const Clip& clip) const {
    return clip.mediaReference.mediaType != MediaType::audio && !thumbnailCache->count(clip.id) &&
           !stripsOnTheirWay_.count(clip.id);
}

bool TimelineViewModel::lacksWaveform(const Clip& clip) const {
    return clip.mediaReference.mediaType != MediaType::image && !waveformCache->count(clip.id) &&
           !waveformsOnTheirWay_.count(clip.id);
}

void TimelineViewModel::wantClipMedia(const Clip& clip) {
    if (!services_.mediaCaches || (!lacksStrip(clip) && !lacksWaveform(clip))) return;
    if (!clipMediaWantedSet_.insert(clip.id).second) return;
    clipMediaWanted_.push_back(clip.id);
    postClipMediaRequest();
}

void TimelineViewModel::holdClipMedia(bool held) {
    clipMediaHeld_ = held;
    if (!held && !clipMediaWanted_.empty()) postClipMediaRequest();
}

void TimelineViewModel::postClipMediaRequest() {
    if (clipMediaHeld_ || clipMediaRequestPosted_ || !services_.scheduler) return;
    clipMediaRequestPosted_ = true;
    QPointer<TimelineViewModel> self = this;
    services_.scheduler->post(
        [self] {
            if (self) self->requestWantedClipMedia();
        },
        this);
}

void TimelineViewModel::requestWantedClipMedia() {
    clipMediaRequestPosted_ = false;
    if (clipMediaHeld_) return;
    const std::vector<Uuid> wanted = std::exchange(clipMediaWanted_, {});
    clipMediaWantedSet_.clear();
    for (const Uuid& clipID : wanted) {
        const std::optional<Clip> clip = findClip(clipID);
        if (!clip) continue;
        if (lacksStrip(*clip)) loadThumbnails(*clip);
        if (lacksWaveform(*clip)) loadWaveform(*clip);
    }
}

void TimelineViewModel::forgetClipMedia() {
    clipMediaWanted_.clear();
    clipMediaWantedSet_.clear();
    stripsOnTheirWay_.clear();
    waveformsOnTheirWay_.clear();
    cachedClipSpans_.clear();
    filmstripWanted_.clear();
    filmstripAsked_.clear();
    denseFilmstrips_.clear();
    denseFilmstripBytes_ = 0;
    if (services_.mediaCaches) services_.mediaCaches->clearWaveforms();
    waveformCache.modify([](auto& cache) { cache.clear(); });
    thumbnailCache.modify([](auto& cache) { cache.clear(); });
}

} // namespace cutova
