/*
 * Converts images of four-float RGBA pixels into planar YUV, with one code path per layout.
 * convertFloatToYuv picks the path: 8-bit 4:2:0 runs through the SSE2 routine convert420 where the
 * build has SSE2, and the 10-bit layouts run through the template convertGeneric. Both paths clamp
 * the input, compute luma per pixel and compute chroma from the mean colour of a block. They must
 * keep the same weights, offsets and rounding, because convert420 hands an odd last row to
 * convertGeneric. No state survives a call.
 */
#include "media/detail/YuvConversion.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace cutova::detail {

namespace {

// BT.709 luma weights and the chroma scales (B − Y)/1.8556 and (R − Y)/1.5748.
constexpr float kKr = 0.2126f, kKg = 0.7152f, kKb = 0.0722f;
// Pure blue has b − y = 1 − 0.0722 = 0.9278, which this scale maps to exactly 0.5; red works the
// same way.
constexpr float kCbScale = 0.5f / (1.0f - kKb), kCrScale = 0.5f / (1.0f - kKr);

// Clamping first keeps the later code values inside their range, so the narrowing casts to 8 or 16
// bits cannot wrap.
inline float clamp01(float v) {
    return v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
}

struct Yuv {
    float y, cb, cr; // y in 0…1, chroma in −0.5…0.5
};
inline Yuv toYuv(float r, float g, float b) {
    const float y = kKr * r + kKg * g + kKb * b;
    return {y, (b - y) * kCbScale, (r - y) * kCrScale};
}

// Limited-range code values at a bit depth: Y 16…235, chroma 16…240 (scaled for 10 bits).
template <int Bits> inline int lumaCode(float y) {
    // The factor is 1 at 8 bits and 4 at 10 bits, so 10-bit black is 64 and white is 940.
    constexpr float scale = float(1 << (Bits - 8));
    // The cast truncates, so adding 0.5 rounds to nearest; this works because the sum is positive.
    // For y = 0.5 at 8 bits: 16 + 109.5 + 0.5 = 126.
    return int((16.f + 219.f * y) * scale + 0.5f);
}
template <int Bits> inline int chromaCode(float c) {
    constexpr float scale = float(1 << (Bits - 8));
    // Even the lowest chroma, −0.5, gives 16 before scaling, so truncation after adding 0.5 still
    // rounds correctly.
    return int((128.f + 224.f * c) * scale + 0.5f);
}

// The straightforward form for every layout: one pixel (or chroma block) at a time.
template <typename T, int Bits, int SX, int SY, bool Alpha>
void convertGeneric(const QImage& frame, uint8_t* const planes[4], const int strides[4]) {
    const int w = frame.width(), h = frame.height();
    // Rounds up so that a partial block at the edge still gets a chroma sample: a width of 5 with
    // SX = 2 gives 3 columns.
    const int cw = (w + SX - 1) / SX, ch = (h + SY - 1) / SY;
    auto pixel = [&](int x, int y, float& r, float& g, float& b, float& a) {
        const float* p = reinterpret_cast<const float*>(frame.constScanLine(y)) + 4 * x;
        a = clamp01(p[3]);
        r = clamp01(p[0]);
        g = clamp01(p[1]);
        b = clamp01(p[2]);
        // Divides the alpha back out, so 0.25 at alpha 0.5 becomes 0.5. Zero alpha is left out to
        // avoid dividing by zero, and full alpha needs no change. The min catches colours larger
        // than their alpha, such as 0.6 at 0.5.
        if (Alpha && a > 0.f && a < 1.f) {
            r = std::min(1.f, r / a);
            g = std::min(1.f, g / a);
            b = std::min(1.f, b / a);
        }
    };
    for (int y = 0; y < h; ++y) {
        T* yRow = reinterpret_cast<T*>(planes[0] + ptrdiff_t(y) * strides[0]);
        // Plane 3 is touched only in layouts with alpha; convert420 passes a null pointer there.
        T* aRow = Alpha ? reinterpret_cast<T*>(planes[3] + ptrdiff_t(y) * strides[3]) : nullptr;
        for (int x = 0; x < w; ++x) {
            float r, g, b, a;
            pixel(x, y, r, g, b, a);
            yRow[x] = T(lumaCode<Bits>(toYuv(r, g, b).y));
            // Alpha uses the full code range, unlike luma: at 10 bits, 1.0 becomes 1023 and 0.5
            // becomes 512.
            if (Alpha) aRow[x] = T(int(a * float((1 << Bits) - 1) + 0.5f));
        }
    }
    for (int cy = 0; cy < ch; ++cy) {
        T* cbRow = reinterpret_cast<T*>(planes[1] + ptrdiff_t(cy) * strides[1]);
        T* crRow = reinterpret_cast<T*>(planes[2] + ptrdiff_t(cy) * strides[2]);
        for (int cx = 0; cx < cw; ++cx) {
            float sr = 0, sg = 0, sb = 0;
            int n = 0;
            for (int dy = 0; dy < SY; ++dy)
                for (int dx = 0; dx < SX; ++dx) {
                    // Positions past the right or bottom edge repeat the last pixel. With w = 5,
                    // the block at cx = 2 reads column 4 twice.
                    const int x = std::min(w - 1, cx * SX + dx), y = std::min(h - 1, cy * SY + dy);
                    float r, g, b, a;
                    pixel(x, y, r, g, b, a);
                    sr += r;
                    sg += g;
                    sb += b;
                    ++n;
                }
            // The conversion is linear, so converting the mean colour gives the same chroma as
            // averaging each pixel's chroma, with one conversion instead of several.
            const Yuv c = toYuv(sr / float(n), sg / float(n), sb / float(n));
            cbRow[cx] = T(chromaCode<Bits>(c.cb));
            crRow[cx] = T(chromaCode<Bits>(c.cr));
        }
    }
}

#if defined(__SSE2__)
// 8-bit 4:2:0, eight pixels of two rows at a time: the export hot path at 1080p.
struct Lanes {
    // One vector per channel, each holding that channel for four neighbouring pixels.
    __m128 r, g, b;
};
// Four float RGBA pixels → clamped R, G, B lanes.
inline Lanes load4(const float* p) {
    // Unaligned loads, so the row pointer needs no 16-byte alignment. The call reads 16 floats, so
    // four whole pixels must remain in the row.
    __m128 p0 = _mm_loadu_ps(p), p1 = _mm_loadu_ps(p + 4), p2 = _mm_loadu_ps(p + 8),
           p3 = _mm_loadu_ps(p + 12);
    // Turns four RGBA pixels into four channel vectors; the alpha vector in p3 is then dropped.
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.f);
    return {_mm_min_ps(_mm_max_ps(p0, zero), one), _mm_min_ps(_mm_max_ps(p1, zero), one),
            _mm_min_ps(_mm_max_ps(p2, zero), one)};
}
inline __m128 luma(const Lanes& l) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(l.r, _mm_set1_ps(kKr)), _mm_mul_ps(l.g, _mm_set1_ps(kKg))),
                      _mm_mul_ps(l.b, _mm_set1_ps(kKb)));
}
// Eight code values (as floats, two vectors) → eight bytes.
inline void store8(uint8_t* out, __m128 lo, __m128 hi) {
    // Truncates, so callers must have added the rounding 0.5 already. The two packs then narrow
    // with saturation from 32 to 16 to 8 bits, and only the low eight bytes are stored.
    const __m128i a = _mm_cvttps_epi32(lo), b = _mm_cvttps_epi32(hi);
    const __m128i words = _mm_packs_epi32(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}
inline __m128 lumaCodes(__m128 y) {
    // 16.5 is the black level 16 plus the rounding 0.5, matching lumaCode<8>.
    return _mm_add_ps(_mm_mul_ps(y, _mm_set1_ps(219.f)), _mm_set1_ps(16.5f));
}
// Pairs of neighbours summed: (a0+a1, a2+a3, b0+b1, b2+b3).
inline __m128 pairSums(__m128 a, __m128 b) {
    // The first shuffle gathers the even lanes (a0, a2, b0, b2), the second the odd ones (a1, a3,
    // b1, b3).
    return _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                      _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}

void convert420(const QImage& frame, uint8_t* const planes[4], const int strides[4]) {
    const int w = frame.width(), h = frame.height();
    // The largest multiple of 8 not above w: a width of 21 gives 16, and the scalar loop below
    // takes columns 16 to 20.
    const int vectorWidth = w & ~7;
    const __m128 quarter = _mm_set1_ps(0.25f);
    // Needs a full pair of rows, so an odd last row is left for the step after the loop.
    for (int y = 0; y + 1 < h; y += 2) {
        const float* row0 = reinterpret_cast<const float*>(frame.constScanLine(y));
        const float* row1 = reinterpret_cast<const float*>(frame.constScanLine(y + 1));
        uint8_t* y0 = planes[0] + ptrdiff_t(y) * strides[0];
        uint8_t* y1 = y0 + strides[0];
        uint8_t* cb = planes[1] + ptrdiff_t(y / 2) * strides[1];
        uint8_t* cr = planes[2] + ptrdiff_t(y / 2) * strides[2];
        for (int x = 0; x < vectorWidth; x += 8) {
            // An offset of 16 floats is four pixels, so a and b together cover eight pixels of a
            // row.
            const Lanes a0 = load4(row0 + 4 * x), b0 = load4(row0 + 4 * x + 16);
            const Lanes a1 = load4(row1 + 4 * x), b1 = load4(row1 + 4 * x + 16);
            store8(y0 + x, lumaCodes(luma(a0)), lumaCodes(luma(b0)));
            store8(y1 + x, lumaCodes(luma(a1)), lumaCodes(luma(b1)));
            // The four 2×2 blocks' mean colours.
            const Lanes m{_mm_mul_ps(pairSums(_mm_add_ps(a0.r, a1.r), _mm_add_ps(b0.r, b1.r)), quarter),
                          _mm_mul_ps(pairSums(_mm_add_ps(a0.g, a1.g), _mm_add_ps(b0.g, b1.g)), quarter),
                          _mm_mul_ps(pairSums(_mm_add_ps(a0.b, a1.b), _mm_add_ps(b0.b, b1.b)), quarter)};
            const __m128 my = luma(m);
            // The scale folds chroma normalisation and the 224-code span into one factor; 128.5 is
            // the neutral value 128 plus the rounding 0.5.
            const __m128 cbv = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(m.b, my), _mm_set1_ps(224.f * kCbScale)),
                                          _mm_set1_ps(128.5f));
            const __m128 crv = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(m.r, my), _mm_set1_ps(224.f * kCrScale)),
                                          _mm_set1_ps(128.5f));
            const __m128i cbw = _mm_packs_epi32(_mm_cvttps_epi32(cbv), _mm_setzero_si128());
            const __m128i crw = _mm_packs_epi32(_mm_cvttps_epi32(crv), _mm_setzero_si128());
            // Eight pixels across give four chroma samples, which end up in the low four bytes.
            // They are copied with memcpy because the destination need not be aligned for an int.
            const int cbBytes = _mm_cvtsi128_si32(_mm_packus_epi16(cbw, cbw));
            const int crBytes = _mm_cvtsi128_si32(_mm_packus_epi16(crw, crw));
            std::memcpy(cb + x / 2, &cbBytes, 4);
            std::memcpy(cr + x / 2, &crBytes, 4);
        }
        // The row's last few pixels, one 2×2 block at a time.
        for (int x = vectorWidth; x < w; x += 2) {
            float sr = 0, sg = 0, sb = 0;
            int n = 0;
            for (int dy = 0; dy < 2; ++dy) {
                const float* row = dy == 0 ? row0 : row1;
                uint8_t* out = dy == 0 ? y0 : y1;
                // With an odd width the last block has one column, so n is 2 instead of 4. The
                // mean equals the one convertGeneric gets by repeating the edge pixel.
                for (int dx = 0; dx < 2 && x + dx < w; ++dx) {
                    const float* p = row + 4 * (x + dx);
                    const float r = clamp01(p[0]), g = clamp01(p[1]), b = clamp01(p[2]);
                    out[x + dx] = uint8_t(lumaCode<8>(toYuv(r, g, b).y));
                    sr += r;
                    sg += g;
                    sb += b;
                    ++n;
                }
            }
            const Yuv c = toYuv(sr / float(n), sg / float(n), sb / float(n));
            cb[x / 2] = uint8_t(chromaCode<8>(c.cb));
            cr[x / 2] = uint8_t(chromaCode<8>(c.cr));
        }
    }
    if (h % 2 == 1) {
        // An odd last row forms its chroma from itself alone.
        QImage last = frame.copy(0, h - 1, w, 1);
        // Points the planes at the last luma row and its own chroma row. With h = 5, the pairs
        // filled chroma rows 0 and 1, and row 4 goes to chroma row 2.
        uint8_t* p[4] = {planes[0] + ptrdiff_t(h - 1) * strides[0], planes[1] + ptrdiff_t(h / 2) * strides[1],
                         planes[2] + ptrdiff_t(h / 2) * strides[2], nullptr};
        convertGeneric<uint8_t, 8, 2, 2, false>(last, p, strides);
    }
}
#endif

} // namespace

int ffmpegPixelFormat(YuvLayout layout) {
    switch (layout) {
    case YuvLayout::yuv420p:
        return AV_PIX_FMT_YUV420P;
    case YuvLayout::yuv422p10:
        return AV_PIX_FMT_YUV422P10LE;
    case YuvLayout::yuva444p10:
        return AV_PIX_FMT_YUVA444P10LE;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new layout is left out.
    return AV_PIX_FMT_YUV420P;
}

// The template arguments fix the sample type, bit depth, horizontal and vertical chroma reduction,
// and alpha. They must agree with the format ffmpegPixelFormat reports, since callers size the
// planes from the layout.
void convertFloatToYuv(const QImage& frame, YuvLayout layout, uint8_t* const planes[4],
                       const int strides[4]) {
    switch (layout) {
    case YuvLayout::yuv420p:
#if defined(__SSE2__)
        convert420(frame, planes, strides);
#else
        convertGeneric<uint8_t, 8, 2, 2, false>(frame, planes, strides);
#endif
        return;
    case YuvLayout::yuv422p10:
        convertGeneric<uint16_t, 10, 2, 1, false>(frame, planes, strides);
        return;
    case YuvLayout::yuva444p10:
        convertGeneric<uint16_t, 10, 1, 1, true>(frame, planes, strides);
        return;
    }
}

} // namespace cutova::detail
