#include "image/FitImage.h"

namespace cutova {

Image fitImage(const Image& image, const ImageRect& rect) {
    const ImageRect e = image.extent();
    if (e.isEmpty() || e.isInfinite() || !(rect.width > 0 && rect.height > 0)) return Image::empty();
    double scale = 0, dx = 0, dy = 0;
    if (e.width / e.height <= rect.width / rect.height) {
        scale = rect.height / e.height;
        dx = (rect.width - e.width * scale) / 2;
    } else {
        scale = rect.width / e.width;
        dy = (rect.height - e.height * scale) / 2;
    }
    const Affine2D t = Affine2D::translation(-e.x, -e.y)
                           .concatenating(Affine2D::scale(scale, scale))
                           .concatenating(Affine2D::translation(dx, dy));
    if (scale <= 1) return image.transformed(t).cropped(rect);
    // Enlarged, the outermost source pixels would be blended with the transparent outside over
    // half a source pixel, a dark rim as wide as the enlargement (a 1×1 or 17×9 picture fades to
    // black from its middle): the edge pixels are extended instead, and the picture cropped to
    // where it lies.
    const ImageRect placed{dx, dy, e.width * scale, e.height * scale};
    return image.clampedToExtent().transformed(t).cropped(placed).cropped(rect);
}

} // namespace cutova
