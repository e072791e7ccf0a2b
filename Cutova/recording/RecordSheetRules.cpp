/*
 * Decides whether a recording can start, what is handed over for it, and what texts and shapes the
 * record sheet and region picker show. The identifier lookups carry the first part:
 * canStartRecording turns them into a yes or no, while planRecordingStart fills a RecordingStart
 * or stops at the first failed check with a text. For the picker, drawing or resizing yields a
 * rectangle that may be inverted, the label and handle functions normalise it, and regionToConfirm
 * cuts it to the display. No state is kept between calls, so the order of calls is free.
 */
#include "recording/RecordSheetRules.h"

#include "foundation/TextFormat.h"

#include <algorithm>
#include <cmath>

namespace cutova {

// The result holds a copy of the list item, not a pointer into the list, so it outlives a refresh
// of sources.
std::optional<ScreenDisplay> findDisplay(const RecordSources& sources, std::optional<uint32_t> id) {
    if (!id) return std::nullopt;
    for (const ScreenDisplay& display : sources.displays)
        if (display.displayID == *id) return display;
    return std::nullopt;
}

std::optional<RecordableWindow> findWindow(const RecordSources& sources, std::optional<uint32_t> id) {
    if (!id) return std::nullopt;
    for (const RecordableWindow& window : sources.windows)
        if (window.windowID == *id) return window;
    return std::nullopt;
}

// Takes a list instead of the whole RecordSources because cameras and microphones share one type;
// the caller chooses which of the two is searched.
std::optional<CaptureDevice> findDevice(const QList<CaptureDevice>& devices, const std::optional<QString>& id) {
    if (!id) return std::nullopt;
    for (const CaptureDevice& device : devices)
        if (device.uniqueID == *id) return device;
    return std::nullopt;
}

// Looks at the lists and not at access rights, so a true answer can still be followed by a denied
// text from planRecordingStart.
bool canStartRecording(const RecordSelection& s, const RecordSources& sources) {
    switch (s.sourceType) {
    case RecordingSourceType::screen:
        if (s.screenMode == QLatin1String("display")) return findDisplay(sources, s.selectedDisplayID).has_value();
        if (s.screenMode == QLatin1String("window")) return findWindow(sources, s.selectedWindowID).has_value();
        // A region needs its display as well, since the rectangle is local to that display.
        return findDisplay(sources, s.selectedDisplayID).has_value() && s.selectedRegion.has_value();
    case RecordingSourceType::camera: return findDevice(sources.cameras, s.selectedCameraID).has_value();
    case RecordingSourceType::audio: return findDevice(sources.microphones, s.selectedMicrophoneID).has_value();
    }
    return false;
}

std::variant<QString, RecordingStart> planRecordingStart(const RecordSelection& s, const RecordSources& sources,
                                                         const RecordingAccess& access) {
    RecordingStart start;
    start.sourceType = s.sourceType;
    switch (s.sourceType) {
    case RecordingSourceType::screen: {
        if (s.includeMicrophone && !access.microphone()) return QStringLiteral("Microphone access denied.");
        // Looked up once for both display-based modes. The mode tests below decide whether it
        // matters, so an unlisted display does not block a window recording.
        const auto display = findDisplay(sources, s.selectedDisplayID);
        if (s.screenMode == QLatin1String("display") && display) {
            start.screenMode = ScreenCaptureMode::wholeDisplay(*display);
        } else if (s.screenMode == QLatin1String("region") && display && s.selectedRegion) {
            start.screenMode = ScreenCaptureMode::region(*display, *s.selectedRegion);
        } else if (const auto window = findWindow(sources, s.selectedWindowID);
                   s.screenMode == QLatin1String("window") && window) {
            start.screenMode = ScreenCaptureMode::singleWindow(*window);
        } else {
            // Covers an identifier that is not listed, region mode without a rectangle, and a mode
            // text that matches none of the three.
            return QStringLiteral("No screen source selected.");
        }
        start.includeMicrophone = s.includeMicrophone;
        // An identifier that is not listed leaves microphone empty while includeMicrophone stays
        // true; the start still goes ahead.
        if (s.includeMicrophone) start.microphone = findDevice(sources.microphones, s.selectedMicrophoneID);
        return start;
    }
    case RecordingSourceType::camera: {
        start.camera = findDevice(sources.cameras, s.selectedCameraID);
        if (!start.camera) return QStringLiteral("No camera selected.");
        if (!access.camera()) return QStringLiteral("Camera access denied.");
        // For a camera, a listed microphone is enough to be used: includeMicrophone is not
        // consulted and keeps its default of false in the result.
        start.microphone = findDevice(sources.microphones, s.selectedMicrophoneID);
        if (start.microphone && !access.microphone()) return QStringLiteral("Microphone access denied.");
        start.resolution = s.selectedResolution;
        return start;
    }
    case RecordingSourceType::audio: {
        start.microphone = findDevice(sources.microphones, s.selectedMicrophoneID);
        // Unlike in the camera case, a missing microphone ends the attempt, as there would be
        // nothing to record.
        if (!start.microphone) return QStringLiteral("No microphone selected.");
        if (!access.microphone()) return QStringLiteral("Microphone access denied.");
        return start;
    }
    }
    return QStringLiteral("No screen source selected.");
}

QString formatRecordingTime(double t) {
    // Infinities, NaN and negative times show as 00:00.0. This has to precede the cast below,
    // because converting NaN or infinity to an integer is undefined.
    if (!std::isfinite(t) || t < 0) t = 0;
    // For 59.99999999 the allowance below lifts the tenths to 10; the cap of 9 keeps the text at
    // 00:59.9, with no carry into the seconds.
    const auto whole = static_cast<int64_t>(t);
    // Cut, not rounded; the small allowance keeps a binary fraction just under a tenth (75.3 is
    // stored as 75.29999...) from losing that tenth.
    const int tenths = std::min(9, static_cast<int>((t - std::trunc(t)) * 10 + 1e-6));
    // For 3725.5, whole is 3725, hours is 1, minutes is (3725 - 3600) / 60 = 2 and seconds is 3725
    // - 62 * 60 = 5, which gives "1:02:05.5".
    const int64_t hours = whole / 3600;
    const int64_t minutes = (whole - hours * 3600) / 60;
    const int64_t seconds = whole - (whole / 60) * 60;
    if (whole < 3600) return formatted("%02d:%02d.%d", int(minutes), int(seconds), tenths);
    return formatted("%lld:%02d:%02d.%d", (long long)hours, int(minutes), int(seconds), tenths);
}

QString recordingWindowLabel(const RecordableWindow& window) {
    QString label = window.applicationName.value_or(QStringLiteral("Unknown"));
    // A title that is present but empty counts as missing, so the label does not end in a dangling
    // dash.
    if (window.title && !window.title->isEmpty()) label += QStringLiteral(" \u2014 ") + *window.title;
    return label;
}

QString recordingSourceDescription(const RecordSelection& s, const RecordSources& sources) {
    if (s.screenMode == QLatin1String("display")) {
        if (const auto display = findDisplay(sources, s.selectedDisplayID))
            return QStringLiteral("Display %1").arg(display->displayID);
    } else if (s.screenMode == QLatin1String("window")) {
        if (const auto window = findWindow(sources, s.selectedWindowID)) return recordingWindowLabel(*window);
    } else if (s.screenMode == QLatin1String("region")) {
        // The text comes from the rectangle alone, without looking up its display. The casts drop
        // fractions, so 1280.7 reads 1280, and the extents are used as they are, relying on
        // selectedRegion having a positive size.
        if (s.selectedRegion)
            return QStringLiteral("Region %1\u00D7%2")
                .arg(qint64(s.selectedRegion->width()))
                .arg(qint64(s.selectedRegion->height()));
    }
    return QStringLiteral("screen");
}

QString recordingDisplayEntry(const ScreenDisplay& display) {
    return QStringLiteral("Display %1 (%2\u00D7%3)").arg(display.displayID).arg(display.width()).arg(display.height());
}

QString recordingRegionLine(const QRectF& region) {
    // Normalising first keeps both figures positive for a rectangle with negative extents.
    const QRectF r = region.normalized();
    return QStringLiteral("%1 \u00D7 %2 region selected").arg(qint64(r.width())).arg(qint64(r.height()));
}

LevelMeterZones levelMeterZones(float levelDB, double width) {
    LevelMeterZones z;
    // Maps -50 to 0 dB onto 0 to 1: -25 dB gives 0.5, and -60 dB gives -0.2, which the check on
    // fill below turns into an empty bar.
    const float normalised = (levelDB + 50.0f) / 50.0f;
    double fill = normalised < 1.0f ? width * double(normalised) : width; // NaN compares false: full
    if (fill < 0) fill = 0;
    z.fill = fill;
    const double greenEnd = width * double(0.76f);
    const double warningEnd = width * double(0.94f);
    // Both start positions are set before the early return, so an empty meter still reports where
    // its parts begin.
    z.warningStart = greenEnd;
    z.errorStart = warningEnd;
    if (fill <= 0) return z;
    // The three parts add up to fill. For a width of 100 at -2 dB, fill is about 96: 76 green, 18
    // warning and 2 error.
    z.green = std::max(0.0, std::min(greenEnd, fill));
    if (greenEnd < fill) z.warning = std::max(0.0, std::min(warningEnd, fill) - greenEnd);
    if (warningEnd < fill) z.error = fill - warningEnd;
    return z;
}

bool isCornerHandle(RegionResizeHandle handle) {
    return handle == RegionResizeHandle::topLeft || handle == RegionResizeHandle::topRight ||
           handle == RegionResizeHandle::bottomLeft || handle == RegionResizeHandle::bottomRight;
}

QPointF regionHandlePosition(RegionResizeHandle handle, const QRectF& rect) {
    // With the rectangle normalised, topLeft means the upper left corner on screen even after a
    // resize has inverted the selection.
    const QRectF r = rect.normalized();
    const double midX = r.center().x(), midY = r.center().y();
    switch (handle) {
    case RegionResizeHandle::topLeft: return {r.left(), r.top()};
    case RegionResizeHandle::topRight: return {r.right(), r.top()};
    case RegionResizeHandle::bottomLeft: return {r.left(), r.bottom()};
    case RegionResizeHandle::bottomRight: return {r.right(), r.bottom()};
    case RegionResizeHandle::top: return {midX, r.top()};
    case RegionResizeHandle::bottom: return {midX, r.bottom()};
    case RegionResizeHandle::leading: return {r.left(), midY};
    case RegionResizeHandle::trailing: return {r.right(), midY};
    }
    return r.topLeft();
}

QRectF regionDrawnRect(QPointF start, QPointF p, QSizeF display, double minimumSize) {
    double x = std::min(p.x(), start.x());
    double y = std::min(p.y(), start.y());
    // A short drag is extended to the right and downwards, whichever way the pointer went: from x
    // 700 to 650 with a minimum of 100 covers 650 to 750.
    double width = std::max(std::abs(p.x() - start.x()), minimumSize);
    double height = std::max(std::abs(p.y() - start.y()), minimumSize);
    x = std::max(x, 0.0);
    y = std::max(y, 0.0);
    // The display edge wins over the minimum because it is applied last: on a display 1280 wide, x
    // 1250 with width 100 ends up 30 wide.
    if (x + width > display.width()) width = display.width() - x;
    if (y + height > display.height()) height = display.height() - y;
    return {x, y, width, height};
}

QRectF regionResizedRect(RegionResizeHandle handle, const QRectF& original, QPointF delta, QSizeF display,
                         double minimumSize) {
    double x = original.x(), y = original.y(), width = original.width(), height = original.height();
    const double dx = delta.x(), dy = delta.y();
    // Handles on the left or top move the origin and take the same amount off the extent, which
    // holds the opposite edge still. Those on the right or bottom change the extent alone.
    // Dragging past the opposite edge makes the extent negative.
    switch (handle) {
    case RegionResizeHandle::topLeft: x += dx; y += dy; width -= dx; height -= dy; break;
    case RegionResizeHandle::topRight: y += dy; width += dx; height -= dy; break;
    case RegionResizeHandle::bottomLeft: x += dx; width -= dx; height += dy; break;
    case RegionResizeHandle::bottomRight: width += dx; height += dy; break;
    case RegionResizeHandle::top: y += dy; height -= dy; break;
    case RegionResizeHandle::bottom: height += dy; break;
    case RegionResizeHandle::leading: x += dx; width -= dx; break;
    case RegionResizeHandle::trailing: width += dx; break;
    }
    // The absolute value lets a clearly inverted extent through. Dragging leading by 250 on x 100,
    // width 300 gives x 350, width 50; with a minimum of 100, x becomes 400 - 100 = 300 and the
    // right edge stays at 400.
    if (std::abs(width) < minimumSize) {
        if (handle == RegionResizeHandle::topLeft || handle == RegionResizeHandle::bottomLeft ||
            handle == RegionResizeHandle::leading)
            x = std::max(x, x + width) - minimumSize;
        width = minimumSize;
    }
    if (std::abs(height) < minimumSize) {
        if (handle == RegionResizeHandle::topLeft || handle == RegionResizeHandle::topRight ||
            handle == RegionResizeHandle::top)
            y = std::max(y, y + height) - minimumSize;
        height = minimumSize;
    }
    x = std::max(x, 0.0);
    y = std::max(y, 0.0);
    // The larger of x and x + width is the right edge whichever sign the width has.
    if (std::max(x, x + width) > display.width()) width = display.width() - x;
    if (std::max(y, y + height) > display.height()) height = display.height() - y;
    return {x, y, width, height};
}

QString regionSizeLabel(const QRectF& rect) {
    const QRectF r = rect.normalized();
    return QStringLiteral("%1 \u00D7 %2").arg(qint64(r.width())).arg(qint64(r.height()));
}

QPointF regionSizeLabelCentre(const QRectF& rect) {
    const QRectF r = rect.normalized();
    // Sits 20 above the selection, but the centre stops at y 20: a selection with its top at 10
    // gets the label over itself.
    return {r.center().x(), std::max(r.top() - 20, 20.0)};
}

QPointF regionButtonRowCentre(const QRectF& rect, double displayHeight) {
    const QRectF r = rect.normalized();
    // Sits 36 below the selection, but no lower than 20 above the display's bottom: bottom 710 on
    // a height of 720 gives 700, over the selection.
    return {r.center().x(), std::min(r.bottom() + 36, displayHeight - 20)};
}

std::optional<QRectF> regionToConfirm(const std::optional<QRectF>& selection, QSizeF display) {
    if (!selection) return std::nullopt;
    // A resize can leave negative extents, and these are settled here, so the receiver can rely on
    // a positive rectangle within the display.
    const QRectF r = selection->normalized().intersected(QRectF(QPointF(0, 0), display));
    if (r.width() <= 0 || r.height() <= 0) return std::nullopt;
    return r;
}

QRect floatingPreviewFrame(const QRect& available) {
    // x() + width() is used because QRect::right() is one less than that sum. An area of 1920 by
    // 1080 at the origin puts the frame at 1660, 900.
    const int x = available.x() + available.width() - kFloatingPreviewSize.width() - 20;
    const int y = available.y() + available.height() - kFloatingPreviewSize.height() - 20;
    return {QPoint(x, y), kFloatingPreviewSize};
}

} // namespace cutova
