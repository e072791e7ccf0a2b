// PlatformUtilities: small conversions between pictures, bitmaps, fonts and colours kept beside
// the renderers. A "picture" is a QImage whose size in logical pixels may differ from its bitmap
// (a device pixel ratio); a "bitmap" is a QImage at ratio 1. Stateless; any thread, except the
// font calls, which need the application's GUI object (QGuiApplication).
#pragma once

#include "model/ColorValue.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace cutova {

struct PlatformUtilities {
    // The bitmap behind a picture (RGBA8888_Premultiplied, ratio 1); none for a null picture.
    static std::optional<QImage> cgImage(const QImage& picture);
    // A picture wrapping a bitmap whose size in logical pixels is the bitmap's pixel size.
    static QImage image(const QImage& bitmap);
    // The picture in a local file (JPEG, PNG, HEIC and whatever Qt reads); none when it cannot
    // be read as a picture.
    static std::optional<QImage> image(const QUrl& fileURL);
    // The installed font families, ascending by Unicode scalar values of their canonical
    // (NFC) forms: case-sensitive, so upper-case ASCII initials come first; stable.
    static QStringList sortedFontFamilies();
    // The system font at a size in logical pixels (fractions kept) and weight.
    static QFont systemFont(double size, QFont::Weight weight);
    // The colour of straight RGBA components; none when a component is not a number in 0…1.
    static std::optional<QColor> color(const ColorValue& color);
};

} // namespace cutova
