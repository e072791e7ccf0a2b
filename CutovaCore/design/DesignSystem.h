// The design system: the one palette, type scale, spacing scale and animation set every view draws
// with. Colours and fonts are built on first read (each behind its own once-guard, so any thread
// may read them) and kept for the life of the process; spacings are compile-time constants.
// Values only: the widgets turn them into painting and animations.
//
//   painter.fillRect(r, CutovaColors::surface());
//   label->setFont(CutovaTypography::caption());
//   layout->setSpacing(int(CutovaSpacing::md));
#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>

#include <chrono>

namespace cutova {

// A colour of the palette: the sRGB colour read from six hex digits, with an opacity multiplier.
QColor designColor(const char* hex, double opacity = 1.0);

namespace CutovaColors {
const QColor& background();
const QColor& backgroundSecondary();
const QColor& backgroundTertiary();
const QColor& backgroundElevated();
const QColor& surface();
const QColor& surfaceHover();
const QColor& surfaceActive();
const QColor& surfacePressed();
const QColor& textPrimary();
const QColor& textSecondary();
const QColor& textTertiary();
const QColor& textMuted();
const QColor& accent();
const QColor& accentLight();
const QColor& accentSubtle(); // the accent at opacity 0.2
const QColor& border();
const QColor& divider();
const QColor& borderFocused();
const QColor& success();
const QColor& warning();
const QColor& error();
const QColor& timelineBackground();
const QColor& trackBackground();
const QColor& videoClip(); // opacity 0.6
const QColor& audioClip(); // opacity 0.6
const QColor& playhead();
} // namespace CutovaColors

// The system font at fixed pixel sizes (a 13 pt label is 13 logical pixels); the monospaced
// members use the system's fixed-pitch face. No member names a typeface family of its own.
namespace CutovaTypography {
const QFont& largeTitle();    // 24 bold
const QFont& title();         // 20 semibold
const QFont& headline();      // 16 semibold
const QFont& body();          // 14 regular
const QFont& bodySmall();     // 13 regular
const QFont& caption();       // 12 regular
const QFont& label();         // 11 medium
const QFont& labelSmall();    // 10 medium
const QFont& timecode();      // 14 medium monospaced
const QFont& timecodeLarge(); // 18 medium monospaced
const QFont& monoSmall();     // 11 regular monospaced

// The system font at a size and weight, for the few places that draw outside the scale.
QFont systemFont(double pixelSize, QFont::Weight weight = QFont::Normal);
} // namespace CutovaTypography

// Lengths in logical pixels.
namespace CutovaSpacing {
inline constexpr double xxxs = 2;
inline constexpr double xxs = 4;
inline constexpr double xs = 6;
inline constexpr double sm = 8;
inline constexpr double md = 12;
inline constexpr double lg = 16;
inline constexpr double xl = 24;
inline constexpr double xxl = 32;
inline constexpr double xxxl = 48;
} // namespace CutovaSpacing

// An animation: an ease-in-out curve over a duration, or a spring (response, damping fraction,
// blend duration). `easing()` and `duration()` give the nearest Qt property animation: a spring
// becomes an out-back curve lasting its response.
struct DesignAnimation {
    enum class Kind { easeInOut, spring };
    Kind kind = Kind::easeInOut;
    double seconds = 0.25; // ease-in-out duration
    double response = 0;   // spring parameters
    double dampingFraction = 0;
    double blendDuration = 0;

    std::chrono::milliseconds duration() const;
    QEasingCurve easing() const;
    bool operator==(const DesignAnimation&) const = default;
};

namespace CutovaAnimations {
inline constexpr DesignAnimation fast{DesignAnimation::Kind::easeInOut, 0.15};
inline constexpr DesignAnimation standard{DesignAnimation::Kind::easeInOut, 0.25};
inline constexpr DesignAnimation slow{DesignAnimation::Kind::easeInOut, 0.35};
inline constexpr DesignAnimation spring{DesignAnimation::Kind::spring, 0, 0.3, 0.7, 0};
} // namespace CutovaAnimations

} // namespace cutova
