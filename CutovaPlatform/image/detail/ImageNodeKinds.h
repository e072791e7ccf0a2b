// The kinds of image node that other nodes look into (a solid colour, a bitmap, a crop), the
// makers of the transform, clamp and over nodes, and the scratch frames and cleared rows every
// node draws with. Private to the image files.
#pragma once

#include "image/FloatRows.h"
#include "image/Image.h"
#include "image/ParallelRows.h"
#include "media/FrameConversion.h"
#include "media/FramePool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace cutova::detail {

// Intermediate frames of a render come and go in the same few sizes frame after frame.
FramePool& imageScratchPool();
// Clears w × h pixels of a float frame from column x of row `row` down.
void clearImageRows(QImage& out, int x, int row, int w, int h);

class SolidNode final : public ImageNode {
  public:
    explicit SolidNode(const ColorRGBA& c)
        : ImageNode(ImageRect::infinite()), px_{float(c.red * c.alpha), float(c.green * c.alpha),
                                                float(c.blue * c.alpha), float(c.alpha)} {}
    void render(const PixelRect& region, QImage& out) const override {
        const FloatRows o = floatRows(out);
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                float* d = o(r);
                for (int x = 0; x < region.width; ++x, d += 4)
                    std::memcpy(d, px_, 16);
            }
        });
    }

    PixelRect opaquePixels() const override { return px_[3] == 1.0f ? pixelBounds() : PixelRect{}; }
    bool drawsInBands() const override { return true; }

    // The premultiplied colour every pixel takes.
    const float* pixel() const { return px_; }

  private:
    float px_[4];
};

class BitmapNode final : public ImageNode {
  public:
    explicit BitmapNode(QImage frame)
        : ImageNode({0, 0, double(frame.width()), double(frame.height())}), frame_(std::move(frame)) {}

    void render(const PixelRect& region, QImage& out) const override {
        const int h = frame_.height();
        const FloatRows o = floatRows(out);
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                readBitmapPixels(frame_, h - region.top() + r, region.x, region.width, o(r));
        });
    }

    const QImage& frame() const { return frame_; }
    // Grey pixels carry no alpha; other formats would have to be read to know.
    PixelRect opaquePixels() const override {
        return frame_.format() == QImage::Format_Grayscale8 ? pixelBounds() : PixelRect{};
    }
    bool drawsInBands() const override { return true; }

  private:
    QImage frame_;
};

class CropNode final : public ImageNode {
  public:
    CropNode(Image input, const ImageRect& rect)
        : ImageNode(input.extent().intersected(rect)), input_(std::move(input)) {
        // Pixels whose centre lies inside the rectangle.
        const auto lo = [](double v) {
            return std::clamp(std::ceil(v - 0.5), double(-PixelRect::kLimit), double(PixelRect::kLimit));
        };
        const int l = int(lo(rect.x)), b = int(lo(rect.y));
        const int r = int(lo(rect.right())), t = int(lo(rect.top()));
        keep_ = PixelRect{l, b, r - l, t - b}.normalized();
    }
    void render(const PixelRect& region, QImage& out) const override {
        const PixelRect inner = region.intersected(keep_);
        if (inner == region) return renderRegion(input_, region, out);
        clearImageRows(out, 0, 0, region.width, region.height);
        if (inner.isEmpty()) return;
        QImage view =
            frameView(out, inner.x - region.x, region.top() - inner.top(), inner.width, inner.height);
        renderRegion(input_, inner, view);
    }

    const Image& input() const { return input_; }
    const PixelRect& keep() const { return keep_; }
    void renderReporting(const PixelRect& region, QImage& out, RowsDone done) const override {
        if (region.intersected(keep_) != region) {
            render(region, out);
            return done(0, region.height);
        }
        renderRegion(input_, region, out, done);
    }
    PixelRect opaquePixels() const override { return input_.node()->opaquePixels().intersected(keep_); }
    bool drawsInBands() const override { return input_.node()->drawsInBands(); }

  private:
    Image input_;
    PixelRect keep_;
};

// The input drawn through the affine transform t.
std::shared_ptr<const ImageNode> makeTransformNode(Image input, const Affine2D& t);
// The input's edge pixels repeated outward without end.
std::shared_ptr<const ImageNode> makeClampNode(Image input);
// fg over bg, premultiplied.
std::shared_ptr<const ImageNode> makeOverNode(Image fg, Image bg);

} // namespace cutova::detail
