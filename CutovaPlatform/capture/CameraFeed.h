// CameraFeed: one running capture of a camera, shared by every capture session that uses it. A
// camera can be opened only once (V4L2 answers "Device or resource busy" to a second open), yet
// the record sheet previews the chosen camera in one session while another records it; both
// subscribe to the one feed. The feed runs the camera in the largest mode its subscribers ask
// for, restarting it when a larger one joins (the others see a short pause), and stops the camera
// when the last subscriber leaves. A subscriber with a fixed frame size (a recording, whose file
// has one) gets every frame at that size; one without (a preview) gets frames as they come.
// Subscribing and leaving on one thread (the main thread); frames arrive on the camera's thread.
#pragma once

#include "capture/CaptureDevice.h"
#include "media/SampleBuffer.h"

#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace cutova {

class CameraFeed {
  public:
    using Handler = std::function<void(const SampleBuffer&)>;

    // Leaves the feed when destroyed; the handler is not called once the destructor returns.
    class Subscription {
      public:
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        // The size frames arrive in (the running mode unless fixed).
        QSize runningMode() const;

      private:
        friend class CameraFeed;
        Subscription() = default;
        std::shared_ptr<CameraFeed> feed_;
        uint64_t id_ = 0;
    };

    // Joins the camera's feed, starting the camera in `mode` (or restarting it in `mode` when that
    // is larger than the running one). `frameSize`: the size every frame is handed over in, or
    // empty for frames as they come. Fails with the device's description when it cannot be opened.
    static std::unique_ptr<Subscription> subscribe(const CaptureDevice& camera, QSize mode, QSize frameSize,
                                                   Handler handler, QString* error);
    // How many cameras are running (for tests): one per device however many sessions use it.
    static int runningCameraCount();

    struct Impl;
    explicit CameraFeed(std::unique_ptr<Impl> impl);
    ~CameraFeed();

  private:
    std::unique_ptr<Impl> d_;
};

} // namespace cutova
