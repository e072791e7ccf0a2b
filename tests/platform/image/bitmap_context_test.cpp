// Drawing surfaces: y-up coordinates, counter-clockwise rotation, arcs and rounded rectangles,
// and pictures read out top row first.
#include "image/BitmapContext.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace cutova;

TEST(BitmapContext, GreyContextDrawsYUp) {
    BitmapContext c(BitmapContext::Kind::gray8, 4, 3);
    ASSERT_TRUE(c.isValid());
    c.setFillGray(0);
    c.fillRect({0, 0, 4, 3});
    c.setFillGray(1);
    c.fillRect({0, 0, 1, 1}); // the bottom-left pixel
    const QImage img = c.makeImage();
    EXPECT_EQ(img.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(img.constScanLine(2)[0], 255);
    EXPECT_EQ(img.constScanLine(0)[0], 0);
    EXPECT_FALSE(BitmapContext(BitmapContext::Kind::gray8, 0, 3).isValid());
}

TEST(BitmapContext, RotationIsCounterClockwise) {
    BitmapContext c(BitmapContext::Kind::rgba8Premultiplied, 20, 20);
    c.setFillColor({1, 0, 0, 1});
    c.translate(10, 10);
    c.rotate(std::numbers::pi / 2);
    c.fillRect({0, -1, 9, 2}); // a bar along +x, turned to point up
    const QImage img = c.makeImage();
    EXPECT_EQ(img.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(img.pixelColor(10, 3).red(), 255);  // above the centre (top rows)
    EXPECT_EQ(img.pixelColor(10, 16).alpha(), 0); // nothing below
    EXPECT_EQ(img.pixelColor(16, 10).alpha(), 0); // nothing to the right
}

TEST(BitmapContext, ArcsAndRoundedRectangles) {
    BitmapContext c(BitmapContext::Kind::rgba8Premultiplied, 40, 40);
    c.setFillColor({0, 0, 1, 1});
    // The upper half-disc: from angle 0 to π counter-clockwise, closed through the centre.
    c.beginPath();
    c.moveTo({20, 20});
    c.addArc({20, 20}, 15, 0, std::numbers::pi, false);
    c.closePath();
    c.fillPath();
    QImage img = c.makeImage();
    EXPECT_EQ(img.pixelColor(20, 10).blue(), 255); // above the centre
    EXPECT_EQ(img.pixelColor(20, 30).alpha(), 0);  // below stays empty

    BitmapContext r(BitmapContext::Kind::rgba8Premultiplied, 40, 40);
    r.setFillColor({0, 1, 0, 1});
    r.beginPath();
    r.addRoundedRect({5, 5, 30, 30}, 20, 20);
    r.fillPath();
    img = r.makeImage();
    EXPECT_EQ(img.pixelColor(20, 20).green(), 255);
    EXPECT_EQ(img.pixelColor(5, 5).alpha(), 0); // the rounded corner is cut
}
