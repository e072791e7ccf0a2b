// Rectangles of the image layer: ImageRect is a rectangle in image space (doubles, y up, origin
// bottom-left, possibly empty or infinite); PixelRect is a block of whole pixels in the same
// space. Plain values; any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace cutova {

struct ImageRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // The extent of an image that covers the whole plane (solid colours, clamped images).
    static ImageRect infinite() { return {-kInfinity, -kInfinity, kInfinity, kInfinity}; }

    // Not a positive area (a NaN side counts as empty).
    bool isEmpty() const { return !(width > 0 && height > 0); }
    bool isInfinite() const { return !isEmpty() && (std::isinf(width) || std::isinf(height)); }
    double right() const { return std::isinf(width) ? kInfinity : x + width; }
    double top() const { return std::isinf(height) ? kInfinity : y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }

    ImageRect intersected(const ImageRect& o) const {
        if (isEmpty() || o.isEmpty()) return {};
        const double l = std::max(x, o.x), b = std::max(y, o.y);
        const double r = std::min(right(), o.right()), t = std::min(top(), o.top());
        if (!(r > l && t > b)) return {};
        return {l, b, (std::isinf(r) || std::isinf(l)) ? kInfinity : r - l,
                (std::isinf(t) || std::isinf(b)) ? kInfinity : t - b};
    }
    // The smallest rectangle holding both; an empty side is ignored.
    ImageRect united(const ImageRect& o) const {
        if (isEmpty()) return o.isEmpty() ? ImageRect{} : o;
        if (o.isEmpty()) return *this;
        const double l = std::min(x, o.x), b = std::min(y, o.y);
        const double r = std::max(right(), o.right()), t = std::max(top(), o.top());
        return {l, b, (std::isinf(r) || std::isinf(l)) ? kInfinity : r - l,
                (std::isinf(t) || std::isinf(b)) ? kInfinity : t - b};
    }
    ImageRect insetBy(double dx, double dy) const {
        if (isEmpty() || isInfinite()) return *this;
        const ImageRect r{x + dx, y + dy, width - 2 * dx, height - 2 * dy};
        return r.isEmpty() ? ImageRect{} : r;
    }
    bool operator==(const ImageRect&) const = default;
};

// Whole pixels [x, x + width) × [y, y + height), y up.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    // Far enough for any frame, small enough that sums stay inside int.
    static constexpr int kLimit = 1 << 28;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    int right() const { return x + width; }
    int top() const { return y + height; }

    // The pixels that touch `r` (outward rounding), clipped to ±kLimit.
    static PixelRect covering(const ImageRect& r) {
        if (r.isEmpty()) return {};
        const auto clampd = [](double v) { return std::clamp(v, double(-kLimit), double(kLimit)); };
        const int l = int(std::floor(clampd(r.x))), b = int(std::floor(clampd(r.y)));
        const int rr = int(std::ceil(clampd(r.right()))), t = int(std::ceil(clampd(r.top())));
        return PixelRect{l, b, rr - l, t - b}.normalized();
    }
    PixelRect intersected(const PixelRect& o) const {
        const int l = std::max(x, o.x), b = std::max(y, o.y);
        const int r = std::min(right(), o.right()), t = std::min(top(), o.top());
        return PixelRect{l, b, r - l, t - b}.normalized();
    }
    PixelRect outset(int d) const {
        return isEmpty() ? *this : PixelRect{x - d, y - d, width + 2 * d, height + 2 * d};
    }
    PixelRect normalized() const { return isEmpty() ? PixelRect{} : *this; }
    ImageRect toImageRect() const { return {double(x), double(y), double(width), double(height)}; }
    bool operator==(const PixelRect&) const = default;
};

} // namespace cutova
