// The filter form of track blend modes: source-over for `normal` and for missing or empty
// filters, and results cropped to the rectangle.
#include "rendering/BlendModeMapper.h"

#include "image/Filter.h"
#include "image/ImageContext.h"

#include <gtest/gtest.h>

using namespace cutova;

namespace {

// The filter registry is shared between tests, so a filter hidden by one would stay hidden for the
// next; TearDown runs even after a failed assertion.
struct BlendModeMapperTest : ::testing::Test {
    void TearDown() override { FilterRegistry::shared().resetTestHooks(); }

    // Translucent, so the backdrop shows in the result, and larger than `rect`, so cropping has
    // something to cut.
    const Image fg = Image::solid({1, 0.5, 0, 0.5}).cropped({-50, -50, 300, 300});
    const Image bg = Image::solid({0.2, 0.4, 0.8, 1});
    const ImageRect rect{0, 0, 4, 4};

    QImage pixels(const Image& i) {
        return ImageContext().render(i, rect, QImage::Format_RGBA8888_Premultiplied);
    }
};

} // namespace

TEST_F(BlendModeMapperTest, NormalIsSourceOver) {
    // With this filter hidden, `normal` must still match the direct source-over.
    FilterRegistry::shared().hideFilter("CISourceOverCompositing");
    EXPECT_EQ(pixels(BlendModeMapper::composite(fg, bg, BlendMode::normal, rect)),
              pixels(fg.compositedOver(bg)));
}

TEST_F(BlendModeMapperTest, MissingOrEmptyFiltersDegradeToSourceOver) {
    const QImage over = pixels(fg.compositedOver(bg));
    // The control: with its filter present, multiply must differ from source-over, or the equality
    // after hiding it would prove nothing.
    EXPECT_NE(pixels(BlendModeMapper::composite(fg, bg, BlendMode::multiply, rect)), over);
    FilterRegistry::shared().hideFilter("CIMultiplyBlendMode");
    EXPECT_EQ(pixels(BlendModeMapper::composite(fg, bg, BlendMode::multiply, rect)), over);
    // A second kind of failure: the filter can be found but produces no image.
    FilterRegistry::shared().makeFilterYieldNothing("CIScreenBlendMode");
    EXPECT_EQ(pixels(BlendModeMapper::composite(fg, bg, BlendMode::screen, rect)), over);
}

TEST_F(BlendModeMapperTest, ExtentNeverExceedsTheRectangle) {
    for (const auto& entry : enumEntries(BlendMode{})) {
        const ImageRect e = BlendModeMapper::composite(fg, bg, entry.value, rect).extent();
        // Intersecting with `rect` changes nothing only if the extent lies inside it; the next
        // check rules out an empty extent, which could pass trivially.
        EXPECT_EQ(e.intersected(rect), e) << entry.raw;
        EXPECT_FALSE(e.isEmpty());
    }
}
