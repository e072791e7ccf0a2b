// TimelineViewModel: moving the playhead, audio scrubbing, trim-preview frames and zoom to fit.
// None of these is an edit (a seek that brings the timeline back into the preview rebuilds it,
// unsaved).
#include "timeline/TimelineViewModel.h"

#include "timeline/PlayheadNavigation.h"

#include <algorithm>
#include <chrono>

namespace cutova {

void TimelineViewModel::seek(double time) {
    const double target = playheadTarget(time);
    if (appState_) appState_->playheadClock.time = target;
    PreviewTarget* preview = previewVM_.data();
    if (!preview) return;
    // A library file in the preview: moving the timeline's playhead brings the timeline back,
    // shown at the new playhead, rather than seeking the file.
    if (preview->showsLibraryItem()) return rebuildComposition(false);
    preview->scrubTo(target);
}

double TimelineViewModel::nearestFrame(double time) const {
    const Project* current = project();
    return current ? nearestFrameTime(time, current->settings.frameRate) : time;
}

void TimelineViewModel::setPlayheadTime(double time) {
    if (appState_) appState_->playheadClock.time = playheadTarget(time);
}

void TimelineViewModel::zoomToFit() {
    const Project* current = project();
    if (!current) return;
    if (const auto zoom = zoomToFitLevel(current->timeline.duration(), timelineAvailableWidth.get()))
        appState_->zoomLevel = *zoom;
}

void TimelineViewModel::beginTrimPreview(const Clip& clip) {
    if (clip.mediaReference.mediaType != MediaType::video) return;
    if (PreviewTarget* preview = previewVM_.data()) preview->prepareTrimPreview(clip.mediaReference.url);
}

namespace {

double monotonicSeconds(const Scheduler& scheduler) {
    return std::chrono::duration<double>(scheduler.now()).count();
}

} // namespace

void TimelineViewModel::requestTrimPreviewFrame(double mediaTime) {
    PreviewTarget* preview = previewVM_.data();
    if (!preview || !preview->hasTrimImageGenerator()) return;
    // The scheduler's clock is monotonic: a change of the system time neither stalls nor floods
    // the preview.
    const double now = monotonicSeconds(*services_.scheduler);
    if (mayRequestTrimFrame(preview->isTrimGenerating, now, preview->lastTrimFrameTime)) {
        preview->lastTrimFrameTime = now;
        // This time supersedes a parked one, which would otherwise be shown after it.
        preview->pendingTrimTime.reset();
        trimFrameTask_.cancel();
        preview->requestTrimFrame(mediaTime);
        return;
    }
    preview->pendingTrimTime = mediaTime;
    // With a frame in flight, its delivery requests the parked time. Without one, nothing would:
    // ask again when the interval is over, so the last position of a drag that stops is shown.
    if (!preview->isTrimGenerating && !trimFrameTask_.isActive()) {
        // In whole nanoseconds of the scheduler's clock, so the wait ends exactly with the interval.
        using std::chrono::duration;
        const Duration interval = std::chrono::round<Duration>(duration<double>(trimFrameInterval));
        const Duration nowTicks = services_.scheduler->now();
        const Duration last =
            preview->lastTrimFrameTime
                ? std::chrono::round<Duration>(duration<double>(*preview->lastTrimFrameTime))
                : nowTicks;
        const Duration wait = std::max(Duration::zero(), interval - (nowTicks - last));
        trimFrameTask_ = services_.scheduler->after(
            wait, [this] { flushParkedTrimFrame(); }, this);
    }
}

void TimelineViewModel::flushParkedTrimFrame() {
    PreviewTarget* preview = previewVM_.data();
    if (!preview || !preview->hasTrimImageGenerator() || !preview->pendingTrimTime) return;
    if (preview->isTrimGenerating) return; // the frame in flight requests it on delivery
    const double mediaTime = *preview->pendingTrimTime;
    preview->pendingTrimTime.reset();
    preview->lastTrimFrameTime = monotonicSeconds(*services_.scheduler);
    preview->requestTrimFrame(mediaTime);
}

void TimelineViewModel::beginAudioScrubbing() {
    if (isAudioScrubbing) return;
    isAudioScrubbing = true;
    PreviewTarget* preview = previewVM_.data();
    Player* player = preview ? preview->player() : nullptr;
    if (player && !preview->isAudioScrubbing) {
        preview->isAudioScrubbing = true;
        player->pause();
    }
}

void TimelineViewModel::endAudioScrubbing() {
    if (!isAudioScrubbing) return;
    isAudioScrubbing = false;
    PreviewTarget* preview = previewVM_.data();
    if (!preview) return;
    // The player stands still after a scrub, whatever a seek in flight left it doing.
    preview->isAudioScrubbing = false;
    if (Player* player = preview->player()) player->pause();
    // Land exactly on the playhead: drop any parked scrub target and do not wait for the seek in
    // flight.
    const double time = appState_ ? appState_->playheadClock.time.get() : 0.0;
    preview->pendingScrubTime.reset();
    preview->isSeeking = false;
    // A library file still in the preview is not the timeline: the timeline's build, on its way
    // (seek), lands on the playhead itself.
    if (preview->showsLibraryItem()) return;
    preview->seekExact(time);
}

} // namespace cutova
