// CaptureSource: one running libavdevice input (a camera, microphone, system-audio monitor or an
// X11 screen) read, decoded and converted on its own thread. Video arrives as BGRA frames
// (QImage::Format_ARGB32) at the requested size, audio as interleaved 32-bit float at the
// device's rate. Sample times are seconds on the host's monotonic clock (captureHostTime()),
// shared by every source, so a screen and a microphone line up. Synthetic (lavfi) sources are
// paced to real time. The handler runs on the source's thread; it must not block for long.
#pragma once

#include "capture/CaptureDevice.h"
#include "media/SampleBuffer.h"

#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace cutova {

// Seconds on the monotonic clock all capture samples are stamped with.
double captureHostTime();

struct CaptureSourceOptions {
    QSize videoSize;            // requested mode (cameras, x11grab); empty: the device's default
    double frameRate = 30;      // cameras, screens
    QSize outputSize;           // scale frames to this size; empty: keep the captured size
    QMap<QString, QString> extraOptions; // further libavdevice options ("draw_mouse", ...)
};

class CaptureSource {
  public:
    using Handler = std::function<void(const SampleBuffer&)>;
    // Called once on the source's thread when reading stops on its own (device gone, read error).
    using Failure = std::function<void(const QString& description)>;

    CaptureSource(CaptureDevice device, CaptureSourceOptions options);
    ~CaptureSource(); // stops
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    const CaptureDevice& device() const;
    // Opens the device (on the calling thread, so a failure is reported here with a readable
    // description) and starts the reading thread.
    std::optional<QString> start(Handler handler, Failure failure = {});
    void stop(); // joins the reading thread; idempotent
    bool isRunning() const;
    // The opened video size (after start).
    QSize capturedSize() const;
    // Samples read and dropped by the converter (video frames the handler was slow for).
    int64_t framesDelivered() const;
    // The host time (captureHostTime()) of the first sample delivered; nothing before it.
    std::optional<double> firstSampleTime() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> d_;
};

} // namespace cutova
