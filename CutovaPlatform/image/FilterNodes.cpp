#include "image/FilterNodes.h"

#include "image/FloatRows.h"
#include "image/ParallelRows.h"

#include <cstring>
#include <vector>

namespace cutova {

namespace {

class FusedMapNode final : public ImageNode {
  public:
    FusedMapNode(Image source, std::vector<PixelRowFunction> steps)
        : ImageNode(source.extent()), source_(std::move(source)), steps_(std::move(steps)) {}
    void render(const PixelRect& region, QImage& out) const override {
        renderRegion(source_, region, out);
        const FloatRows o = floatRows(out);
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                for (const PixelRowFunction& step : steps_)
                    step(o(r), region.width);
        });
    }
    const Image& source() const { return source_; }
    const std::vector<PixelRowFunction>& steps() const { return steps_; }

  private:
    Image source_;
    std::vector<PixelRowFunction> steps_;
};

class PositionedMapNode final : public ImageNode {
  public:
    PositionedMapNode(Image input, PositionedRowFunction fn)
        : ImageNode(input.extent()), input_(std::move(input)), fn_(std::move(fn)) {}
    void render(const PixelRect& region, QImage& out) const override {
        renderRegion(input_, region, out);
        const FloatRows o = floatRows(out);
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                fn_(o(r), region.width, region.x, region.top() - 1 - r);
        });
    }

  private:
    Image input_;
    PositionedRowFunction fn_;
};

class PairNode final : public ImageNode {
  public:
    PairNode(Image first, Image second, PixelPairFunction fn)
        : ImageNode(first.extent()), first_(std::move(first)), second_(std::move(second)),
          fn_(std::move(fn)) {}
    void render(const PixelRect& region, QImage& out) const override {
        renderRegion(first_, region, out);
        const QImage second = renderRegion(second_, region);
        const FloatRows o = floatRows(out);
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                fn_(o(r), floatRow(second, r), region.width);
        });
    }

  private:
    Image first_, second_;
    PixelPairFunction fn_;
};

class NeighbourhoodNode final : public ImageNode {
  public:
    NeighbourhoodNode(Image input, const ImageRect& extent, std::function<PixelRect(const PixelRect&)> needed,
                      NeighbourhoodFunction fn)
        : ImageNode(extent), input_(std::move(input)), needed_(std::move(needed)), fn_(std::move(fn)) {}
    void render(const PixelRect& region, QImage& out) const override {
        const PixelRect need = needed_(region).intersected(input_.node()->pixelBounds());
        if (need.isEmpty() || double(need.width) * double(need.height) > kMaxSourcePixels) {
            const FloatRows o = floatRows(out);
            for (int r = 0; r < region.height; ++r)
                std::memset(o(r), 0, size_t(region.width) * 16);
            return;
        }
        const QImage frame = renderRegion(input_, need);
        fn_(NeighbourhoodSource{frame, need}, region, out);
    }

  private:
    Image input_;
    std::function<PixelRect(const PixelRect&)> needed_;
    NeighbourhoodFunction fn_;
};

} // namespace

Image mapPixelsFused(const Image& input, PixelRowFunction fn) {
    if (input.isEmpty()) return input;
    if (const auto* fused = dynamic_cast<const FusedMapNode*>(input.node().get())) {
        std::vector<PixelRowFunction> steps = fused->steps();
        steps.push_back(std::move(fn));
        return Image(std::make_shared<FusedMapNode>(fused->source(), std::move(steps)));
    }
    return Image(std::make_shared<FusedMapNode>(input, std::vector<PixelRowFunction>{std::move(fn)}));
}

Image mapPixelsAt(const Image& input, PositionedRowFunction fn) {
    if (input.isEmpty()) return input;
    return Image(std::make_shared<PositionedMapNode>(input, std::move(fn)));
}

Image combinePixels(const Image& first, const Image& second, PixelPairFunction fn) {
    if (first.isEmpty()) return first;
    return Image(std::make_shared<PairNode>(first, second, std::move(fn)));
}

Image neighbourhoodImage(const Image& input, const ImageRect& extent,
                         std::function<PixelRect(const PixelRect&)> needed, NeighbourhoodFunction fn) {
    if (input.isEmpty() || extent.isEmpty()) return {};
    return Image(std::make_shared<NeighbourhoodNode>(input, extent, std::move(needed), std::move(fn)));
}

} // namespace cutova
