// TimelineViewModel: moving the playhead, audio scrubbing, trim-preview frames and zoom to fit.
// None of these change the project.
#include "timeline/TimelineViewModel.h"

#include "timeline/PlayheadNavigation.h"

#include <chrono>

namespace cutova {

void TimelineViewModel::seek(double time) {
    const double target = playheadTarget(time);
    if (appState_) appState_->playheadClock.time = target;
    if (PreviewTarget* preview = previewVM_.data()) preview->scrubTo(target);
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

void TimelineViewModel::requestTrimPreviewFrame(double mediaTime) {
    PreviewTarget* preview = previewVM_.data();
    if (!preview || !preview->hasTrimImageGenerator()) return;
    // The scheduler's clock is monotonic: a change of the system time neither stalls nor floods
    // the preview.
    const double now = std::chrono::duration<double>(services_.scheduler->now()).count();
    if (mayRequestTrimFrame(preview->isTrimGenerating, now, preview->lastTrimFrameTime)) {
        preview->lastTrimFrameTime = now;
        preview->requestTrimFrame(mediaTime);
    } else {
        preview->pendingTrimTime = mediaTime;
    }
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
    if (preview->isAudioScrubbing) {
        preview->isAudioScrubbing = false;
        if (Player* player = preview->player()) player->pause();
    }
    // Land exactly on the playhead: drop any parked scrub target and do not wait for the seek in
    // flight.
    const double time = appState_ ? appState_->playheadClock.time.get() : 0.0;
    preview->pendingScrubTime.reset();
    preview->isSeeking = false;
    preview->seekExact(time);
}

} // namespace cutova
