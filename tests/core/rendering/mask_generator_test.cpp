// Shape masks: placement, shape choice, expansion, feathering, inversion and the fallbacks, and
// the guarded project values (non-finite and huge sizes, centres and feathers).
#include "rendering/MaskGenerator.h"

#include "image/ImageContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace cutova;

namespace {

QImage renderMask(const std::map<QString, double>& p, const ImageRect& frame) {
    return ImageContext().render(MaskGenerator::generateMask(p, frame), frame, QImage::Format_Grayscale8);
}

// Grey at a point given from the top-left of the frame, in fractions.
int greyAt(const QImage& m, double fx, double fy) {
    const int x = std::clamp(int(fx * m.width()), 0, m.width() - 1);
    const int y = std::clamp(int(fy * m.height()), 0, m.height() - 1);
    return m.constScanLine(y)[x];
}

std::map<QString, double> hard(std::map<QString, double> p) {
    p.emplace("maskFeather", 0);
    return p;
}

} // namespace

TEST(MaskGenerator, PlacesAndShapesTheMask) {
    const ImageRect frame{0, 0, 200, 100};
    struct Probe {
        double x, y;
        int grey;
    };
    struct Case {
        const char* what;
        std::map<QString, double> params;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"defaults: 0.4 × 0.3 centred",
         hard({}),
         {{0.5, 0.5, 255}, {0.29, 0.5, 0}, {0.31, 0.5, 255}, {0.5, 0.36, 255}, {0.5, 0.34, 0}}},
        {"rectangle fills its corners", hard({{"maskShape", 0.49}}), {{0.31, 0.36, 255}}},
        {"ellipse at exactly 0.5 leaves its corners",
         hard({{"maskShape", 0.5}}),
         {{0.31, 0.36, 0}, {0.5, 0.5, 255}}},
        {"centre y 0 is the top edge", hard({{"maskCenterY", 0}}), {{0.5, 0.02, 255}, {0.5, 0.5, 0}}},
        {"centre y 1 is the bottom edge", hard({{"maskCenterY", 1}}), {{0.5, 0.98, 255}, {0.5, 0.5, 0}}},
        {"expansion 0.1 adds 10 % of each side",
         hard({{"maskExpansion", 0.1}}),
         {{0.26, 0.5, 255}, {0.24, 0.5, 0}, {0.5, 0.31, 255}, {0.5, 0.29, 0}}},
        {"rotation 90 lays a tall bar flat",
         hard({{"maskRotation", 90}, {"maskWidth", 0.1}, {"maskHeight", 0.8}}),
         {{0.35, 0.5, 255}, {0.5, 0.15, 0}}},
        // A tall bar turned 30° clockwise, as a clip's rotation turns, leans its top end right.
        {"rotation is clockwise",
         hard({{"maskRotation", 30}, {"maskWidth", 0.05}, {"maskHeight", 0.8}}),
         {{0.575, 0.24, 255}, {0.425, 0.24, 0}}},
        {"invert gives black on white", hard({{"maskInvert", 1}}), {{0.5, 0.5, 0}, {0.05, 0.05, 255}}},
    };
    for (const Case& c : cases) {
        const QImage m = renderMask(c.params, frame);
        for (const Probe& p : c.probes)
            EXPECT_EQ(greyAt(m, p.x, p.y), p.grey) << c.what << " at " << p.x << "," << p.y;
    }
}

TEST(MaskGenerator, FeatherScalesWithWidthAndSetsTheExtent) {
    const ImageRect frame{10, 20, 200, 100};
    EXPECT_EQ(MaskGenerator::generateMask(hard({}), {10, 20, 200.7, 100.2}).extent(),
              (ImageRect{10, 20, 200, 100}));
    EXPECT_EQ(MaskGenerator::generateMask({}, frame).extent(), frame);
    EXPECT_EQ(MaskGenerator::generateMask(hard({{"maskInvert", 1}}), frame).extent(), frame);
    // The same feather softens a wide frame's edge over proportionally more pixels: the grey a
    // fixed fraction inside the edge is the same at every width.
    std::vector<int> greys;
    for (const double w : {480.0, 960.0, 1920.0}) {
        const QImage m = renderMask({{"maskFeather", 40}}, {0, 0, w, w * 9 / 16});
        greys.push_back(greyAt(m, 0.305, 0.5));
    }
    EXPECT_NEAR(greys[0], greys[1], 6);
    EXPECT_NEAR(greys[1], greys[2], 6);
    EXPECT_GT(greys[1], 10);
    EXPECT_LT(greys[1], 245);
}

TEST(MaskGenerator, FallsBackToWhite) {
    for (const ImageRect frame : {ImageRect{0, 0, 0.5, 100}, ImageRect{0, 0, 100, 0.9}}) {
        EXPECT_EQ(MaskGenerator::generateMask({}, frame).extent(), frame);
    }
}

TEST(MaskGenerator, UntrustedValuesStayBounded) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const ImageRect frame{0, 0, 160, 90};
    // Non-finite values count as missing: the default mask.
    const QImage reference = renderMask({}, frame);
    EXPECT_EQ(renderMask({{"maskWidth", nan},
                          {"maskHeight", inf},
                          {"maskFeather", nan},
                          {"maskRotation", -inf},
                          {"maskCenterX", nan},
                          {"maskExpansion", inf}},
                         frame),
              reference);
    // Huge sizes, centres, rotations and feathers finish and give a mask of the frame.
    const std::map<QString, double> huge[] = {
        {{"maskWidth", 1e308}, {"maskHeight", 1e308}},
        {{"maskCenterX", -1e308}, {"maskCenterY", 1e300}},
        {{"maskFeather", 1e308}},
        {{"maskRotation", 1e308}, {"maskExpansion", -1e308}},
    };
    for (const auto& p : huge) {
        const Image m = MaskGenerator::generateMask(p, frame);
        EXPECT_EQ(m.extent(), frame);
        EXPECT_EQ(ImageContext().render(m, frame, QImage::Format_Grayscale8).size(), QSize(160, 90));
    }
    // A width of 1e308 asks for white rather than for the memory.
    const QImage whiteFrame = ImageContext().render(MaskGenerator::generateMask({}, {0, 0, 1e308, 1e308}),
                                                    {0, 0, 4, 4}, QImage::Format_Grayscale8);
    EXPECT_EQ(whiteFrame.constScanLine(0)[0], 255);
    EXPECT_TRUE(MaskGenerator::generateMask({}, {nan, 0, 10, 10}).extent().isEmpty());
}
