// Pixel conversions between the decoders' RGBA8 frames and the float pipeline, and display
// transforms. Pure functions; any thread; the `into` forms write into a caller's frame (from a
// FramePool) and allocate nothing.
#pragma once

#include <QImage>
#include <QTransform>

#include <cstdint>

namespace cutova {

inline constexpr QImage::Format kFloatFrameFormat = QImage::Format_RGBA32FPx4_Premultiplied;

// RGBA8888 bytes → float RGBA of the same size, each component divided by 255: premultiplied
// when the bytes are (or opaque). `into` must already have that size and kFloatFrameFormat.
void convertRgba8ToFloat(const QImage& rgba8, QImage& into);
// Any picture → premultiplied float RGBA (a picture with straight alpha is premultiplied).
QImage toFloatFrame(const QImage& image);
// One row of `pixels` RGBA8 pixels to float RGBA, each component divided by 255 (no
// premultiplying).
void convertRgba8RowToFloat(const uint8_t* rgba, float* out, int pixels);
// Premultiplied float RGBA → RGBA8888 (premultiplied), rounding to nearest.
QImage toRgba8(const QImage& floatFrame);

// The picture as displayed under a preferred transform (translation ignored: the result starts
// at (0, 0)). Quarter turns and mirrors move pixels exactly; other transforms resample.
QImage applyDisplayTransform(const QImage& image, const QTransform& transform);

// The size a `size` picture displays at under `transform` (absolute values, translation ignored).
QSizeF displaySize(QSizeF size, const QTransform& transform);

} // namespace cutova
