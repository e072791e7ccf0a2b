// A rounded rectangle filled without antialiasing as a few pixel-aligned rectangles: the rows of
// each corner step in by where the circle crosses them, the rest is one rectangle. The raster
// engine fills such rectangles as plain spans, where a rounded path is built, flattened and
// scan-converted for every clip of every paint. Pixel-aligned, so no row is covered twice and a
// translucent colour blends once. Main thread (painting).
#pragma once

#include <QColor>
#include <QPainter>
#include <QRect>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace cutova {

inline void fillSteppedRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
    const int left = int(std::lround(rect.left())), right = int(std::lround(rect.right()));
    const int top = int(std::lround(rect.top())), bottom = int(std::lround(rect.bottom()));
    const int width = right - left, height = bottom - top;
    if (width <= 0 || height <= 0) return;
    const double r = std::clamp(radius, 0.0, std::min(width, height) / 2.0);
    const int rows = int(std::ceil(r));
    // The corner rows, top and bottom at once; a row inset past the middle is left out.
    for (int k = 0; k < rows && 2 * k < height; ++k) {
        const double dy = r - (k + 0.5);
        const int inset = int(std::lround(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
        if (2 * inset >= width) continue;
        painter.fillRect(QRect(left + inset, top + k, width - 2 * inset, 1), color);
        if (height - 1 - k != k) painter.fillRect(QRect(left + inset, bottom - 1 - k, width - 2 * inset, 1), color);
    }
    if (height > 2 * rows) painter.fillRect(QRect(left, top + rows, width, height - 2 * rows), color);
}

} // namespace cutova
