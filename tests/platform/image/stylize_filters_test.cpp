// The neighbourhood filters that take shortcuts against their plain definitions: zoom blur as the
// mean of the picture scaled towards its centre, motion blur along a row or a column as an even
// box, luma sharpening as unsharp masking against the Gaussian blur, edges as the Sobel
// magnitude. Each is also drawn as a tile of the frame, which must agree with the whole.
#include "image/ColorLanes.h"
#include "image/Filter.h"
#include "image/ImageContext.h"
#include "media/FrameConversion.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

using namespace cutova;

namespace {

constexpr int kW = 160, kH = 120;
const ImageRect kFrame{0, 0, kW, kH};
const ImageRect kTile{37, 23, 61, 45};

using Pixel = std::array<float, 4>;

// Premultiplied float pictures, top row first: smooth colour fields under a varying alpha, or
// independent random pixels (for filters whose formula holds exactly, whatever the detail).
QImage stylizePicture(bool noisy) {
    QImage f(kW, kH, kFloatFrameFormat);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int row = 0; row < kH; ++row) {
        float* p = reinterpret_cast<float*>(f.scanLine(row));
        for (int x = 0; x < kW; ++x, p += 4) {
            const float a = noisy ? unit(random) : float(0.6 + 0.4 * std::sin(x / 23.0 + row / 17.0));
            for (int c = 0; c < 3; ++c)
                p[c] = a * (noisy ? unit(random)
                                  : float(0.5 + 0.4 * std::sin(x / 7.0 + c) * std::cos(row / 9.0)));
            p[3] = a;
        }
    }
    return f;
}

// Pixel (x, y) in image space of a frame over kFrame; transparent outside it.
Pixel stylizePixel(const QImage& f, int x, int y) {
    if (x < 0 || x >= kW || y < 0 || y >= kH) return {0, 0, 0, 0};
    const float* p = reinterpret_cast<const float*>(f.constScanLine(kH - 1 - y)) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// Bilinear sample at the image point (u, v), pixel centres at +0.5.
Pixel stylizeSample(const QImage& f, double u, double v) {
    const double x = u - 0.5, y = v - 0.5;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float wx = float(x - x0), wy = float(y - y0);
    Pixel out{};
    for (int c = 0; c < 4; ++c) {
        const float a =
            stylizePixel(f, x0, y0)[size_t(c)] * (1 - wx) + stylizePixel(f, x0 + 1, y0)[size_t(c)] * wx;
        const float b = stylizePixel(f, x0, y0 + 1)[size_t(c)] * (1 - wx) +
                        stylizePixel(f, x0 + 1, y0 + 1)[size_t(c)] * wx;
        out[size_t(c)] = a * (1 - wy) + b * wy;
    }
    return out;
}

QImage stylizeRender(const Image& image, const ImageRect& rect = kFrame) {
    return ImageContext().render(image, rect, kFloatFrameFormat);
}

// The largest channel difference between the tile drawn alone and the same pixels of the frame.
float tileDifference(const Image& image, const QImage& whole) {
    const QImage tile = stylizeRender(image, kTile);
    float worst = 0;
    for (int row = 0; row < int(kTile.height); ++row)
        for (int i = 0; i < int(kTile.width); ++i) {
            const float* t = reinterpret_cast<const float*>(tile.constScanLine(row)) + 4 * i;
            const Pixel w = stylizePixel(whole, int(kTile.x) + i, int(kTile.top()) - 1 - row);
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(t[c] - w[size_t(c)]));
        }
    return worst;
}

} // namespace

TEST(StylizeFilters, ZoomBlurIsTheMeanOfThePictureScaledTowardsItsCentre) {
    const QImage picture = stylizePicture(false);
    const Image input = Image::fromFrame(picture);
    struct Case {
        double amount, cx, cy;
    };
    // Shrinking and growing; the centre inside, on a pixel centre, outside the frame and at the
    // published default.
    const Case cases[] = {{20, 80, 60},   {40, 100.5, 30.5}, {-60, 40, 90},
                          {100, -30, 50}, {180, 120, 10},    {20, 150, 150}};
    for (const Case& k : cases) {
        const Image out = *applyFilter(QStringLiteral("CIZoomBlur"),
                                       {{FilterKey::image, input},
                                        {QStringLiteral("inputAmount"), k.amount},
                                        {QStringLiteral("inputCenter"), std::vector<double>{k.cx, k.cy}}});
        const QImage whole = stylizeRender(out);
        const double end = 1 - std::clamp(k.amount / 200, -0.9, 0.9);
        float worst = 0;
        for (int y = 1; y < kH; y += 6)
            for (int x = 2; x < kW; x += 7) {
                // The mean of many copies scaled by ratio steps from 1 to `end`.
                constexpr int copies = 256;
                Pixel want{};
                for (int j = 0; j < copies; ++j) {
                    const double s = std::pow(end, double(j) / (copies - 1));
                    const Pixel p =
                        stylizeSample(picture, k.cx + (x + 0.5 - k.cx) * s, k.cy + (y + 0.5 - k.cy) * s);
                    for (int c = 0; c < 4; ++c)
                        want[size_t(c)] += p[size_t(c)] / copies;
                }
                const Pixel got = stylizePixel(whole, x, y);
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::abs(got[size_t(c)] - want[size_t(c)]));
            }
        EXPECT_LT(worst, 0.04) << "amount " << k.amount << " centre " << k.cx << ", " << k.cy;
        EXPECT_LT(tileDifference(out, whole), 1e-5) << "amount " << k.amount;
    }
}

TEST(StylizeFilters, MotionBlurAlongARowOrAColumnIsAnEvenBox) {
    const QImage picture = stylizePicture(true);
    const Image input = Image::fromFrame(picture);
    for (const double radius : {4.0, 6.5, 1.0}) {
        for (const bool vertical : {false, true}) {
            const auto out = applyFilter(QStringLiteral("CIMotionBlur"),
                                         {{FilterKey::image, input},
                                          {FilterKey::radius, radius},
                                          {QStringLiteral("inputAngle"), vertical ? M_PI / 2 : 0.0}});
            // The picture spreads along the blur only.
            EXPECT_EQ(out->extent(), vertical ? (ImageRect{0, -radius, kW, kH + 2 * radius})
                                              : (ImageRect{-radius, 0, kW + 2 * radius, kH}));
            const QImage whole = stylizeRender(*out);
            const int full = int(radius);
            const float edge = float(radius - full);
            float worst = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    Pixel want{};
                    for (int j = -full - 1; j <= full + 1; ++j) {
                        const float w = std::abs(j) <= full ? 1 : edge;
                        const Pixel p =
                            vertical ? stylizePixel(picture, x, y + j) : stylizePixel(picture, x + j, y);
                        for (int c = 0; c < 4; ++c)
                            want[size_t(c)] += w * p[size_t(c)] / float(2 * radius + 1);
                    }
                    const Pixel got = stylizePixel(whole, x, y);
                    for (int c = 0; c < 4; ++c)
                        worst = std::max(worst, std::abs(got[size_t(c)] - want[size_t(c)]));
                }
            EXPECT_LT(worst, 1e-5) << "radius " << radius << (vertical ? " vertical" : " horizontal");
            EXPECT_LT(tileDifference(*out, whole), 1e-5) << "radius " << radius;
        }
    }
}

TEST(StylizeFilters, SlantedMotionBlurIsTheMeanAlongTheLine) {
    const QImage picture = stylizePicture(false);
    const Image input = Image::fromFrame(picture);
    for (const double degrees : {30.0, 45.0, 100.0, -160.0}) {
        const double angle = degrees * M_PI / 180, radius = 7.5;
        const auto out = applyFilter(
            QStringLiteral("CIMotionBlur"),
            {{FilterKey::image, input}, {FilterKey::radius, radius}, {QStringLiteral("inputAngle"), angle}});
        const QImage whole = stylizeRender(*out);
        float worst = 0;
        // Away from the frame's edges, where the line crosses no jump to transparent.
        for (int y = 10; y < kH - 10; y += 3)
            for (int x = 10; x < kW - 10; x += 5) {
                // Many bilinear samples evenly along ±radius.
                constexpr int samples = 301;
                Pixel want{};
                for (int j = 0; j < samples; ++j) {
                    const double t = radius * (2.0 * j / (samples - 1) - 1);
                    const Pixel p =
                        stylizeSample(picture, x + 0.5 + t * std::cos(angle), y + 0.5 + t * std::sin(angle));
                    for (int c = 0; c < 4; ++c)
                        want[size_t(c)] += p[size_t(c)] / samples;
                }
                const Pixel got = stylizePixel(whole, x, y);
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::abs(got[size_t(c)] - want[size_t(c)]));
            }
        EXPECT_LT(worst, 0.02) << degrees << "°";
        EXPECT_LT(tileDifference(*out, whole), 1e-5) << degrees << "°";
    }
}

TEST(StylizeFilters, SharpeningAndEdgesFollowTheirPerPixelFormulas) {
    const QImage picture = stylizePicture(true);
    const Image input = Image::fromFrame(picture);
    // Sharpening: k · (luma − luma of the Gaussian blur) added to each colour, within 0…alpha.
    for (const double radius : {1.69, 0.6, 3.0}) {
        const float k = 0.4f;
        const auto sharp =
            applyFilter(QStringLiteral("CISharpenLuminance"), {{FilterKey::image, input},
                                                               {QStringLiteral("inputSharpness"), double(k)},
                                                               {FilterKey::radius, radius}});
        const auto blur = applyFilter(QStringLiteral("CIGaussianBlur"),
                                      {{FilterKey::image, input}, {FilterKey::radius, radius}});
        const QImage whole = stylizeRender(*sharp), soft = stylizeRender(*blur);
        float worst = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const Pixel p = stylizePixel(picture, x, y), b = stylizePixel(soft, x, y);
                const float d = k * (luma(p.data()) - luma(b.data()));
                const Pixel got = stylizePixel(whole, x, y);
                for (int c = 0; c < 3; ++c)
                    worst =
                        std::max(worst, std::abs(got[size_t(c)] - std::clamp(p[size_t(c)] + d, 0.0f, p[3])));
                worst = std::max(worst, std::abs(got[3] - p[3]));
            }
        EXPECT_LT(worst, 1e-5) << "radius " << radius;
        EXPECT_LT(tileDifference(*sharp, whole), 1e-6) << "radius " << radius;
    }
    // Edges: the Sobel magnitude of each colour times the intensity, within 0…alpha.
    const float k = 1.5f;
    const auto edges =
        applyFilter(QStringLiteral("CIEdges"),
                    {{FilterKey::image, input}, {QStringLiteral("inputIntensity"), double(k)}});
    const QImage whole = stylizeRender(*edges);
    float worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const auto at = [&](int dx, int dy, int c) {
                return stylizePixel(picture, x + dx, y + dy)[size_t(c)];
            };
            const Pixel got = stylizePixel(whole, x, y);
            for (int c = 0; c < 3; ++c) {
                const float gx = (at(1, 1, c) + 2 * at(1, 0, c) + at(1, -1, c)) -
                                 (at(-1, 1, c) + 2 * at(-1, 0, c) + at(-1, -1, c));
                const float gy = (at(-1, 1, c) + 2 * at(0, 1, c) + at(1, 1, c)) -
                                 (at(-1, -1, c) + 2 * at(0, -1, c) + at(1, -1, c));
                worst = std::max(worst, std::abs(got[size_t(c)] - std::clamp(k * std::sqrt(gx * gx + gy * gy),
                                                                             0.0f, at(0, 0, 3))));
            }
            worst = std::max(worst, std::abs(got[3] - at(0, 0, 3)));
        }
    EXPECT_LT(worst, 1e-6);
    EXPECT_LT(tileDifference(*edges, whole), 1e-6);
}
