// Affine2D: a 2-D affine map in image space with the platform's six coefficients: a point
// (x, y) goes to (a·x + c·y + tx, b·x + d·y + ty). The builders follow the platform's append
// order: t.translated(…), t.scaled(…) and t.rotated(…) apply the NEW step first and then t, and
// a.concatenating(b) applies a first, then b. Plain value; any thread.
//   Affine2D::identity().translated(10, 0).scaled(2, 2).apply({1, 1}) == (12, 2)
#pragma once

#include <QPointF>

namespace cutova {

struct Affine2D {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Affine2D identity() { return {}; }
    static Affine2D translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static Affine2D scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Counter-clockwise for positive angles (y up), radians.
    static Affine2D rotation(double radians);

    // New step first, then this map.
    Affine2D translated(double dx, double dy) const { return translation(dx, dy).concatenating(*this); }
    Affine2D scaled(double sx, double sy) const { return scale(sx, sy).concatenating(*this); }
    Affine2D rotated(double radians) const { return rotation(radians).concatenating(*this); }
    // This map first, then `then`.
    Affine2D concatenating(const Affine2D& then) const;
    // The inverse; none-like identity is never returned for a singular map: check isInvertible.
    Affine2D inverted() const;
    bool isInvertible() const;
    bool isIdentity() const { return *this == Affine2D{}; }

    QPointF apply(QPointF p) const { return {a * p.x() + c * p.y() + tx, b * p.x() + d * p.y() + ty}; }

    bool operator==(const Affine2D&) const = default;
};

} // namespace cutova
