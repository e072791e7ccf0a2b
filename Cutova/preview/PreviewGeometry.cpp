/*
 * Scales a picture by the smaller of the two axis ratios, then rounds that result's edges for
 * whole-pixel drawing.
 */
#include "preview/PreviewGeometry.h"

#include <cmath>

namespace cutova {

QRectF fittedRect(const QSizeF& content, const QRectF& area) {
    if (content.isEmpty() || area.isEmpty()) return QRectF(area.center(), QSizeF(0, 0));
    const double scale = std::min(area.width() / content.width(), area.height() / content.height());
    const QSizeF size(content.width() * scale, content.height() * scale);
    return QRectF(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                  size.width(), size.height());
}

QRect fittedPixelRect(const QSize& content, const QRect& area) {
    const QRectF f = fittedRect(QSizeF(content), QRectF(area));
    if (f.isEmpty()) return QRect(area.center(), QSize(0, 0));
    const int left = int(std::lround(f.left()));
    const int top = int(std::lround(f.top()));
    const int right = int(std::lround(f.right()));
    const int bottom = int(std::lround(f.bottom()));
    // QRect's second corner is inclusive, hence the minus one. Rounding edges, not the size, keeps
    // both on the pixel grid: 1920x1080 in 1000x1000 spans 218.75 to 781.25, giving rows 219 to
    // 780.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

} // namespace cutova
