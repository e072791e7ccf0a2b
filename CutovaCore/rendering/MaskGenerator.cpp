/*
 * Draws a grey shape mask into a bitmap, then places, blurs and inverts it as an Image.
 * generateMask refuses unusable frames, reads its settings through read and fraction, and fills
 * the shape in a bitmap whose origin is 0,0. That bitmap is moved to the frame's own origin before
 * the filters run, and each filter's result is cropped back to the frame. A filter that gives no
 * result leaves the mask of the step before.
 */
#include "rendering/MaskGenerator.h"

#include "image/BitmapContext.h"
#include "image/Filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cutova {

namespace {

double read(const std::map<QString, double>& p, const char* key, double fallback) {
    const auto it = p.find(QString::fromLatin1(key));
    return it != p.end() && std::isfinite(it->second) ? it->second : fallback;
}

double fraction(const std::map<QString, double>& p, const char* key, double fallback) {
    return std::clamp(read(p, key, fallback), -4.0, 4.0);
}

Image white(const ImageRect& frame) {
    return Image::solid({1, 1, 1, 1}).cropped(frame);
}

} // namespace

Image MaskGenerator::generateMask(const std::map<QString, double>& p, const ImageRect& frame) {
    const double W = frame.width, H = frame.height;
    if (!std::isfinite(frame.x) || !std::isfinite(frame.y) || !std::isfinite(W) || !std::isfinite(H) ||
        W < 1 || H < 1 || W > kMaxSide || H > kMaxSide)
        return white(frame);
    // The bounds check has to come first: converting NaN or an out-of-range double to int is
    // undefined.
    const int pw = int(W), ph = int(H);

    const bool ellipse = read(p, "maskShape", 0) >= 0.5;
    const double cx = fraction(p, "maskCenterX", 0.5), cy = fraction(p, "maskCenterY", 0.5);
    const double expansion = fraction(p, "maskExpansion", 0);
    // Expansion is added to both fractions before scaling: width 0.4, height 0.3 and expansion 0.1
    // give a 960 × 432 shape in a 1920 × 1080 frame.
    const double sw = (fraction(p, "maskWidth", 0.4) + expansion) * W;
    const double sh = (fraction(p, "maskHeight", 0.3) + expansion) * H;
    const double rotation = std::fmod(read(p, "maskRotation", 0), 360.0) * std::numbers::pi / 180.0;
    const double feather = read(p, "maskFeather", 20);
    const bool invert = read(p, "maskInvert", 0) >= 0.5;

    BitmapContext context(BitmapContext::Kind::gray8, pw, ph);
    if (!context.isValid()) return white(frame);
    context.setFillGray(0);
    context.fillRect(QRectF(0, 0, pw, ph));
    context.saveState();
    // The bitmap counts y from its bottom edge, the parameters from the top; turning its axes by
    // a negative angle turns the shape clockwise as the picture is shown.
    context.translate(cx * W, (1 - cy) * H);
    context.rotate(-rotation);
    context.setFillGray(1);
    // Centred on the origin, so that the rotation turns the shape about its own centre.
    const QRectF shape(-sw / 2, -sh / 2, sw, sh);
    if (ellipse)
        context.fillEllipse(shape);
    else
        context.fillRect(shape);
    context.restoreState();

    const QImage bitmap = context.makeImage();
    if (bitmap.isNull()) return white(frame);
    Image mask = Image::fromFrame(bitmap).transformed(Affine2D::translation(frame.x, frame.y));

    if (feather > 0) {
        // At a frame width of 3840 the default 20 becomes a radius of 40, the same share of the
        // picture.
        const double radius = std::min(feather * W / 1920.0, W);
        if (auto blurred = applyFilter(QStringLiteral("CIGaussianBlur"),
                                       {{FilterKey::image, mask}, {FilterKey::radius, radius}}))
            mask = blurred->cropped(frame);
    }
    if (invert) {
        if (auto inverted = applyFilter(QStringLiteral("CIColorInvert"), {{FilterKey::image, mask}}))
            mask = inverted->cropped(frame);
    }
    return mask;
}

} // namespace cutova
