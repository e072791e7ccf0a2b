#include "image/FilterNodes.h"

#include "image/FloatRows.h"
#include "image/ParallelRows.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cutova {

namespace {

std::atomic<bool> wideLanesAllowed{true};

// Steps run over pieces of a row this long, so that a piece copied from the source stays in the
// first-level cache while every step works on it.
constexpr int kPiecePixels = 512;

// `n` pixels copied into the aligned buffer `d` (a plain loop: an inlined block move is slower
// for these sizes).
void loadPixels(const float* s, float* d, int n) {
#if defined(__SSE2__)
    for (int i = 0; i < n; ++i)
        _mm_store_ps(d + 4 * i, _mm_loadu_ps(s + 4 * i));
#else
    std::memcpy(d, s, size_t(n) * 16);
#endif
}

// `n` pixels copied from the aligned buffer `s` to `d`; `past` writes them past the caches where
// `d` allows (the caller then fences).
void storePixels(const float* s, float* d, int n, bool past) {
#if defined(__SSE2__)
    if (past && (reinterpret_cast<uintptr_t>(d) & 15) == 0) {
        for (int i = 0; i < n; ++i)
            _mm_stream_ps(d + 4 * i, _mm_load_ps(s + 4 * i));
        return;
    }
    for (int i = 0; i < n; ++i)
        _mm_storeu_ps(d + 4 * i, _mm_load_ps(s + 4 * i));
#else
    (void)past;
    std::memcpy(d, s, size_t(n) * 16);
#endif
}

// Asks for `n` pixels to be brought into the second-level cache.
void prefetchPixels(const float* p, int n) {
#if defined(__SSE2__)
    const char* c = reinterpret_cast<const char*>(p);
    for (size_t i = 0; i < size_t(n) * 16; i += 64)
        _mm_prefetch(c + i, _MM_HINT_T1);
#endif
}

class FusedMapNode final : public ImageNode {
  public:
    FusedMapNode(Image source, std::vector<PixelRowFunction> steps, bool slow)
        : ImageNode(source.extent()), source_(std::move(source)), steps_(std::move(steps)), slow_(slow) {}
    void render(const PixelRect& region, QImage& out) const override {
        const FloatRows o = floatRows(out);
        // A frame source is read piece by piece into a buffer that stays in the first-level
        // cache while every step works on it, then stored to `out`: the frame's memory is
        // crossed once, not copied whole first and then crossed again.
        if (const QImage* frame = floatFrameOf(source_)) {
            const int h = frame->height();
            parallelRows(region.height, [&](int begin, int end) {
                alignas(64) float piece[4 * kPiecePixels];
                const auto sourceRow = [&](int r) {
                    return floatRow(*frame, h - region.top() + r) + 4 * size_t(region.x);
                };
                for (int r = begin; r < end; ++r) {
                    const float* s = sourceRow(r);
                    float* d = o(r);
                    for (int x = 0; x < region.width; x += kPiecePixels) {
                        const int n = std::min(kPiecePixels, region.width - x);
                        loadPixels(s + 4 * x, piece, n);
                        // The next piece is fetched while the steps work on this one.
                        if (x + kPiecePixels < region.width)
                            prefetchPixels(s + 4 * (x + kPiecePixels),
                                           std::min(kPiecePixels, region.width - x - kPiecePixels));
                        else if (r + 1 < end)
                            prefetchPixels(sourceRow(r + 1), std::min(kPiecePixels, region.width));
                        for (const PixelRowFunction& step : steps_)
                            step(piece, n);
                        storePixels(piece, d + 4 * x, n, slow_);
                    }
                }
#if defined(__SSE2__)
                if (slow_) _mm_sfence();
#endif
            });
            return;
        }
        renderRegion(source_, region, out);
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                for (const PixelRowFunction& step : steps_)
                    step(o(r), region.width);
        });
    }
    const Image& source() const {
        return source_;
    }
    const std::vector<PixelRowFunction>& steps() const {
        return steps_;
    }
    bool slow() const {
        return slow_;
    }

  private:
    Image source_;
    std::vector<PixelRowFunction> steps_;
    bool slow_;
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
        // A frame is read where it lies instead of being copied first.
        if (const QImage* frame = floatFrameOf(input_)) {
            const QImage view(frame->constScanLine(frame->height() - need.top()) + 16 * size_t(need.x),
                              need.width, need.height, frame->bytesPerLine(), frame->format());
            fn_(NeighbourhoodSource{view, need}, region, out);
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

bool wideColorLanes() {
#if defined(CUTOVA_IMAGE_LANES_X86)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return avx2 && wideLanesAllowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void setWideColorLanesAllowed(bool allowed) {
    wideLanesAllowed.store(allowed);
}

Image mapPixelsFused(const Image& input, PixelRowFunction fn, bool slowStep) {
    if (input.isEmpty()) return input;
    if (const auto* fused = dynamic_cast<const FusedMapNode*>(input.node().get())) {
        std::vector<PixelRowFunction> steps = fused->steps();
        steps.push_back(std::move(fn));
        return Image(
            std::make_shared<FusedMapNode>(fused->source(), std::move(steps), fused->slow() || slowStep));
    }
    return Image(
        std::make_shared<FusedMapNode>(input, std::vector<PixelRowFunction>{std::move(fn)}, slowStep));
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
