/*
 * Builds the shared colours and fonts on demand and translates animation descriptions into what
 * Qt's property animations take. Two short-lived macros generate the accessors, each returning a
 * reference to its own static, so the parsing or font lookup runs on the first call and later
 * calls reuse the result. Colour accessors go through designColor; font accessors go through
 * systemFont or monospaced. Because the fonts come from QFontDatabase, a QGuiApplication must
 * exist before the first font accessor is called.
 */
#include "design/DesignSystem.h"

#include "model/ColorValue.h"

#include <QFontDatabase>

#include <algorithm>
#include <cmath>

namespace cutova {

QColor designColor(const char* hex, double opacity) {
    const ColorValue c = parseHexColor(QString::fromLatin1(hex));
    // The opacity scales the parsed alpha instead of replacing it. The product must stay within 0
    // to 1, since fromRgbF returns an invalid colour for an alpha outside that range.
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha * opacity));
}

// Function-local statics are the once-guards: C++ builds each exactly once, also when several
// threads read it first at the same moment.
#define CUTOVA_COLOR(name, ...)                                                                              \
    const QColor& name() {                                                                                   \
        static const QColor value = designColor(__VA_ARGS__);                                                \
        return value;                                                                                        \
    }

namespace CutovaColors {
CUTOVA_COLOR(background, "1A1A1A")
CUTOVA_COLOR(backgroundSecondary, "242424")
CUTOVA_COLOR(backgroundTertiary, "2E2E2E")
CUTOVA_COLOR(backgroundElevated, "383838")
CUTOVA_COLOR(surface, "2A2A2A")
CUTOVA_COLOR(surfaceHover, "333333")
CUTOVA_COLOR(surfaceActive, "3D3D3D")
CUTOVA_COLOR(surfacePressed, "404040")
CUTOVA_COLOR(textPrimary, "FFFFFF")
CUTOVA_COLOR(textSecondary, "AAAAAA")
CUTOVA_COLOR(textTertiary, "777777")
CUTOVA_COLOR(textMuted, "555555")
CUTOVA_COLOR(accent, "4A9EFF")
CUTOVA_COLOR(accentLight, "6BB3FF")
CUTOVA_COLOR(accentSubtle, "4A9EFF", 0.2)
CUTOVA_COLOR(border, "3A3A3A")
CUTOVA_COLOR(divider, "2E2E2E")
CUTOVA_COLOR(borderFocused, "4A9EFF")
CUTOVA_COLOR(success, "4ADE80")
CUTOVA_COLOR(warning, "FBBF24")
CUTOVA_COLOR(error, "F87171")
CUTOVA_COLOR(timelineBackground, "1E1E1E")
CUTOVA_COLOR(trackBackground, "2A2A2A")
CUTOVA_COLOR(videoClip, "4A9EFF", 0.6)
CUTOVA_COLOR(audioClip, "4ADE80", 0.6)
CUTOVA_COLOR(playhead, "FF4444")
} // namespace CutovaColors

#undef CUTOVA_COLOR

namespace CutovaTypography {
namespace {
QFont monospaced(double pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    // Qt takes whole pixels here, so a fractional size goes to the nearest one: 12.5 becomes 13.
    // The rounded size must be above zero, as Qt ignores anything smaller.
    font.setPixelSize(int(std::lround(pixelSize)));
    font.setWeight(weight);
    return font;
}
} // namespace

QFont systemFont(double pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(int(std::lround(pixelSize)));
    font.setWeight(weight);
    return font;
}

#define CUTOVA_FONT(name, make, size, weight)                                                                \
    const QFont& name() {                                                                                    \
        static const QFont value = make(size, weight);                                                       \
        return value;                                                                                        \
    }

CUTOVA_FONT(largeTitle, systemFont, 24, QFont::Bold)
CUTOVA_FONT(title, systemFont, 20, QFont::DemiBold)
CUTOVA_FONT(headline, systemFont, 16, QFont::DemiBold)
CUTOVA_FONT(body, systemFont, 14, QFont::Normal)
CUTOVA_FONT(bodySmall, systemFont, 13, QFont::Normal)
CUTOVA_FONT(caption, systemFont, 12, QFont::Normal)
CUTOVA_FONT(label, systemFont, 11, QFont::Medium)
CUTOVA_FONT(labelSmall, systemFont, 10, QFont::Medium)
CUTOVA_FONT(timecode, monospaced, 14, QFont::Medium)
CUTOVA_FONT(timecodeLarge, monospaced, 18, QFont::Medium)
CUTOVA_FONT(monoSmall, monospaced, 11, QFont::Normal)

#undef CUTOVA_FONT
} // namespace CutovaTypography

std::chrono::milliseconds DesignAnimation::duration() const {
    // A spring carries its length in response and may leave seconds at zero, as
    // CutovaAnimations::spring does: its response of 0.3 gives 300 ms.
    const double s = kind == Kind::spring ? response : seconds;
    // Rounding keeps a product that lands just below a whole number from losing a millisecond to
    // truncation.
    return std::chrono::milliseconds(std::lround(s * 1000));
}

QEasingCurve DesignAnimation::easing() const {
    if (kind == Kind::easeInOut) return QEasingCurve(QEasingCurve::InOutCubic);
    // Less damping overshoots more; a critically damped spring does not overshoot at all.
    QEasingCurve curve(QEasingCurve::OutBack);
    // A damping fraction of 0.7 gives an overshoot of about 0.9, and 1.0 gives 0, which turns
    // OutBack into a plain cubic ease-out. The clamp holds overdamped values above 1.0 at that
    // same curve instead of passing a negative overshoot.
    curve.setOvershoot(std::max(0.0, (1.0 - dampingFraction) * 3.0));
    return curve;
}

} // namespace cutova
