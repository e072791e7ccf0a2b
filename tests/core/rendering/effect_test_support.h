// Small frames and pixel reads shared by the effect tests.
#pragma once

#include "image/Image.h"
#include "image/ImageContext.h"
#include "media/FrameConversion.h"

#include <QImage>

#include <array>
#include <cmath>

namespace cutova::effecttest {

// A w × h opaque gradient: red grows to the right, green upwards, blue 0.5.
inline Image gradient(int w = 48, int h = 32, double alpha = 1) {
    QImage f(w, h, kFloatFrameFormat);
    for (int row = 0; row < h; ++row) {
        float* p = reinterpret_cast<float*>(f.scanLine(row));
        const int y = h - 1 - row;
        for (int x = 0; x < w; ++x, p += 4) {
            const float a = float(alpha);
            p[0] = float(x) / float(w - 1) * a;
            p[1] = float(y) / float(h - 1) * a;
            p[2] = 0.5f * a;
            p[3] = a;
        }
    }
    return Image::fromFrame(f);
}

inline QImage render(const Image& image, const ImageRect& rect) {
    return ImageContext().render(image, rect, kFloatFrameFormat);
}

// The premultiplied pixel at (x, y), y up from the frame's bottom.
inline std::array<float, 4> pixel(const QImage& f, int x, int y) {
    const float* p = reinterpret_cast<const float*>(f.constScanLine(f.height() - 1 - y)) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

inline float maxDifference(const QImage& a, const QImage& b) {
    float worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const auto p = pixel(a, x, y), q = pixel(b, x, y);
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(p[size_t(c)] - q[size_t(c)]));
        }
    return worst;
}

inline bool allFinite(const QImage& f) {
    for (int y = 0; y < f.height(); ++y)
        for (int x = 0; x < f.width(); ++x)
            for (float v : pixel(f, x, y))
                if (!std::isfinite(v)) return false;
    return true;
}

} // namespace cutova::effecttest
