// The record sheet's rules, free of widgets so tests can read them from tables: what the user has
// chosen (RecordSelection) against what the recording service lists (RecordSources), whether that
// names a source, the checks run when "Start Recording" is pressed, and the texts the sheet shows
// (recording times, the captured source, list entries). Also the geometry of the level meter, the
// region picker and the floating preview. Pure functions; any thread.
#pragma once

#include "capture/CaptureDevice.h"
#include "capture/ScreenCapture.h"
#include "recording/RecordingTypes.h"

#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace cutova {

// A window the service can record (on screen and wide enough), with its title and application.
using RecordableWindow = ScreenWindow;

struct RecordSources {
    QList<ScreenDisplay> displays;
    QList<RecordableWindow> windows;
    QList<CaptureDevice> cameras;
    QList<CaptureDevice> microphones;
};

struct RecordSelection {
    RecordingSourceType sourceType = RecordingSourceType::screen;
    QString screenMode = QStringLiteral("display"); // "display", "window" or "region"
    std::optional<uint32_t> selectedDisplayID;
    std::optional<uint32_t> selectedWindowID;
    bool includeMicrophone = false;
    // Display-local points (on X11 pixels), origin at the display's top-left corner, positive size.
    std::optional<QRectF> selectedRegion;
    std::optional<QString> selectedCameraID;
    CameraResolution selectedResolution = CameraResolution::automatic;
    std::optional<QString> selectedMicrophoneID;
};

// Lookups by identifier: the first listed item with that identifier; none for an absent one.
std::optional<ScreenDisplay> findDisplay(const RecordSources& sources, std::optional<uint32_t> id);
std::optional<RecordableWindow> findWindow(const RecordSources& sources, std::optional<uint32_t> id);
std::optional<CaptureDevice> findDevice(const QList<CaptureDevice>& devices, const std::optional<QString>& id);

// Whether the selection names a source the service lists (the "Start Recording" enable rule).
bool canStartRecording(const RecordSelection& selection, const RecordSources& sources);

// What "Start Recording" hands to the service.
struct RecordingStart {
    RecordingSourceType sourceType = RecordingSourceType::screen;
    ScreenCaptureMode screenMode;              // screen
    bool includeMicrophone = false;            // screen
    std::optional<CaptureDevice> camera;       // camera
    CameraResolution resolution = CameraResolution::automatic; // camera
    std::optional<CaptureDevice> microphone;   // screen (when included), camera, audio
};

// The access questions, asked in the checks' order; each answers granted or not.
struct RecordingAccess {
    std::function<bool()> camera;
    std::function<bool()> microphone;
};

// The start checks: either one of the fixed failure texts ("No screen source selected.", "No
// camera selected.", "No microphone selected.", "Camera access denied.", "Microphone access
// denied.") or the start. Screen: microphone access first when the microphone is included, then
// the source. Camera: the camera, camera access, then microphone access only when a microphone
// is selected (a camera recording without one asks nothing about microphones). Audio: the
// microphone, then its access. Nothing is asked for a source that is not selected.
std::variant<QString, RecordingStart> planRecordingStart(const RecordSelection& selection, const RecordSources& sources,
                                                         const RecordingAccess& access);

// "01:15.3" below an hour, "1:02:05.5" from an hour on; tenths cut off, never rounded.
QString formatRecordingTime(double seconds);
// The captured screen source: "Display 2", a window's label, "Region 1280×720", else "screen".
QString recordingSourceDescription(const RecordSelection& selection, const RecordSources& sources);
// "Editor — Untitled"; "Unknown" without an owning application; no dash without a title.
QString recordingWindowLabel(const RecordableWindow& window);
// "Display 1 (1512×982)".
QString recordingDisplayEntry(const ScreenDisplay& display);
// "1280 × 720 region selected".
QString recordingRegionLine(const QRectF& region);

// The level meter's zones for a bar `width` wide: the filled width and the widths of its green,
// warning and error parts (which start at 0, 76 % and 94 % of the width). Empty at −50 dB and
// below, full at 0 dB and above and for a level that is not a number.
struct LevelMeterZones {
    double fill = 0;
    double green = 0;
    double warning = 0;
    double error = 0;
    double warningStart = 0; // x of the warning part
    double errorStart = 0;   // x of the error part
};
LevelMeterZones levelMeterZones(float levelDB, double width);

// --- the screen-region picker, in the overlay's coordinates (display-local, y down)
enum class RegionResizeHandle { topLeft, topRight, bottomLeft, bottomRight, top, bottom, leading, trailing };
inline constexpr RegionResizeHandle kAllRegionResizeHandles[] = {
    RegionResizeHandle::topLeft, RegionResizeHandle::topRight, RegionResizeHandle::bottomLeft,
    RegionResizeHandle::bottomRight, RegionResizeHandle::top, RegionResizeHandle::bottom,
    RegionResizeHandle::leading, RegionResizeHandle::trailing};
inline constexpr double kRegionMinimumSize = 100;
inline constexpr double kRegionHandleSize = 10;

bool isCornerHandle(RegionResizeHandle handle);
// Where the handle sits on the (standardised) rectangle.
QPointF regionHandlePosition(RegionResizeHandle handle, const QRectF& rect);
// The selection a drawing drag from `start` to `current` makes on a display of `display` size:
// top-left normalised, each extent at least the minimum size, confined to the display.
QRectF regionDrawnRect(QPointF start, QPointF current, QSizeF display, double minimumSize = kRegionMinimumSize);
// The selection after dragging `handle` by `delta` from `original` (the selection when the drag
// began): the handle's edges move, an extent below the minimum is raised to it keeping the far
// edge, and the result is confined to the display. May be inverted (negative extents).
QRectF regionResizedRect(RegionResizeHandle handle, const QRectF& original, QPointF delta, QSizeF display,
                         double minimumSize = kRegionMinimumSize);
// "640 × 480": the standardised extents truncated.
QString regionSizeLabel(const QRectF& rect);
// Centres of the size label and the button row.
QPointF regionSizeLabelCentre(const QRectF& rect);
QPointF regionButtonRowCentre(const QRectF& rect, double displayHeight);
// What Confirm hands back: none without a selection (or with nothing left on the display),
// otherwise the selection standardised (positive extents) and cut to the display.
std::optional<QRectF> regionToConfirm(const std::optional<QRectF>& selection, QSizeF display);

// --- the floating recording preview
inline constexpr QSize kFloatingPreviewSize{240, 160};
// The preview's frame on a screen whose available area is `available` (top-left origin, y down):
// 240 × 160, its right edge 20 left of the area's right edge and its bottom edge 20 above the
// area's bottom edge.
QRect floatingPreviewFrame(const QRect& available);

} // namespace cutova
