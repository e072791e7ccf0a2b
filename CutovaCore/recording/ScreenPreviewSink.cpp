/*
 * Holds just the newest frame, behind a mutex: each enqueue replaces it and then notifies, and
 * readers fetch it when they like.
 */
#include "recording/ScreenPreviewSink.h"

namespace cutova {

void ScreenPreviewSink::enqueue(const SampleBuffer& sample) {
    if (sample.image.isNull()) return;
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        frame_ = sample.image; // shared, not copied
        ++shown_;
        callback = callback_;
    }
    // Runs on a copy after the lock is released, so the callback may call latestFrame() or
    // setFrameCallback() without deadlocking on the mutex.
    if (callback) callback();
}

void ScreenPreviewSink::flush() {}

void ScreenPreviewSink::flushAndRemoveImage() {
    std::lock_guard lock(mutex_);
    frame_ = QImage();
}

QImage ScreenPreviewSink::latestFrame() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

int64_t ScreenPreviewSink::framesShown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

void ScreenPreviewSink::setFrameCallback(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

} // namespace cutova
