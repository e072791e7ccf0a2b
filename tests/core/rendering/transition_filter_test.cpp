// The 25 transition recipes at their ends and at the figures that define them, the clock mask,
// and the fallbacks when a named filter is missing or yields nothing; the rule transitions drawn
// in bands and rows against their rules pixel by pixel.
#include "rendering/TransitionFilterMapper.h"

#include "image/Filter.h"
#include "image/ImageContext.h"
#include "image/ParallelRows.h"
#include "support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <cstring>

using namespace cutova;

namespace {

constexpr double W = 40, H = 20;

// Straight RGBA of the rendered picture at pixel (x, row from the top), 0–1.
std::array<double, 4> at(const Image& image, int x, int row) {
    const QImage f = ImageContext().render(image, {0, 0, W, H}, QImage::Format_RGBA32FPx4_Premultiplied);
    const float* p = reinterpret_cast<const float*>(f.constScanLine(row)) + 4 * x;
    const double a = p[3];
    return {a > 0 ? p[0] / a : 0, a > 0 ? p[1] / a : 0, a > 0 ? p[2] / a : 0, a};
}

void expectColour(const Image& image, int x, int row, std::array<double, 4> want, const std::string& what) {
    const auto got = at(image, x, row);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[size_t(c)], want[size_t(c)], 0.003)
            << what << " at (" << x << ", " << row << ") channel " << c;
}

const Image kA = Image::solid({1, 0, 0, 1}).cropped({0, 0, W, H});
const Image kB = Image::solid({0, 1, 0, 1}).cropped({0, 0, W, H});
const std::array<double, 4> kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1};

std::vector<TransitionType> allTypes() {
    std::vector<TransitionType> types;
    for (const auto& e : enumEntries(TransitionType{}))
        types.push_back(e.value);
    return types;
}

QString name(TransitionType t) {
    for (const auto& e : enumEntries(TransitionType{}))
        if (e.value == t) return QString::fromLatin1(e.raw);
    return {};
}

} // namespace

TEST(TransitionFilterMapper, EveryTypeShowsAAtTheStartAndBAtTheEnd) {
    const auto types = allTypes();
    ASSERT_EQ(types.size(), 25u);
    const int points[][2] = {{0, 0}, {39, 0}, {0, 19}, {39, 19}, {20, 10}, {7, 13}, {31, 4}};
    for (const TransitionType type : types) {
        const std::string what = name(type).toStdString();
        // Below 0 and above 1 (and NaN) are the ends as well.
        for (const double p : {0.0, -3.0})
            for (const auto& pt : points)
                expectColour(TransitionFilterMapper::transitionImage(kA, kB, type, p, W, H), pt[0], pt[1],
                             kRed, what + " start");
        for (const double p : {1.0, 7.0, std::nan("")})
            for (const auto& pt : points)
                expectColour(TransitionFilterMapper::transitionImage(kA, kB, type, p, W, H), pt[0], pt[1],
                             kGreen, what + " end");
        const Image mid = TransitionFilterMapper::transitionImage(kA, kB, type, 0.5, W, H);
        const ImageRect e = mid.extent();
        EXPECT_TRUE(e.x >= 0 && e.y >= 0 && e.right() <= W && e.top() <= H) << what;
    }
}

TEST(TransitionFilterMapper, RecipeFigures) {
    using T = TransitionType;
    const auto img = [](T t, double p) {
        return TransitionFilterMapper::transitionImage(kA, kB, t, p, W, H);
    };
    // Fades and flash at exactly half-way: the solid colour alone.
    expectColour(img(T::fadeToBlack, 0.5), 5, 5, {0, 0, 0, 1}, "fadeToBlack");
    expectColour(img(T::fadeFromBlack, 0.5), 5, 5, {0, 0, 0, 1}, "fadeFromBlack");
    expectColour(img(T::flash, 0.5), 5, 5, {1, 1, 1, 1}, "flash");
    // The two fades are one recipe.
    for (const double p : {0.2, 0.7})
        EXPECT_EQ(at(img(T::fadeToBlack, p), 3, 3), at(img(T::fadeFromBlack, p), 3, 3));
    expectColour(img(T::crossDissolve, 0.25), 3, 3, {0.75, 0.25, 0, 1}, "dissolve");
    // Wipes and slides at a quarter: B enters from the named side.
    expectColour(img(T::wipeLeft, 0.25), 5, 10, kGreen, "wipeLeft");
    expectColour(img(T::wipeLeft, 0.25), 15, 10, kRed, "wipeLeft");
    expectColour(img(T::wipeRight, 0.25), 35, 10, kGreen, "wipeRight");
    expectColour(img(T::wipeUp, 0.25), 5, 18, kGreen, "wipeUp"); // bottom rows first (y up)
    expectColour(img(T::wipeDown, 0.25), 5, 1, kGreen, "wipeDown");
    expectColour(img(T::slideLeft, 0.25), 35, 10, kGreen, "slideLeft");
    expectColour(img(T::slideLeft, 0.25), 25, 10, kRed, "slideLeft");
    expectColour(img(T::slideOverRight, 0.25), 5, 10, kGreen, "slideOverRight");
    expectColour(img(T::slideOverUp, 0.5), 5, 15, kGreen, "slideOverUp");
    expectColour(img(T::slideOverUp, 0.5), 5, 5, kRed, "slideOverUp");
    // Zoom: B grows about the centre; at p ≤ 0.001 A exactly.
    expectColour(img(T::zoom, 0.5), 20, 10, kGreen, "zoom");
    expectColour(img(T::zoom, 0.5), 2, 2, kRed, "zoom");
    expectColour(img(T::zoom, 0.001), 20, 10, kRed, "zoom");
    // Circle: B inside a circle about the centre.
    expectColour(img(T::circleWipe, 0.5), 20, 10, kGreen, "circleWipe");
    expectColour(img(T::circleWipe, 0.5), 0, 0, kRed, "circleWipe");
    // Clock: a quarter turn counter-clockwise from straight down covers the bottom-right.
    expectColour(img(T::clockWipe, 0.25), 30, 16, kGreen, "clockWipe");
    expectColour(img(T::clockWipe, 0.25), 10, 16, kRed, "clockWipe");
    expectColour(img(T::clockWipe, 0.25), 30, 3, kRed, "clockWipe");
    // Spin: the turning frame alone, tiny near half-way, transparent around it.
    expectColour(img(T::spin, 0.4999), 0, 0, {0, 0, 0, 0}, "spin");
    expectColour(img(T::spin, 0.5), 0, 0, {0, 0, 0, 0}, "spin");
    expectColour(img(T::spin, 0.25), 20, 10, kRed, "spin");
    expectColour(img(T::spin, 0.75), 20, 10, kGreen, "spin");
}

TEST(TransitionFilterMapper, ClockMaskSweepsFromStraightDown) {
    struct Case {
        double p;
        int x, row;
        double grey;
    };
    const Case cases[] = {{0, 20, 15, 0},    {1, 0, 0, 1},     {1, 39, 19, 1},
                          {0.25, 35, 15, 1}, {0.25, 5, 15, 0}, {0.5, 35, 3, 1},
                          {0.5, 5, 3, 0},    {0.75, 5, 3, 1},  {0.75, 5, 17, 0}};
    for (const Case& c : cases)
        EXPECT_NEAR(at(TransitionFilterMapper::clockWipeMask(c.p, W, H), c.x, c.row)[0], c.grey, 0.01)
            << c.p << " (" << c.x << ", " << c.row << ")";
}

TEST(TransitionFilterMapper, MissingFiltersFallBack) {
    FilterRegistry& registry = FilterRegistry::shared();
    using T = TransitionType;
    const auto img = [](T t, double p) {
        return TransitionFilterMapper::transitionImage(kA, kB, t, p, W, H);
    };
    registry.hideFilter(QStringLiteral("CIDissolveTransition"));
    expectColour(img(T::crossDissolve, 0.49), 3, 3, kRed, "cut before half-way");
    expectColour(img(T::crossDissolve, 0.5), 3, 3, kGreen, "cut at half-way");
    registry.resetTestHooks();

    registry.makeFilterYieldNothing(QStringLiteral("CIDissolveTransition"));
    expectColour(img(T::crossDissolve, 0.2), 3, 3, kGreen, "dissolve yields nothing: B");
    registry.resetTestHooks();

    for (const char* n :
         {"CIPageCurlTransition", "CIRippleTransition", "CISwipeTransition", "CIBarsSwipeTransition"}) {
        registry.hideFilter(QString::fromLatin1(n));
        registry.makeFilterYieldNothing(QString::fromLatin1(n));
    }
    for (const T t : {T::pageCurl, T::ripple, T::swipe, T::bars})
        expectColour(img(t, 0.25), 3, 3, {0.75, 0.25, 0, 1}, name(t).toStdString());
    registry.resetTestHooks();

    registry.hideFilter(QStringLiteral("CIRadialGradient"));
    expectColour(img(T::circleWipe, 0.25), 0, 0, {0.75, 0.25, 0, 1}, "circle without gradient");
    registry.resetTestHooks();
    registry.makeFilterYieldNothing(QStringLiteral("CIRadialGradient"));
    expectColour(img(T::circleWipe, 0.25), 0, 0, kGreen, "gradient yields nothing: white mask");
    registry.resetTestHooks();
    registry.makeFilterYieldNothing(QStringLiteral("CIBlendWithMask"));
    expectColour(img(T::clockWipe, 0.25), 5, 5, kGreen, "blend yields nothing: B");
    registry.resetTestHooks();
}

TEST(TransitionFilterMapper, AtRealSizesEveryTypeCoversTheWholeFrame) {
    // A 1080p frame and an odd size: the ends are A and B in every corner, and half way every type
    // but spin (whose turning frame leaves the rest transparent) is opaque all over. The bars swipe
    // also has bars of both pictures in every quarter of the frame.
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1279, 719}}) {
        const ImageRect R{0, 0, double(w), double(h)};
        const Image a = Image::solid({1, 0, 0, 1}).cropped(R), b = Image::solid({0, 1, 0, 1}).cropped(R);
        const auto render = [&](TransitionType type, double p) {
            return ImageContext().render(TransitionFilterMapper::transitionImage(a, b, type, p, w, h), R,
                                         QImage::Format_RGBA32FPx4_Premultiplied);
        };
        const auto pixel = [](const QImage& f, int x, int row) {
            const float* p = reinterpret_cast<const float*>(f.constScanLine(row)) + 4 * x;
            return std::array<float, 4>{p[0], p[1], p[2], p[3]};
        };
        const int corners[][2] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, h / 2}};
        for (const TransitionType type : allTypes()) {
            const std::string what = name(type).toStdString() + " at " + std::to_string(w) + "x" + std::to_string(h);
            const QImage start = render(type, 0), end = render(type, 1), mid = render(type, 0.5);
            for (const auto& c : corners) {
                EXPECT_NEAR(pixel(start, c[0], c[1])[0], 1, 0.003) << what << " start";
                EXPECT_NEAR(pixel(end, c[0], c[1])[1], 1, 0.003) << what << " end";
            }
            int seeThrough = 0;
            int shown[2][2][2] = {}; // [quarter x][quarter y][A or B]
            for (int row = 0; row < h; row += 7)
                for (int x = 0; x < w; x += 7) {
                    const auto p = pixel(mid, x, row);
                    if (p[3] < 0.999f) ++seeThrough;
                    if (p[0] > 0.99f) ++shown[2 * x / w][2 * row / h][0];
                    if (p[1] > 0.99f) ++shown[2 * x / w][2 * row / h][1];
                }
            if (type != TransitionType::spin) { EXPECT_EQ(seeThrough, 0) << what; }
            if (type == TransitionType::bars) {
                for (int qx = 0; qx < 2; ++qx)
                    for (int qy = 0; qy < 2; ++qy)
                        EXPECT_TRUE(shown[qx][qy][0] > 0 && shown[qx][qy][1] > 0)
                            << what << " quarter " << qx << "," << qy;
            }
        }
    }
}

TEST(TransitionFilterMapper, RuleTransitionsDrawTheSameInBandsAsWhole) {
    // Each band draws only what its samples can reach of the pictures; with patterned pictures
    // that reach must be enough for every band to match the frame drawn whole.
    const int w = 641, h = 363;
    const ImageRect R{0, 0, double(w), double(h)};
    const auto pattern = [&](float blue) {
        QImage f(w, h, QImage::Format_RGBA32FPx4_Premultiplied);
        for (int y = 0; y < h; ++y) {
            float* p = reinterpret_cast<float*>(f.scanLine(y));
            for (int x = 0; x < w; ++x, p += 4)
                p[0] = float((x * 7 + y * 3) % 256) / 255, p[1] = float((x ^ y) & 255) / 255, p[2] = blue,
                p[3] = 1;
        }
        return Image::fromFrame(f);
    };
    const Image a = pattern(0.1f), b = pattern(0.9f);
    for (const TransitionType type :
         {TransitionType::pageCurl, TransitionType::ripple, TransitionType::swipe, TransitionType::bars})
        for (const double p : {0.3, 0.5, 0.8}) {
            const Image mid = TransitionFilterMapper::transitionImage(a, b, type, p, w, h);
            const QImage whole = ImageContext().render(mid, R, QImage::Format_RGBA32FPx4_Premultiplied);
            for (const int rows : {1, 40}) {
                bool same = true;
                for (int top = 0; top < h && same; top += rows) {
                    const int n = std::min(rows, h - top);
                    const QImage band = ImageContext().render(mid, {0, double(h - top - n), double(w), double(n)},
                                                              QImage::Format_RGBA32FPx4_Premultiplied);
                    for (int r = 0; r < n && same; ++r)
                        same = std::memcmp(band.constScanLine(r), whole.constScanLine(top + r), size_t(w) * 16) == 0;
                }
                EXPECT_TRUE(same) << name(type).toStdString() << " at " << p << " in bands of " << rows;
            }
        }
}

// The swipe drawn a row at a time (the stretches on either side of its edge copied) is the swipe
// its rule gives pixel by pixel, in every direction, across the edge and to the frame's ends.
TEST(TransitionFilterMapper, SwipeRowsMatchItsRuleEverywhere) {
    const int w = 97, h = 61;
    const ImageRect R{0, 0, double(w), double(h)};
    const auto flat = [&](float r, float b) { return Image::solid({r, 0, b, 1}).cropped(R); };
    const Image from = flat(1, 0), to = flat(0, 1);
    for (const double angle : {0.0, 0.5, std::numbers::pi / 2, 2.0, std::numbers::pi, 4.0, -std::numbers::pi / 2})
        for (const double width : {1.0, 7.5, 40.0})
            for (const double time : {0.2, 0.5, 0.9}) {
                const auto image = applyFilter(QStringLiteral("CISwipeTransition"),
                                               {{FilterKey::image, from},
                                                {FilterKey::targetImage, to},
                                                {QStringLiteral("inputExtent"), std::vector<double>{0, 0, double(w), double(h)}},
                                                {FilterKey::time, time},
                                                {QStringLiteral("inputAngle"), angle},
                                                {QStringLiteral("inputWidth"), width},
                                                {QStringLiteral("inputOpacity"), 0.5}});
                ASSERT_TRUE(image);
                const QImage out = ImageContext().render(*image, R, QImage::Format_RGBA32FPx4_Premultiplied);
                // The rule: distance along the sweep from the start corner, the edge's place by time.
                const double ux = std::cos(angle), uy = std::sin(angle);
                double lo = INFINITY, hi = -INFINITY;
                for (const auto& [cx, cy] : {std::pair{0.0, 0.0}, {double(w), 0.0}, {0.0, double(h)}, {double(w), double(h)}}) {
                    lo = std::min(lo, cx * ux + cy * uy);
                    hi = std::max(hi, cx * ux + cy * uy);
                }
                const double centre = -width / 2 + time * (hi - lo + width);
                int wrong = 0;
                for (int r = 0; r < h; ++r) {
                    const float* p = reinterpret_cast<const float*>(out.constScanLine(r));
                    for (int x = 0; x < w; ++x, p += 4) {
                        const double y = h - 1 - r + 0.5;
                        const double u = ((x + 0.5) * ux + y * uy - lo - (centre - width / 2)) / width;
                        float expected[4] = {0, 0, 1, 1}; // `to`
                        if (u >= 1) {
                            expected[0] = 1, expected[2] = 0;
                        } else if (u > 0) {
                            expected[0] = float(u), expected[2] = 1 - float(u);
                            const float tint = 0.5f * float(1 - std::abs(2 * u - 1));
                            for (int c = 0; c < 4; ++c)
                                expected[c] += tint * (1 - expected[c]);
                        }
                        for (int c = 0; c < 4; ++c)
                            wrong += std::abs(p[c] - expected[c]) > 1e-4f;
                    }
                }
                EXPECT_EQ(wrong, 0) << "angle " << angle << ", width " << width << ", time " << time;
            }
}

namespace {

// An ffmpeg test pattern of an odd size as a premultiplied float picture, rows top first: made
// at the even size above it and cropped in RGB, since the patterns round odd sizes down.
QImage patternFrame(const char* source, int w, int h) {
    const QString name = QStringLiteral("%1-rgb-%2x%3.png").arg(QLatin1String(source)).arg(w).arg(h);
    const QString path = test::cachedFixture(name, [&](const QString& out) {
        return test::runTool(QStringLiteral("ffmpeg"),
                             {"-y", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                              QStringLiteral("%1=size=%2x%3").arg(QLatin1String(source)).arg(w + w % 2).arg(h + h % 2),
                              "-vf", QStringLiteral("format=rgb24,crop=%1:%2:0:0").arg(w).arg(h), "-frames:v", "1",
                              "-pix_fmt", "rgb24", "-f", "image2", out}) == 0;
    });
    QImage frame(path);
    EXPECT_EQ(frame.size(), QSize(w, h)) << source;
    return frame.convertToFormat(QImage::Format_RGBA32FPx4_Premultiplied);
}

} // namespace

// The ripple as its rule says, worked out plainly in double for every pixel: `to` within the ring,
// `from` beyond it, and on it both pictures sampled at the point bent along the radius by a
// sine of the way across (Bhaskara's form) and mixed by it, samples leaving the picture taking
// its edge. On two real pictures of an odd size, for centres inside, at and beyond the edges,
// narrow and wide rings and both directions of bend; and on wide pictures tall enough that the
// strips drawn of them go round their windows several times, with one thread and with all.
TEST(TransitionFilterMapper, RippleMatchesItsRulePixelByPixel) {
    struct Case {
        double cx, cy, width, scale, time;
    };
    const auto check = [](int w, int h, const Case& c, const std::string& what) {
        const QImage fromFrame = patternFrame("testsrc2", w, h), toFrame = patternFrame("testsrc", w, h);
        ASSERT_FALSE(fromFrame.isNull() || toFrame.isNull());
        const Image from = Image::fromFrame(fromFrame), to = Image::fromFrame(toFrame);
        // Pixel (x, y) of a picture, y counted upwards from the bottom row.
        const auto texel = [&](const QImage& f, int x, int y) {
            return reinterpret_cast<const float*>(f.constScanLine(h - 1 - y)) + 4 * x;
        };
        const auto bilinear = [&](const QImage& f, double px, double py, double out[4]) {
            const double u = std::clamp(px - 0.5, 0.0, double(w - 1)), v = std::clamp(py - 0.5, 0.0, double(h - 1));
            const int x0 = std::min(int(u), w - 2), y0 = std::min(int(v), h - 2);
            const double wx = u - x0, wy = v - y0;
            for (int k = 0; k < 4; ++k)
                out[k] = (1 - wx) * (1 - wy) * texel(f, x0, y0)[k] + wx * (1 - wy) * texel(f, x0 + 1, y0)[k] +
                         (1 - wx) * wy * texel(f, x0, y0 + 1)[k] + wx * wy * texel(f, x0 + 1, y0 + 1)[k];
        };
        const auto image = applyFilter(QStringLiteral("CIRippleTransition"),
                                       {{FilterKey::image, from},
                                        {FilterKey::targetImage, to},
                                        {QStringLiteral("inputExtent"), std::vector<double>{0, 0, double(w), double(h)}},
                                        {QStringLiteral("inputCenter"), std::vector<double>{c.cx, c.cy}},
                                        {QStringLiteral("inputWidth"), c.width},
                                        {QStringLiteral("inputScale"), c.scale},
                                        {FilterKey::time, c.time}});
        ASSERT_TRUE(image);
        const QImage out = ImageContext().render(*image, {0, 0, double(w), double(h)},
                                                 QImage::Format_RGBA32FPx4_Premultiplied);
        const double far = std::hypot(std::max(c.cx, w - c.cx), std::max(c.cy, h - c.cy));
        const double front = c.time * (far + c.width + 1);
        int wrong = 0, ring = 0;
        double worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double px = x + 0.5, py = y + 0.5, dx = px - c.cx, dy = py - c.cy;
                const double dist = std::sqrt(dx * dx + dy * dy);
                double want[4];
                if (dist <= front - c.width) {
                    std::copy_n(texel(toFrame, x, y), 4, want);
                } else if (dist >= front) {
                    std::copy_n(texel(fromFrame, x, y), 4, want);
                } else {
                    ++ring;
                    const double u = (front - dist) / c.width, q = u * (1 - u);
                    const double bend = c.scale * (16 * q / (5 - 4 * q)) / std::max(dist, 1.0);
                    double a[4], b[4];
                    bilinear(fromFrame, px + dx * bend, py + dy * bend, a);
                    bilinear(toFrame, px + dx * bend, py + dy * bend, b);
                    for (int k = 0; k < 4; ++k)
                        want[k] = a[k] + u * (b[k] - a[k]);
                }
                const float* got = texel(out, x, y);
                double off = 0;
                for (int k = 0; k < 4; ++k)
                    off = std::max(off, std::abs(got[k] - want[k]));
                worst = std::max(worst, off);
                wrong += off > 1e-3;
            }
        EXPECT_GT(ring, 50) << what;
        EXPECT_EQ(wrong, 0) << what << ": worst " << worst;
    };
    const auto name = [](int w, int h, const Case& c) {
        return std::to_string(w) + "x" + std::to_string(h) + ", centre " + std::to_string(c.cx) + "," +
               std::to_string(c.cy) + " width " + std::to_string(c.width) + " scale " + std::to_string(c.scale) +
               " time " + std::to_string(c.time);
    };
    const Case cases[] = {
        {101.5, 58.5, 40, 20, 0.3},  {101.5, 58.5, 40, 20, 0.6},  {30.25, 90.7, 15, -12, 0.45},
        {0, 0, 60, 35, 0.5},         {250, -40, 25, 8, 0.7},      {101.5, 58.5, 200, 50, 0.2},
        {160.3, 20.9, 7.5, 30, 0.55}, {101.5, 58.5, 1, 3, 0.4},
    };
    for (const Case& c : cases)
        check(203, 117, c, name(203, 117, c));
    const Case wide[] = {{999.5, 350.5, 200, 50, 0.5}, {400.2, 600.9, 90, -60, 0.3}};
    for (const int threads : {1, 0}) {
        if (threads) setRenderThreadLimit(threads);
        for (const Case& c : wide)
            check(1999, 701, c, name(1999, 701, c) + (threads ? " on one thread" : ""));
        setRenderThreadLimit(1 << 20);
    }
}
