// The style vocabularies of a text overlay: weight, case transform, background shape, alignment
// and entrance/exit animation. `TextOverlay` names them as its nested types; text style presets,
// caption options and project templates use them too. Stored as raw strings. Any thread.
#pragma once

#include "foundation/Json.h"

#include <QString>

namespace cutova {

enum class FontWeight { thin, light, regular, medium, semibold, bold, heavy, black };

CUTOVA_ENUM_RAW_VALUES(FontWeight, {FontWeight::thin, "thin"}, {FontWeight::light, "light"},
                       {FontWeight::regular, "regular"}, {FontWeight::medium, "medium"},
                       {FontWeight::semibold, "semibold"}, {FontWeight::bold, "bold"},
                       {FontWeight::heavy, "heavy"}, {FontWeight::black, "black"})

enum class TextTransform { none, uppercase, lowercase, capitalize };

CUTOVA_ENUM_RAW_VALUES(TextTransform, {TextTransform::none, "none"}, {TextTransform::uppercase, "uppercase"},
                       {TextTransform::lowercase, "lowercase"}, {TextTransform::capitalize, "capitalize"})

// The shape drawn behind the text (the overlay's `backgroundColor` field holds one of these).
enum class TextBackgroundStyle { none, solid, rounded };

CUTOVA_ENUM_RAW_VALUES(TextBackgroundStyle, {TextBackgroundStyle::none, "none"},
                       {TextBackgroundStyle::solid, "solid"}, {TextBackgroundStyle::rounded, "rounded"})

enum class TextAlignment { left, center, right };

CUTOVA_ENUM_RAW_VALUES(TextAlignment, {TextAlignment::left, "left"}, {TextAlignment::center, "center"},
                       {TextAlignment::right, "right"})

enum class TextAnimation { none, fade, slideLeft, slideRight, slideUp, slideDown, scale, typewriter };

CUTOVA_ENUM_RAW_VALUES(TextAnimation, {TextAnimation::none, "none"}, {TextAnimation::fade, "fade"},
                       {TextAnimation::slideLeft, "slideLeft"}, {TextAnimation::slideRight, "slideRight"},
                       {TextAnimation::slideUp, "slideUp"}, {TextAnimation::slideDown, "slideDown"},
                       {TextAnimation::scale, "scale"}, {TextAnimation::typewriter, "typewriter"})

// "Thin" ... "Black".
QString displayName(FontWeight weight);
// "None", "UPPERCASE", "lowercase", "Title Case".
QString displayName(TextTransform transform);
// "None", "Solid", "Rounded".
QString displayName(TextBackgroundStyle style);
// "Left", "Center", "Right".
QString displayName(TextAlignment alignment);
// "None", "Fade", "Slide Left", ..., "Typewriter".
QString displayName(TextAnimation animation);

// The text as drawn; the stored text never changes. `capitalize` upper-cases the first letter of
// every whitespace-separated word and lower-cases the rest ("hELLO wORLD" -> "Hello World").
QString apply(TextTransform transform, const QString& text);

// Whether the animation may end an overlay; typewriter is entrance-only.
bool allowsExit(TextAnimation animation);

} // namespace cutova
