#include "image/ImageContext.h"

#include "image/ParallelRows.h"
#include "media/FrameConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cutova {

namespace {

PixelRect regionOf(const ImageRect& rect, int w, int h) {
    const double x = std::clamp(std::floor(rect.x), double(-PixelRect::kLimit), double(PixelRect::kLimit));
    const double y = std::clamp(std::floor(rect.y), double(-PixelRect::kLimit), double(PixelRect::kLimit));
    return PixelRect{int(x), int(y), w, h}.normalized();
}

int truncated(double v) {
    return std::isfinite(v) && v > 0 ? int(std::min(v, double(PixelRect::kLimit))) : 0;
}

inline uint8_t toByte(float v) {
    return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

void floatRowToRgba8(const float* s, uint8_t* d, int n, bool straight) {
    if (!straight) {
        for (int i = 0; i < 4 * n; ++i)
            d[i] = toByte(s[i]);
        return;
    }
    for (int i = 0; i < n; ++i, s += 4, d += 4) {
        const float a = s[3];
        const float k = a > 0 ? 1.0f / a : 0.0f;
        d[0] = toByte(s[0] * k);
        d[1] = toByte(s[1] * k);
        d[2] = toByte(s[2] * k);
        d[3] = toByte(a);
    }
}

void floatRowToGray8(const float* s, uint8_t* d, int n) {
    for (int i = 0; i < n; ++i, s += 4)
        d[i] = toByte(0.2126f * s[0] + 0.7152f * s[1] + 0.0722f * s[2]);
}

} // namespace

void convertFloatToRgba8(const QImage& floatFrame, QImage& into) {
    uchar* base = into.bits();
    const qsizetype bpl = into.bytesPerLine();
    const bool straight = into.format() == QImage::Format_RGBA8888;
    const int w = std::min(floatFrame.width(), into.width());
    parallelRows(std::min(floatFrame.height(), into.height()), [&](int begin, int end) {
        for (int r = begin; r < end; ++r)
            floatRowToRgba8(reinterpret_cast<const float*>(floatFrame.constScanLine(r)), base + r * bpl, w,
                            straight);
    });
}

void convertRgba8ToFloatFrame(const QImage& rgba8, QImage& into) {
    uchar* base = into.bits();
    const qsizetype bpl = into.bytesPerLine();
    const int w = std::min(rgba8.width(), into.width());
    const bool straight = rgba8.format() == QImage::Format_RGBA8888;
    parallelRows(std::min(rgba8.height(), into.height()), [&](int begin, int end) {
        const QImage in(rgba8.constScanLine(begin), w, end - begin, rgba8.bytesPerLine(), rgba8.format());
        QImage out(base + begin * bpl, w, end - begin, bpl, kFloatFrameFormat);
        convertRgba8ToFloat(in, out);
        if (!straight) return;
        for (int r = 0; r < end - begin; ++r) {
            float* p = reinterpret_cast<float*>(base + (begin + r) * bpl);
            for (int i = 0; i < w; ++i, p += 4)
                p[0] *= p[3], p[1] *= p[3], p[2] *= p[3];
        }
    });
}

QImage ImageContext::render(const Image& image, const ImageRect& rect, QImage::Format format) const {
    const int w = truncated(rect.width), h = truncated(rect.height);
    if (w <= 0 || h <= 0) return {};
    QImage out(w, h, format);
    if (out.isNull()) return {};
    render(image, rect, out);
    return out;
}

void ImageContext::render(const Image& image, const ImageRect& rect, QImage& into) const {
    const PixelRect region = regionOf(rect, into.width(), into.height());
    if (region.isEmpty()) return;
    if (into.format() == kFloatFrameFormat) return renderRegion(image, region, into);
    const QImage pixels = renderRegion(image, region);
    if (pixels.isNull()) return;
    if (into.format() == QImage::Format_Grayscale8) {
        uchar* base = into.bits();
        const qsizetype bpl = into.bytesPerLine();
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                floatRowToGray8(reinterpret_cast<const float*>(pixels.constScanLine(r)), base + r * bpl,
                                region.width);
        });
        return;
    }
    if (into.format() != QImage::Format_RGBA8888 && into.format() != QImage::Format_RGBA8888_Premultiplied)
        into = into.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    convertFloatToRgba8(pixels, into);
}

Result<void, ComputeError> ImageContext::render(const Image& image, const ImageRect& rect,
                                                ComputeTexture& texture) const {
    const int nth = textureRenders_.fetch_add(1);
    if (failTextures_.load() || nth == failNth_.load())
        return Failure{ComputeError{QStringLiteral("The render destination is not available.")}};
    const int w = std::min(truncated(rect.width), texture.width());
    const int h = std::min(truncated(rect.height), texture.height());
    if (w <= 0 || h <= 0) return {};
    QImage view(texture.row(0), w, h, texture.frame().bytesPerLine(), QImage::Format_RGBA8888_Premultiplied);
    render(image, {rect.x, rect.y, double(w), double(h)}, view);
    return {};
}

} // namespace cutova
