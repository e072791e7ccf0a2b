// Screen capture over X11: whether this session lets us read the screen, the displays that can be
// recorded, and ScreenStream, which captures a display, a rectangle of it or one window (libavdevice's
// x11grab, XShm, with the cursor drawn in) together with the system audio (the PulseAudio
// monitor of the default sink, or the synthetic system audio of CaptureDeviceList). Frames come
// as BGRA at the captured pixel size, audio as interleaved float32; both carry host-clock times
// (captureHostTime) shared with the microphone. On X11 a point is a pixel: sizes and rectangles
// are in display pixels, origin at the display's top left.
//
// A Wayland session without X11 gives no access: ScreenAccess::preflight() is false and
// ScreenStream::startCapture() fails with noAccessDescription().
#pragma once

#include "capture/CaptureDevice.h"
#include "media/SampleBuffer.h"

#include <QList>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace cutova {

namespace ScreenAccess {
// True when an X server answers on $DISPLAY. Never prompts.
bool preflight();
// Linux has no prompt to show: the same answer.
bool request();
// What a session without X11 is told.
QString noAccessDescription();
} // namespace ScreenAccess

struct ScreenDisplay {
    uint32_t displayID = 0; // the X screen's number
    QString x11Display;     // the X display it lives on (":0")
    QRect frame;            // in pixels, on that X display's root

    int width() const { return frame.width(); }
    int height() const { return frame.height(); }
    bool operator==(const ScreenDisplay& other) const { return displayID == other.displayID; }
};

// A top-level window of the X server: a client of the window manager (_NET_CLIENT_LIST), or a
// mapped child of the root when no window manager runs (override-redirect menus and tooltips left
// out). Its frame is the client area in pixels on its display's root.
struct ScreenWindow {
    uint32_t windowID = 0; // the X window
    ScreenDisplay display; // the screen it lives on
    QRect frame;
    std::optional<QString> title;           // _NET_WM_NAME, else WM_NAME
    std::optional<QString> applicationName; // the class part of WM_CLASS
    bool isOnScreen = false; // viewable and overlapping its display

    bool operator==(const ScreenWindow& other) const { return windowID == other.windowID; }
};

namespace ShareableContent {
// The displays of the X server on $DISPLAY, in screen order; an error text when none answers.
std::optional<QList<ScreenDisplay>> displays(QString* error = nullptr);

struct Content {
    QList<ScreenDisplay> displays;
    QList<ScreenWindow> windows; // in the window manager's client order (stacking order without one)
};
// Displays and top-level windows (with `onScreenWindowsOnly`, only those on screen); an error text
// when no X server answers.
std::optional<Content> get(bool onScreenWindowsOnly = true, QString* error = nullptr);
} // namespace ShareableContent

struct ScreenStreamConfiguration {
    bool showsCursor = true;
    bool capturesAudio = true;   // system audio
    int channelCount = 2;
    int sampleRate = 48000;
    QSize size;                  // pixels captured: the display's or the source rectangle's size
    std::optional<QRect> sourceRect; // display-local pixels; the whole display when absent
    // Records this one window's own contents (wherever it is moved) instead of the display;
    // sourceRect is then in the window's coordinates (the whole window when absent).
    std::optional<uint32_t> windowID;
    double frameRate = 30;       // at most this many frames a second
};

class ScreenStream {
  public:
    enum class OutputType { screen, audio };
    using Handler = std::function<void(const SampleBuffer&)>;
    // A capture stopped on its own (the X server or the sound server went away); on its thread.
    using Failure = std::function<void(OutputType type, const QString& description)>;

    ScreenStream(ScreenDisplay display, ScreenStreamConfiguration configuration);
    ~ScreenStream(); // stops
    ScreenStream(const ScreenStream&) = delete;
    ScreenStream& operator=(const ScreenStream&) = delete;

    // Before startCapture; the handler runs on the capture thread of its output type.
    void addOutput(OutputType type, Handler handler);
    void setFailureHandler(Failure failure) { failure_ = std::move(failure); }
    // Opens the screen (and the system audio when configured and present) and starts capturing.
    // Nothing is left running after a failure.
    std::optional<QString> startCapture();
    // Stops both captures; every handler call has returned when this returns. Idempotent.
    void stopCapture();
    // Whether a system-audio source was found (known from construction; none without a sound server).
    bool hasSystemAudio() const;
    int64_t framesCaptured() const;
    // When the first frame was captured (captureHostTime()); nothing before it.
    std::optional<double> firstFrameTime() const;

  private:
    ScreenDisplay display_;
    ScreenStreamConfiguration configuration_;
    Handler screenHandler_;
    Handler audioHandler_;
    Failure failure_;
    CaptureDevice systemAudio_;
    struct Sources;
    std::unique_ptr<Sources> sources_;
};

} // namespace cutova
