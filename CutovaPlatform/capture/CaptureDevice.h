// CaptureDevice: a camera, microphone or screen source that libavdevice can open, and the device
// list that discovers them: V4L2 cameras (/dev/video*), PulseAudio sources (microphones; the
// monitor of the default sink is the system audio) and X11 displays. Setting the environment
// variable "CUTOVA_SYNTHETIC_CAPTURE" to "1" replaces the cameras and microphones by two
// synthetic sources behind the same interface, a test-pattern camera ("Test Camera") and a sine
// microphone ("Test Microphone"), so tests and machines without hardware can record; "1" also
// replaces the system audio by a synthetic one, "devices" keeps the sound server's.
// Plain values; any thread.
#pragma once

#include <QList>
#include <QSize>
#include <QString>

namespace cutova {

enum class CaptureMediaType { video, audio };

struct CaptureDevice {
    QString uniqueID;      // stable across runs: "v4l2:/dev/video0", "pulse:<source>", "synthetic:camera"
    QString localizedName; // shown to the user
    CaptureMediaType mediaType = CaptureMediaType::video;
    QString inputFormat;   // the libavdevice input: "v4l2", "pulse", "lavfi", "x11grab"
    QString url;           // what that input opens
    QList<QSize> modes;    // video modes the device offers, largest first (empty for audio)

    bool operator==(const CaptureDevice& other) const { return uniqueID == other.uniqueID; }
};

// Session presets a camera recording asks for.
enum class CapturePreset { high, medium, hd1280x720, hd1920x1080, uhd3840x2160 };

// The mode a preset selects among `modes`; never fails for a device with modes. high: the
// largest mode not above 1920×1080 (else the smallest); medium: the mode nearest 640×480; a
// fixed size: that size when offered, else the offered mode nearest to it in pixel count.
// An empty QSize for a device without modes.
QSize captureModeForPreset(const QList<QSize>& modes, CapturePreset preset);
// Whether the device offers the preset's exact size (high and medium always fit).
bool deviceSupportsPreset(const CaptureDevice& device, CapturePreset preset);

namespace CaptureDeviceList {
bool usesSyntheticDevices();
QList<CaptureDevice> cameras();
QList<CaptureDevice> microphones();
// The PulseAudio monitor of the default sink (system audio); nullopt-like empty uniqueID when
// no PulseAudio server answers. The synthetic set offers a quiet sine as system audio.
CaptureDevice systemAudio();
} // namespace CaptureDeviceList

} // namespace cutova
