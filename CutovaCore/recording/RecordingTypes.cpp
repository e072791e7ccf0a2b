/*
 * Gives the recording enums their fixed strings and works out which pixels a capture mode records.
 */
#include "recording/RecordingTypes.h"

#include <cmath>

namespace cutova {

QString rawValue(RecordingSourceType type) {
    switch (type) {
    case RecordingSourceType::screen: return QStringLiteral("screen");
    case RecordingSourceType::camera: return QStringLiteral("camera");
    case RecordingSourceType::audio: return QStringLiteral("audio");
    }
    return {};
}

QString rawValue(CameraResolution resolution) {
    switch (resolution) {
    case CameraResolution::automatic: return QStringLiteral("Auto");
    case CameraResolution::hd720: return QStringLiteral("720p");
    case CameraResolution::hd1080: return QStringLiteral("1080p");
    case CameraResolution::uhd4k: return QStringLiteral("4K");
    }
    return {};
}

QRect screenRecordingArea(const ScreenCaptureMode& mode) {
    // Bounds start at (0, 0), not at the display's own position, so the result is relative to the
    // display's top-left corner.
    const QRect bounds(QPoint(0, 0), mode.display.frame.size());
    QRect area = bounds;
    if (mode.kind == ScreenCaptureMode::Kind::region) {
        // Normalizing turns a rectangle with negative width or height into the same area with
        // positive ones, so clipping works on it.
        const QRectF r = mode.rect.normalized();
        area = QRect(int(std::trunc(r.x())), int(std::trunc(r.y())), int(std::trunc(r.width())),
                     int(std::trunc(r.height())))
                   .intersected(bounds);
    } else if (mode.kind == ScreenCaptureMode::Kind::window) {
        area = mode.window.frame.intersected(bounds); // X11 reads no window pixels off the screen
    }
    // Clearing the lowest bit rounds down: 1365×767 becomes 1364×766 with the top-left corner
    // unmoved. This follows the clipping, which can itself leave an odd size.
    area.setWidth(area.width() & ~1);
    area.setHeight(area.height() & ~1);
    if (area.width() < 2 || area.height() < 2) return {};
    return area;
}

} // namespace cutova
