/*
 * Converts between the image, file, font and colour forms that the renderers use. The functions
 * share no state and do not call one another. Conversions that may have no answer return an empty
 * optional, while systemFont keeps the system's default size when given an unusable one. QImage
 * shares its pixels until one copy is changed, so setting the ratio on a copy leaves the caller's
 * picture as it was.
 */
#include "rendering/PlatformUtilities.h"

#include "image/ImageFile.h"

#include <QFontDatabase>

#include <algorithm>
#include <cmath>
#include <string>

namespace cutova {

std::optional<QImage> PlatformUtilities::cgImage(const QImage& picture) {
    if (picture.isNull()) return std::nullopt;
    QImage bitmap = picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    bitmap.setDevicePixelRatio(1);
    return bitmap;
}

QImage PlatformUtilities::image(const QImage& bitmap) {
    QImage picture = bitmap;
    picture.setDevicePixelRatio(1);
    return picture;
}

std::optional<QImage> PlatformUtilities::image(const QUrl& fileURL) {
    if (!fileURL.isLocalFile()) return std::nullopt;
    QImage picture = readImageFile(fileURL.toLocalFile());
    if (picture.isNull()) return std::nullopt;
    return picture;
}

QStringList PlatformUtilities::sortedFontFamilies() {
    QStringList families = QFontDatabase::families();
    // The keys are UTF-32 because comparing UTF-16 units would put U+1F600 (first unit D83D)
    // before U+FF21; by scalar value it comes after.
    std::vector<std::pair<std::u32string, QString>> keyed;
    keyed.reserve(size_t(families.size()));
    for (const QString& f : families)
        keyed.emplace_back(f.normalized(QString::NormalizationForm_C).toStdU32String(), f);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (auto& [key, name] : keyed)
        out.push_back(std::move(name));
    return out;
}

QFont PlatformUtilities::systemFont(double size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Logical pixels: at the 72 dpi the renderers draw with, a point is a pixel.
    if (std::isfinite(size) && size > 0) font.setPointSizeF(size);
    font.setWeight(weight);
    return font;
}

std::optional<QColor> PlatformUtilities::color(const ColorValue& c) {
    // The negated test also refuses NaN, for which both comparisons are false.
    for (const double v : {c.red, c.green, c.blue, c.alpha})
        if (!(v >= 0 && v <= 1)) return std::nullopt;
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

} // namespace cutova
