/*
 * Gives the text style enums their labels and changes the case of text for drawing. Weight,
 * background and alignment labels are built from the stored raw string, so changing such a string
 * changes its label too. Transform and animation labels are spelled out by hand, because raw
 * strings such as "capitalize" and "slideLeft" do not read as labels.
 */
#include "model/TextOverlayEnums.h"

#include "foundation/TextFormat.h"

namespace cutova {
namespace {

// The raw value with its first letter in upper case.
template <RawEnum E>
QString capitalisedRaw(E value) {
    // Suits one-word raw values: "semibold" becomes "Semibold", while "slideLeft" would give
    // "SlideLeft".
    QString raw = rawValue(value);
    if (!raw.isEmpty()) raw[0] = raw[0].toUpper();
    return raw;
}

} // namespace

QString displayName(FontWeight weight) { return capitalisedRaw(weight); }

QString displayName(TextTransform transform) {
    switch (transform) {
    case TextTransform::none: return QStringLiteral("None");
    case TextTransform::uppercase: return QStringLiteral("UPPERCASE");
    case TextTransform::lowercase: return QStringLiteral("lowercase");
    case TextTransform::capitalize: return QStringLiteral("Title Case");
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer; the
    // label is then empty.
    return {};
}

QString displayName(TextBackgroundStyle style) { return capitalisedRaw(style); }

QString displayName(TextAlignment alignment) { return capitalisedRaw(alignment); }

QString displayName(TextAnimation animation) {
    switch (animation) {
    case TextAnimation::none: return QStringLiteral("None");
    case TextAnimation::fade: return QStringLiteral("Fade");
    case TextAnimation::slideLeft: return QStringLiteral("Slide Left");
    case TextAnimation::slideRight: return QStringLiteral("Slide Right");
    case TextAnimation::slideUp: return QStringLiteral("Slide Up");
    case TextAnimation::slideDown: return QStringLiteral("Slide Down");
    case TextAnimation::scale: return QStringLiteral("Scale");
    case TextAnimation::typewriter: return QStringLiteral("Typewriter");
    }
    return {};
}

QString apply(TextTransform transform, const QString& text) {
    switch (transform) {
    case TextTransform::none: return text;
    // The result can be longer than the input ("ß" becomes "SS"), so character positions need not
    // match the stored text.
    case TextTransform::uppercase: return text.toUpper();
    case TextTransform::lowercase: return text.toLower();
    case TextTransform::capitalize: return capitalized(text);
    }
    return text;
}

// Excludes by name, so `none` and any animation added later count as allowed.
bool allowsExit(TextAnimation animation) { return animation != TextAnimation::typewriter; }

} // namespace cutova
