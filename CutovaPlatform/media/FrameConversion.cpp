/*
 * Widens 8-bit RGBA to float row by row, narrows it back with clamping, and turns or mirrors whole
 * pictures. toFloatFrame brings a picture to premultiplied RGBA8, then goes through
 * convertRgba8ToFloat, which hands each row to convertRgba8RowToFloat. applyDisplayTransform
 * copies pixels for quarter turns and mirrors and leaves other transforms to Qt's smooth
 * resampling. No state is shared, so calls need no order.
 */
#include "media/FrameConversion.h"

#include <QPainter>

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cutova {

void convertRgba8RowToFloat(const uint8_t* s, float* d, int pixels) {
    const int count = 4 * pixels;
    int i = 0;
#if defined(__SSE2__)
    const __m128 k = _mm_set1_ps(1.0f / 255.0f);
    const __m128i z = _mm_setzero_si128();
    // Four pixels a pass, with unaligned loads and stores, so a row may start anywhere.
    // Interleaving with zero widens bytes to 32-bit integers. Six pixels are 24 components: 16
    // here and 8 in the loop below, which uses the same factor.
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
        _mm_storeu_ps(d + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z)), k));
        _mm_storeu_ps(d + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z)), k));
        _mm_storeu_ps(d + i + 8, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z)), k));
        _mm_storeu_ps(d + i + 12, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z)), k));
    }
#endif
    for (; i < count; ++i)
        d[i] = float(s[i]) * (1.0f / 255.0f);
}

namespace {

// The quarter-turn or mirror a transform is, as where source (x, y) lands, or false.
bool isAxisAligned(const QTransform& t) {
    const auto unit = [](double v) { return v == 0.0 || v == 1.0 || v == -1.0; };
    // Both tests are needed: the shear (1, 1, 0, 1) has determinant 1 but fails the type test,
    // while (1, 1, -1, 1), a turn by 45 degrees with scaling, passes that and fails on its
    // determinant of 2.
    return t.type() <= QTransform::TxRotate && unit(t.m11()) && unit(t.m12()) && unit(t.m21()) &&
           unit(t.m22()) && std::abs(t.m11() * t.m22() - t.m12() * t.m21()) == 1.0;
}
} // namespace

void convertRgba8ToFloat(const QImage& rgba8, QImage& into) {
    const int w = rgba8.width(), h = rgba8.height();
    // `into` should be the only QImage on its pixels: scanLine detaches a shared one, and the rows
    // would land in a new copy.
    for (int y = 0; y < h; ++y)
        convertRgba8RowToFloat(rgba8.constScanLine(y), reinterpret_cast<float*>(into.scanLine(y)), w);
}

QImage toFloatFrame(const QImage& image) {
    if (image.format() == kFloatFrameFormat) return image;
    // Float frames are premultiplied: a picture with straight alpha is premultiplied first.
    const QImage rgba8 = image.format() == QImage::Format_RGBA8888_Premultiplied
                             ? image
                             : image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    QImage out(rgba8.size(), kFloatFrameFormat);
    convertRgba8ToFloat(rgba8, out);
    return out;
}

QImage toRgba8(const QImage& floatFrame) {
    QImage out(floatFrame.size(), QImage::Format_RGBA8888_Premultiplied);
    const int w = floatFrame.width();
    for (int y = 0; y < floatFrame.height(); ++y) {
        const float* s = reinterpret_cast<const float*>(floatFrame.constScanLine(y));
        uint8_t* d = out.scanLine(y);
        for (int i = 0; i < w * 4; ++i) {
            // Clamped before the cast, since converting an out-of-range float to uint8_t is
            // undefined. 0.5 becomes 127.5 + 0.5 = 128.
            const float v = s[i] < 0.f ? 0.f : (s[i] > 1.f ? 1.f : s[i]);
            d[i] = uint8_t(v * 255.0f + 0.5f);
        }
    }
    return out;
}

QSizeF displaySize(QSizeF size, const QTransform& transform) {
    const QTransform linear(transform.m11(), transform.m12(), transform.m21(), transform.m22(), 0, 0);
    // A quarter turn (0, 1, -1, 0) maps 1920x1080 to a rectangle starting at x = -1080, which
    // displays as 1080x1920.
    const QRectF r = linear.mapRect(QRectF(QPointF(0, 0), size));
    return {std::abs(r.width()), std::abs(r.height())};
}

QImage applyDisplayTransform(const QImage& image, const QTransform& transform) {
    if (image.isNull() || transform.isIdentity()) return image;
    const QTransform linear(transform.m11(), transform.m12(), transform.m21(), transform.m22(), 0, 0);
    if (!isAxisAligned(linear)) {
        QImage out = image.transformed(linear, Qt::SmoothTransformation);
        // Resampling may change the format, for instance to gain alpha for uncovered corners, so
        // the caller's format is restored.
        return out.format() == image.format() ? out : out.convertToFormat(image.format());
    }
    // Exact remap: destination pixel (X, Y) takes the source pixel whose centre maps there.
    const QRectF bounds = linear.mapRect(QRectF(0, 0, image.width(), image.height()));
    const int w = int(std::lround(bounds.width())), h = int(std::lround(bounds.height()));
    QImage out(w, h, image.format());
    const QTransform inverse = linear.inverted();
    const int bpp = image.depth() / 8;
    for (int y = 0; y < h; ++y) {
        uchar* d = out.scanLine(y);
        // Along a row the source moves by whole pixels: (m11, m12) of the inverse.
        const QPointF p = inverse.map(QPointF(bounds.left() + 0.5, bounds.top() + y + 0.5));
        // Mapping pixel centres keeps the result half a pixel away from whole numbers, so floor
        // cannot slip to a neighbour. For a 4x2 picture under (0, 1, -1, 0), destination (0, 0)
        // has its centre at (-1.5, 0.5), which maps back to (0.5, 1.5): source pixel (0, 1). stepY
        // is then -1, so the next pixel comes from (0, 0).
        int sx = int(std::floor(p.x())), sy = int(std::floor(p.y()));
        const int stepX = int(inverse.m11()), stepY = int(inverse.m12());
        for (int x = 0; x < w; ++x, sx += stepX, sy += stepY)
            std::memcpy(d + x * bpp, image.constScanLine(sy) + sx * bpp, size_t(bpp));
    }
    return out;
}

} // namespace cutova
