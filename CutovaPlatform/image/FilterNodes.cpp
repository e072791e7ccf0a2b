#include "image/FilterNodes.h"

#include "image/FloatRows.h"
#include "image/ParallelRows.h"
#include "media/FrameConversion.h"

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

// `n` pixels copied from `s` to `d` (a plain loop: an inlined block move is slower for these
// sizes).
void copyPixels(const float* s, float* d, int n) {
#if defined(__SSE2__)
    for (int i = 0; i < n; ++i)
        _mm_storeu_ps(d + 4 * i, _mm_loadu_ps(s + 4 * i));
#else
    std::memcpy(d, s, size_t(n) * 16);
#endif
}

// `n` pixels copied from the aligned buffer `s` to `d`, written past the caches where `d`
// allows (the caller then fences).
void storePixelsPastCaches(const float* s, float* d, int n) {
#if defined(__SSE2__)
    if ((reinterpret_cast<uintptr_t>(d) & 15) == 0) {
        for (int i = 0; i < n; ++i)
            _mm_stream_ps(d + 4 * i, _mm_load_ps(s + 4 * i));
        return;
    }
#endif
    copyPixels(s, d, n);
}

// Asks for `n` bytes to be brought into the second-level cache.
void prefetchBytes(const uchar* p, int n) {
#if defined(__SSE2__)
    for (int i = 0; i < n; i += 64)
        _mm_prefetch(reinterpret_cast<const char*>(p) + i, _MM_HINT_T1);
#endif
}

class FusedMapNode final : public ImageNode {
  public:
    // A step of the chain: what it runs, and, for a step on straight colour, its form that
    // leaves the colours unlimited (run instead when a step on straight colour follows).
    struct Step {
        PixelCopyFunction run;
        PixelCopyFunction open;
    };
    FusedMapNode(Image source, std::vector<Step> steps, bool slow, bool keepsOpaque)
        : ImageNode(source.extent()), source_(std::move(source)), steps_(std::move(steps)), slow_(slow),
          keepsOpaque_(keepsOpaque) {}
    void render(const PixelRect& region, QImage& out) const override {
        const FloatRows o = floatRows(out);
        // A bitmap source is read piece by piece, each piece staying in the first-level cache
        // while every step works on it: the frame's memory is crossed once, not converted or
        // copied whole first and then crossed again. The first step reads a float frame's pixels
        // where they lie; an 8-bit frame's are converted into the piece first.
        if (const QImage* frame = bitmapFrameOf(source_)) {
            const int h = frame->height();
            const bool floats = frame->format() == kFloatFrameFormat;
            const int pixelBytes = frame->depth() / 8;
            const bool pastCaches = slow_ && floats;
            parallelRows(region.height, [&](int begin, int end) {
                alignas(64) float piece[4 * kPiecePixels];
                const auto sourceRow = [&](int r) { return h - region.top() + r; };
                const auto sourceBits = [&](int r, int x) {
                    return frame->constScanLine(sourceRow(r)) + size_t(region.x + x) * pixelBytes;
                };
                for (int r = begin; r < end; ++r) {
                    float* d = o(r);
                    for (int x = 0; x < region.width; x += kPiecePixels) {
                        const int n = std::min(kPiecePixels, region.width - x);
                        // Cheap chains write the output through the cache; slow ones work in the
                        // piece and write it past the caches. An 8-bit source is converted into
                        // the output, whose lines are then read in anyway.
                        float* work = pastCaches ? piece : d + 4 * x;
                        const float* first = work;
                        if (floats)
                            first = reinterpret_cast<const float*>(sourceBits(r, x));
                        else
                            readBitmapPixels(*frame, sourceRow(r), region.x + x, n, work);
                        // The next piece is fetched while the steps work on this one.
                        if (x + kPiecePixels < region.width)
                            prefetchBytes(sourceBits(r, x + kPiecePixels),
                                          std::min(kPiecePixels, region.width - x - kPiecePixels) *
                                              pixelBytes);
                        else if (r + 1 < end)
                            prefetchBytes(sourceBits(r + 1, 0),
                                          std::min(kPiecePixels, region.width) * pixelBytes);
                        steps_.front().run(first, work, n);
                        for (size_t i = 1; i < steps_.size(); ++i)
                            steps_[i].run(work, work, n);
                        if (pastCaches) storePixelsPastCaches(piece, d + 4 * x, n);
                    }
                }
#if defined(__SSE2__)
                if (pastCaches) _mm_sfence();
#endif
            });
            return;
        }
        const int band = cacheBandRows(region.width);
        if (region.height > band && source_.node()->drawsInBands()) {
            // A source as cheap in bands (decoded rows) is drawn a cache-sized band at a time and
            // the first step reads the band where it lies: the source's pixels never cross memory
            // on their way to the output.
            forEachCacheBand(source_, region, [&](const QImage& frame, int r0, int r1) {
                for (int r = r0; r < r1; ++r) {
                    steps_.front().run(floatRow(frame, r - r0), o(r), region.width);
                    for (size_t i = 1; i < steps_.size(); ++i)
                        steps_[i].run(o(r), o(r), region.width);
                }
            });
            return;
        }
        renderRegion(source_, region, out);
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                for (const Step& step : steps_)
                    step.run(o(r), o(r), region.width);
        });
    }
    const Image& source() const {
        return source_;
    }
    const std::vector<Step>& steps() const {
        return steps_;
    }
    bool slow() const {
        return slow_;
    }
    bool keepsOpaque() const {
        return keepsOpaque_;
    }
    PixelRect opaquePixels() const override {
        return keepsOpaque_ ? source_.node()->opaquePixels() : PixelRect{};
    }
    bool drawsInBands() const override {
        return source_.node()->drawsInBands();
    }

  private:
    Image source_;
    std::vector<Step> steps_;
    bool slow_;
    bool keepsOpaque_;
};

class PositionedMapNode final : public ImageNode {
  public:
    PositionedMapNode(Image input, PositionedRowFunction fn)
        : ImageNode(input.extent()), input_(std::move(input)), fn_(std::move(fn)) {}
    void render(const PixelRect& region, QImage& out) const override {
        const FloatRows o = floatRows(out);
        // A frame's rows are copied one at a time and changed while in cache, instead of the
        // whole region being copied first and crossed again.
        const QImage* frame = floatFrameOf(input_);
        if (frame && region.intersected(input_.node()->pixelBounds()) == region) {
            const int h = frame->height();
            parallelRows(region.height, [&](int begin, int end) {
                for (int r = begin; r < end; ++r) {
                    std::memcpy(o(r), floatRow(*frame, h - region.top() + r) + 4 * size_t(region.x),
                                size_t(region.width) * 16);
                    fn_(o(r), region.width, region.x, region.top() - 1 - r);
                }
            });
            return;
        }
        renderRegion(input_, region, out);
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

namespace {

// `fn` appended to the chain of `input` (or a chain of its own); `open` is the step's form that
// leaves straight colours unlimited, when it is one on straight colour. The chain's last step
// runs its open form when the new step is on straight colour too.
Image appendFusedStep(const Image& input, PixelCopyFunction fn, PixelCopyFunction open, bool slowStep,
                      bool keepsOpaque) {
    if (input.isEmpty()) return input;
    if (const auto* fused = dynamic_cast<const FusedMapNode*>(input.node().get())) {
        std::vector<FusedMapNode::Step> steps;
        steps.reserve(fused->steps().size() + 1);
        steps = fused->steps();
        if (open && steps.back().open) steps.back().run = steps.back().open;
        steps.push_back({std::move(fn), std::move(open)});
        return Image(std::make_shared<FusedMapNode>(fused->source(), std::move(steps),
                                                    fused->slow() || slowStep,
                                                    fused->keepsOpaque() && keepsOpaque));
    }
    return Image(std::make_shared<FusedMapNode>(
        input, std::vector<FusedMapNode::Step>{{std::move(fn), std::move(open)}}, slowStep, keepsOpaque));
}

} // namespace

Image mapPixelsFusedFrom(const Image& input, PixelCopyFunction fn, bool slowStep, bool keepsOpaque) {
    return appendFusedStep(input, std::move(fn), {}, slowStep, keepsOpaque);
}

Image mapStraightColorSteps(const Image& input, PixelCopyFunction limited, PixelCopyFunction open) {
    return appendFusedStep(input, std::move(limited), std::move(open), false, true);
}

Image mapPixelsFused(const Image& input, PixelRowFunction fn, bool slowStep, bool keepsOpaque) {
    return mapPixelsFusedFrom(
        input,
        [fn = std::move(fn)](const float* source, float* rgba, int count) {
            if (source != rgba) copyPixels(source, rgba, count);
            fn(rgba, count);
        },
        slowStep, keepsOpaque);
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
