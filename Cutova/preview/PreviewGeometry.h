// Where a picture sits in the preview: fitted into an area with its aspect ratio kept and centred
// (letterboxed). The video surface draws frames into this rectangle and the on-canvas overlays
// place their handles in it, so both agree on where the canvas's pixels are. Pure functions.
#pragma once

#include <QRectF>
#include <QSizeF>

namespace cutova {

// `content` scaled to fit inside `area`, aspect kept, centred; an empty rectangle at the area's
// centre when either size is empty.
QRectF fittedRect(const QSizeF& content, const QRectF& area);

// The same in whole device pixels: the edges rounded so a frame is drawn without a half-pixel
// seam against the letterbox bars.
QRect fittedPixelRect(const QSize& content, const QRect& area);

} // namespace cutova
