/*
 * Builds, composes and inverts 2-D affine maps held as six doubles.
 */
#include "image/Affine2D.h"

#include <cmath>

namespace cutova {

Affine2D Affine2D::rotation(double radians) {
    const double s = std::sin(radians), c = std::cos(radians);
    return {c, s, -s, c, 0, 0};
}

Affine2D Affine2D::concatenating(const Affine2D& t) const {
    return {a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
            c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

bool Affine2D::isInvertible() const {
    const double det = a * d - b * c;
    return std::isfinite(det) && det != 0 && std::isfinite(tx) && std::isfinite(ty);
}

Affine2D Affine2D::inverted() const {
    const double det = a * d - b * c;
    // A singular or non-finite map comes back unchanged, before det serves as a divisor.
    if (!isInvertible()) return *this;
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    // The new offset is the old one sent through the inverted linear part and negated: scale 2
    // with tx 10 gives ia 0.5 and tx -5.
    return {ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

} // namespace cutova
