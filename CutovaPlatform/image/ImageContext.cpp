/*
 * Draws an image into float pixels and turns them into the 8-bit or float frame the caller asked
 * for. The overloads that make a new frame or fill a texture work out a size and hand over to the
 * one that fills an existing frame. That one draws float destinations directly, draws others in
 * cache-sized bands when the image allows it, or else takes a pooled float frame and converts its
 * rows as they are finished. The same row converters serve these paths and convertFloatToRgba8.
 */
#include "image/ImageContext.h"

#include "image/ParallelRows.h"
#include "media/FrameConversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cutova {

namespace {

// Only the origin comes from the rectangle; the size is the destination's. Clamping comes before
// the cast because converting an out-of-range double to int is undefined, so an origin of minus
// infinity becomes -kLimit. Rounding is downwards, also below zero: -0.5 gives -1.
PixelRect regionOf(const ImageRect& rect, int w, int h) {
    const double x = std::clamp(std::floor(rect.x), double(-PixelRect::kLimit), double(PixelRect::kLimit));
    const double y = std::clamp(std::floor(rect.y), double(-PixelRect::kLimit), double(PixelRect::kLimit));
    return PixelRect{int(x), int(y), w, h}.normalized();
}

// NaN, infinite and negative sizes become 0, which callers treat as nothing to draw; 10.9 becomes
// 10 and 0.5 becomes 0.
int truncated(double v) {
    return std::isfinite(v) && v > 0 ? int(std::min(v, double(PixelRect::kLimit))) : 0;
}

inline uint8_t toByte(float v) {
    // The cast truncates, so adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128, and 1.0
    // gives 255.5, cut to 255.
    return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

#if defined(__SSE2__)
// Four premultiplied float pixels to 16 bytes, as toByte rounds each component.
inline __m128i toBytes(__m128 p0, __m128 p1, __m128 p2, __m128 p3) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    const auto q = [&](__m128 p) {
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(p, zero), one), scale), half));
    };
    // The values are already within 0 to 255, so the saturating packs change none of them and keep
    // the pixels in order.
    return _mm_packus_epi16(_mm_packs_epi32(q(p0), q(p1)), _mm_packs_epi32(q(p2), q(p3)));
}

// The pixel's colour divided by its alpha (zero where the alpha is not above zero), alpha kept.
inline __m128 unpremultiplied(__m128 p) {
    const __m128 a = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
    // Dividing by a zero alpha gives infinity; the comparison mask turns that into 0 before it can
    // reach the colour.
    const __m128 k = _mm_and_ps(_mm_cmpgt_ps(a, _mm_setzero_ps()), _mm_div_ps(_mm_set1_ps(1.0f), a));
    // Lanes 0 to 2 take the divided colour, lane 3 takes the untouched alpha.
    const __m128 colour = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    return _mm_or_ps(_mm_and_ps(colour, _mm_mul_ps(p, k)), _mm_andnot_ps(colour, a));
}
#endif

void floatRowToRgba8(const float* s, uint8_t* d, int n, bool straight) {
    // Both loops share i, s and d, so the scalar one picks up where the vector one stops: of 10
    // pixels, 8 go four at a time and 2 singly.
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4, s += 16, d += 16) {
        __m128 p[4] = {_mm_loadu_ps(s), _mm_loadu_ps(s + 4), _mm_loadu_ps(s + 8), _mm_loadu_ps(s + 12)};
        if (straight)
            for (__m128& q : p)
                q = unpremultiplied(q);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), toBytes(p[0], p[1], p[2], p[3]));
    }
#endif
    for (; i < n; ++i, s += 4, d += 4) {
        const float a = s[3];
        // A premultiplied 0.25 at alpha 0.5 gets k = 2 and is written as 0.5, that is 128.
        const float k = !straight ? 1.0f : a > 0 ? 1.0f / a : 0.0f;
        d[0] = toByte(s[0] * k);
        d[1] = toByte(s[1] * k);
        d[2] = toByte(s[2] * k);
        d[3] = toByte(a);
    }
}

// Alpha is not read, since premultiplied colour is already what shows over black: white at half
// opacity gives 128. The weights add up to 1, so full white stays 255.
void floatRowToGray8(const float* s, uint8_t* d, int n) {
    for (int i = 0; i < n; ++i, s += 4)
        d[i] = toByte(0.2126f * s[0] + 0.7152f * s[1] + 0.0722f * s[2]);
}

// One row of `width` float pixels into a row of `format` (grey, or premultiplied or straight
// RGBA8).
void floatRowTo8Bits(const float* s, uchar* d, int width, QImage::Format format) {
    if (format == QImage::Format_Grayscale8)
        floatRowToGray8(s, d, width);
    else
        floatRowToRgba8(s, d, width, format == QImage::Format_RGBA8888);
}
} // namespace

void convertFloatToRgba8(const QImage& floatFrame, QImage& into) {
    // bits() detaches a shared QImage, so it is called once here, before the rows are split; the
    // workers then write separate rows through the plain pointer.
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
        for (int r = begin; r < end; ++r) {
            float* p = reinterpret_cast<float*>(base + r * bpl);
            convertRgba8RowToFloat(rgba8.constScanLine(r), p, w);
            // For straight input the row now holds colour not yet multiplied by alpha, so it is
            // multiplied in place.
            if (!straight) continue;
            for (int i = 0; i < w; ++i, p += 4)
                p[0] *= p[3], p[1] *= p[3], p[2] *= p[3];
        }
    });
}

QImage ImageContext::render(const Image& image, const ImageRect& rect, QImage::Format format) const {
    const int w = truncated(rect.width), h = truncated(rect.height);
    if (w <= 0 || h <= 0) return {};
    QImage out(w, h, format);
    // QImage is null when its pixels cannot be allocated.
    if (out.isNull()) return {};
    render(image, rect, out);
    return out;
}

void ImageContext::render(const Image& image, const ImageRect& rect, QImage& into) const {
    const PixelRect region = regionOf(rect, into.width(), into.height());
    if (region.isEmpty()) return;
    const QImage::Format format = into.format();
    const bool known = format == kFloatFrameFormat || format == QImage::Format_Grayscale8 ||
                       format == QImage::Format_RGBA8888 || format == QImage::Format_RGBA8888_Premultiplied;
    // This replaces the caller's frame, which comes back as RGBA8888_Premultiplied;
    // floatRowTo8Bits relies on it, as it treats whatever is not grey as four bytes per pixel.
    if (!known) into = into.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (into.format() == kFloatFrameFormat) return renderRegion(image, region, into);
    const int band = cacheBandRows(region.width);
    if (region.height > band && image.node()->drawsInBands()) {
        // Drawn a cache-sized band at a time, each band converted while it is in cache: the float
        // pixels never cross memory.
        uchar* base = into.bits();
        const qsizetype bpl = into.bytesPerLine();
        // Read again because the conversion above may have changed it; the outer value is the
        // format the frame arrived with.
        const QImage::Format format = into.format();
        // The frame holds just rows r0 up to r1, so with r0 = 64 destination row 70 is read from
        // its row 6.
        forEachCacheBand(image, region, [&](const QImage& frame, int r0, int r1) {
            for (int r = r0; r < r1; ++r)
                floatRowTo8Bits(reinterpret_cast<const float*>(frame.constScanLine(r - r0)), base + r * bpl,
                                region.width, format);
        });
        return;
    }
    // Rows are converted as the recipe finishes them: a step that finishes a band at a time has
    // them converted while they are in cache.
    QImage pixels = acquireFloatFrame(QSize(region.width, region.height));
    if (pixels.isNull()) return;
    // Carries what the row callback needs through its void pointer, as that lambda captures
    // nothing. It lives on this stack, so callbacks must be over when renderRegion returns, and
    // the source pointer holds only while pixels keeps its buffer.
    struct Convert {
        const uchar* source;
        qsizetype sourceBytesPerLine;
        uchar* base;
        qsizetype bytesPerLine;
        int width;
        QImage::Format format;
    } convert{pixels.constBits(),  pixels.bytesPerLine(), into.bits(),
              into.bytesPerLine(), region.width,          into.format()};
    renderRegion(image, region, pixels,
                 {&convert, [](void* context, int first, int count) {
                      const Convert& c = *static_cast<const Convert*>(context);
                      // parallelRows counts from 0, so the share is moved by first: with first =
                      // 64, the share 8 to 16 converts rows 72 to 80.
                      parallelRows(count, [&](int begin, int end) {
                          for (int r = first + begin; r < first + end; ++r)
                              floatRowTo8Bits(
                                  reinterpret_cast<const float*>(c.source + r * c.sourceBytesPerLine),
                                  c.base + r * c.bytesPerLine, c.width, c.format);
                      });
                  }});
}

Result<void, ComputeError> ImageContext::render(const Image& image, const ImageRect& rect,
                                                ComputeTexture& texture) const {
    // Refused renders are counted too. fetch_add returns the count before this call, so
    // setFailsNthTextureRender(2) refuses the third render after it.
    const int nth = textureRenders_.fetch_add(1);
    if (failTextures_.load() || nth == failNth_.load())
        return Failure{ComputeError{QStringLiteral("The render destination is not available.")}};
    const int w = std::min(truncated(rect.width), texture.width());
    const int h = std::min(truncated(rect.height), texture.height());
    // An empty size is a success that leaves the texture as it was.
    if (w <= 0 || h <= 0) return {};
    // The view wraps the texture's own memory, so drawing into it fills the texture. Its format
    // must stay one that render accepts as it is; a conversion would move the pixels to a new
    // buffer and the texture would get nothing.
    QImage view(texture.row(0), w, h, texture.frame().bytesPerLine(), QImage::Format_RGBA8888_Premultiplied);
    render(image, {rect.x, rect.y, double(w), double(h)}, view);
    return {};
}

} // namespace cutova
