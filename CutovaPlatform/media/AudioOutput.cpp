/*
 * Plays silently against a supplied clock: playedFrames adds the time since start, in frames, to
 * the count of earlier runs, and service reads up to that position from the source and passes what
 * it got to played().
 */
#include "media/AudioOutput.h"

#include <algorithm>

namespace cutova {

namespace {
constexpr int kScratchFrames = 4096;
}

NullAudioOutput::NullAudioOutput(std::function<Duration()> now)
    : now_(std::move(now)), scratch_(size_t(kScratchFrames) * 2) {}

void NullAudioOutput::start(int sampleRate, AudioOutputSource& source) {
    if (running_ && &source == source_ && sampleRate == sampleRate_) return;
    // Counted before sampleRate_ and startedAt_ change, so the earlier run keeps its own rate.
    framesBeforeStart_ = playedFrames();
    source_ = &source;
    sampleRate_ = sampleRate;
    startedAt_ = now_();
    running_ = true;
}

void NullAudioOutput::stop() {
    if (!running_) return;
    // Drains up to this moment while running_ is still set; service does nothing afterwards.
    service();
    framesBeforeStart_ = playedFrames();
    running_ = false;
}

int64_t NullAudioOutput::playedFrames() {
    if (!running_) return framesBeforeStart_;
    const double seconds = std::chrono::duration<double>(now_() - startedAt_).count();
    return framesBeforeStart_ + int64_t(seconds * sampleRate_);
}

void NullAudioOutput::service() {
    if (!running_ || !source_) return;
    const int64_t target = playedFrames();
    if (drained_ < framesBeforeStart_) drained_ = framesBeforeStart_;
    while (drained_ < target) {
        const int want = int(std::min<int64_t>(kScratchFrames, target - drained_));
        const int got = source_->read(scratch_.data(), want);
        if (got > 0) played(scratch_.data(), got);
        // What the player had not rendered yet is not waited for: this clock never stalls.
        drained_ += want;
        if (got < want) break;
    }
    // After a short read the frames still missing are skipped, so the next call starts at the
    // clock's position.
    drained_ = std::max(drained_, target);
}

} // namespace cutova
