// ScreenPreviewSink: the live preview of a screen recording. The writer queue hands it every second
// written frame; the preview view shows latestFrame(), told by the frame callback (which runs on
// the writer queue: post to the GUI thread from it). Any thread.
#pragma once

#include "recording/RecordingSampleWriter.h"

#include <QImage>

#include <functional>
#include <mutex>

namespace cutova {

class ScreenPreviewSink final : public FrameSink {
  public:
    void enqueue(const SampleBuffer& sample) override;
    Status status() const override { return Status::ok; }
    void flush() override;
    void flushAndRemoveImage() override;

    QImage latestFrame() const;
    int64_t framesShown() const;
    void setFrameCallback(std::function<void()> callback);

  private:
    mutable std::mutex mutex_;
    QImage frame_;
    int64_t shown_ = 0;
    std::function<void()> callback_;
};

} // namespace cutova
