// Value types of the recording service: source types, camera resolutions and the service's state.
#pragma once

#include "capture/ScreenCapture.h"

#include <QRectF>
#include <QString>
#include <QUrl>

#include <array>

namespace cutova {

enum class RecordingSourceType { screen, camera, audio };
inline constexpr std::array<RecordingSourceType, 3> kAllRecordingSourceTypes{
    RecordingSourceType::screen, RecordingSourceType::camera, RecordingSourceType::audio};
QString rawValue(RecordingSourceType type); // "screen", "camera", "audio"

enum class CameraResolution { automatic, hd720, hd1080, uhd4k };
inline constexpr std::array<CameraResolution, 4> kAllCameraResolutions{
    CameraResolution::automatic, CameraResolution::hd720, CameraResolution::hd1080, CameraResolution::uhd4k};
QString rawValue(CameraResolution resolution); // "Auto", "720p", "1080p", "4K"

struct RecordingState {
    enum class Kind { idle, preparing, recording, stopping, completed, error };
    Kind kind = Kind::idle;
    QUrl url;        // completed: the finished file
    QString message; // error: shown to the user; completed: why the recording stopped on its own, if it did

    static RecordingState idle() { return {}; }
    static RecordingState preparing() { return {Kind::preparing, {}, {}}; }
    static RecordingState recording() { return {Kind::recording, {}, {}}; }
    static RecordingState stopping() { return {Kind::stopping, {}, {}}; }
    static RecordingState completed(QUrl url, QString notice = {}) {
        return {Kind::completed, std::move(url), std::move(notice)};
    }
    static RecordingState error(QString message) { return {Kind::error, {}, std::move(message)}; }
    bool operator==(const RecordingState&) const = default;
};

// What a screen recording captures: a whole display, a rectangle of one (display-local pixels,
// top-left origin, as the region picker reports it) or one window (on its display).
struct ScreenCaptureMode {
    enum class Kind { display, region, window };
    Kind kind = Kind::display;
    ScreenDisplay display; // for a window, the display it lives on
    QRectF rect;           // region only
    ScreenWindow window;   // window only

    static ScreenCaptureMode wholeDisplay(ScreenDisplay display) { return {Kind::display, std::move(display), {}, {}}; }
    static ScreenCaptureMode region(ScreenDisplay display, QRectF rect) { return {Kind::region, std::move(display), rect, {}}; }
    static ScreenCaptureMode singleWindow(ScreenWindow window) {
        ScreenDisplay display = window.display;
        return {Kind::window, std::move(display), {}, std::move(window)};
    }
    // Same kind and: displays with the same ID; regions on the same display with exactly the same
    // rectangle; windows with the same ID.
    bool operator==(const ScreenCaptureMode& other) const {
        if (kind != other.kind) return false;
        if (kind == Kind::window) return window.windowID == other.window.windowID;
        return display.displayID == other.display.displayID && (kind == Kind::display || rect == other.rect);
    }
};

// The rectangle a mode records, in display pixels: for a region, the rectangle's origin and size
// truncated to whole pixels; for a window, its frame; either kept on the display and its size
// made even (H.264 needs even sizes in 4:2:0). Empty when nothing of at least 2×2 pixels remains.
QRect screenRecordingArea(const ScreenCaptureMode& mode);

} // namespace cutova
