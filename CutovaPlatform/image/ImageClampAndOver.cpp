// Clamping an image to its extent (edge pixels repeated outward) and laying one image over
// another.
#include "image/detail/ImageNodeKinds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cutova {

namespace {

class ClampNode final : public ImageNode {
  public:
    explicit ClampNode(Image input) : ImageNode(ImageRect::infinite()), input_(std::move(input)) {}
    // Every pixel repeats one of the input's: opaque everywhere when all of those are.
    PixelRect opaquePixels() const override {
        const ImageNode& input = *input_.node();
        const PixelRect b = input.pixelBounds();
        return !b.isEmpty() && input.opaquePixels() == b ? pixelBounds() : PixelRect{};
    }
    bool drawsInBands() const override { return input_.node()->drawsInBands(); }
    void render(const PixelRect& region, QImage& out) const override {
        const ImageNode& input = *input_.node();
        const PixelRect b = input.pixelBounds();
        const PixelRect inner = region.intersected(b);
        // Inside the input's pixels clamping changes nothing.
        if (inner == region) return input.render(region, out);
        if (!inner.isEmpty()) return renderAround(input, region, inner, out);
        const auto cx = [&](int x) { return std::clamp(x, b.x, b.right() - 1); };
        const auto cy = [&](int y) { return std::clamp(y, b.y, b.top() - 1); };
        const PixelRect src{cx(region.x), cy(region.y), cx(region.right() - 1) - cx(region.x) + 1,
                            cy(region.top() - 1) - cy(region.y) + 1};
        const QImage scratch = renderRegion(input_, src);
        const FloatRows o = floatRows(out);
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                const int sy = cy(region.top() - 1 - r) - src.y;
                const float* s = floatRow(scratch, src.height - 1 - sy);
                float* d = o(r);
                for (int x = 0; x < region.width; ++x, d += 4)
                    std::memcpy(d, s + 4 * (cx(region.x + x) - src.x), 16);
            }
        });
    }

  private:
    // Draws the input's pixels once where they fall in `out`, then spreads its edge columns
    // sideways and its edge rows up and down over the rest.
    static void renderAround(const ImageNode& input, const PixelRect& region, const PixelRect& inner,
                             QImage& out) {
        const int dx = inner.x - region.x, dr = region.top() - inner.top();
        QImage view = frameView(out, dx, dr, inner.width, inner.height);
        input.render(inner, view);
        const FloatRows o = floatRows(out);
        const int after = dx + inner.width;
        if (dx > 0 || after < region.width) {
            parallelRows(inner.height, [&](int begin, int end) {
                for (int r = begin + dr; r < end + dr; ++r) {
                    float* row = o(r);
                    for (int x = 0; x < dx; ++x)
                        std::memcpy(row + 4 * x, row + 4 * dx, 16);
                    for (int x = after; x < region.width; ++x)
                        std::memcpy(row + 4 * x, row + 4 * (after - 1), 16);
                }
            });
        }
        const int below = dr + inner.height;
        parallelRows(region.height - inner.height, [&](int begin, int end) {
            for (int k = begin; k < end; ++k) {
                const bool above = k < dr;
                const int r = above ? k : k + inner.height;
                std::memcpy(o(r), o(above ? dr : below - 1), size_t(region.width) * 16);
            }
        });
    }

    Image input_;
};

class OverNode final : public ImageNode {
  public:
    OverNode(Image fg, Image bg)
        : ImageNode(fg.extent().united(bg.extent())), fg_(std::move(fg)), bg_(std::move(bg)) {}
    void render(const PixelRect& region, QImage& out) const override {
        const ImageNode& fgNode = *fg_.node();
        const PixelRect inner = region.intersected(fgNode.pixelBounds());
        // An opaque foreground hides the background wholly (p + 0 · under is p): over the whole
        // region it is the result, drawn straight into `out`.
        const bool hides = !inner.isEmpty() && fgNode.opaquePixels().intersected(inner) == inner;
        if (hides && inner == region) return fgNode.render(region, out);
        if (const float* colour = solidColour(bg_, region))
            return renderOverColour(colour, region, inner, hides, out);
        renderRegion(bg_, region, out);
        if (inner.isEmpty()) return;
        const int dx = inner.x - region.x, dr = region.top() - inner.top();
        if (hides) {
            QImage view = frameView(out, dx, dr, inner.width, inner.height);
            return fgNode.render(inner, view);
        }
        const QImage fg = renderRegion(fg_, inner);
        const FloatRows o = floatRows(out);
        parallelRows(inner.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                const float* s = floatRow(fg, r);
                float* d = o(r + dr) + 4 * dx;
                int i = 0;
#if defined(__SSE2__)
                for (; i < inner.width; ++i, s += 4, d += 4) {
                    const __m128 p = _mm_loadu_ps(s);
                    const __m128 k =
                        _mm_sub_ps(_mm_set1_ps(1.0f), _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3)));
                    _mm_storeu_ps(d, _mm_add_ps(p, _mm_mul_ps(k, _mm_loadu_ps(d))));
                }
#endif
                for (; i < inner.width; ++i, s += 4, d += 4) {
                    const float k = 1.0f - s[3];
                    for (int c = 0; c < 4; ++c)
                        d[c] = s[c] + k * d[c];
                }
            }
        });
    }

    // Where the foreground is opaque it is the result; where it draws nothing the background is.
    PixelRect opaquePixels() const override {
        const ImageNode& fg = *fg_.node();
        const PixelRect f = fg.opaquePixels();
        if (!f.isEmpty() && f == fg.pixelBounds()) {
            const PixelRect b = bg_.node()->opaquePixels();
            if (b.intersected(f) == f) return b;
        }
        return f;
    }
    bool drawsInBands() const override {
        return fg_.node()->drawsInBands() && bg_.node()->drawsInBands();
    }

  private:
    // The colour of `bg` if it is one colour over the whole of `region`, else null.
    static const float* solidColour(const Image& bg, const PixelRect& region) {
        const ImageNode* node = bg.node().get();
        if (region.intersected(node->pixelBounds()) != region) return nullptr;
        if (const auto* crop = dynamic_cast<const detail::CropNode*>(node)) {
            if (region.intersected(crop->keep()) != region) return nullptr;
            node = crop->input().node().get();
        }
        const auto* solid = dynamic_cast<const detail::SolidNode*>(node);
        return solid ? solid->pixel() : nullptr;
    }

    // One row of the result: the colour, with `n` foreground pixels from `s` laid over it from
    // pixel `dx` on. `s` may be those pixels of the row itself.
    static void overColourRow(const float* colour, const float* s, float* d, int width, int dx, int n) {
        for (int i = 0; i < dx; ++i)
            std::memcpy(d + 4 * i, colour, 16);
        d += 4 * dx;
        int i = 0;
#if defined(__SSE2__)
        const __m128 under = _mm_loadu_ps(colour), one = _mm_set1_ps(1.0f);
        for (; i < n; ++i) {
            const __m128 p = _mm_loadu_ps(s + 4 * i);
            const __m128 k = _mm_sub_ps(one, _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3)));
            _mm_storeu_ps(d + 4 * i, _mm_add_ps(p, _mm_mul_ps(k, under)));
        }
#endif
        for (; i < n; ++i) {
            const float k = 1.0f - s[4 * i + 3];
            for (int c = 0; c < 4; ++c)
                d[4 * i + c] = s[4 * i + c] + k * colour[c];
        }
        for (i = dx + n; i < width; ++i)
            std::memcpy(d + 4 * (i - dx), colour, 16);
    }

    // The foreground laid over the colour. Where the foreground draws as cheaply in bands, each
    // thread draws a band of it into a frame of its own that stays in cache and writes the
    // result rows once; otherwise it is drawn straight into `out` and laid over the colour in
    // place. Either way the background never becomes a frame of its own. A foreground that
    // `hides` the colour is drawn into `out` and only the pixels around it take the colour.
    void renderOverColour(const float* colour, const PixelRect& region, const PixelRect& inner, bool hides,
                          QImage& out) const {
        const FloatRows o = floatRows(out);
        if (hides) {
            const int dx = inner.x - region.x, dr = region.top() - inner.top();
            QImage view = frameView(out, dx, dr, inner.width, inner.height);
            fg_.node()->render(inner, view);
            parallelRows(region.height, [&](int begin, int end) {
                for (int r = begin; r < end; ++r) {
                    float* d = o(r);
                    const bool covered = r >= dr && r < dr + inner.height;
                    const int left = covered ? dx : region.width, right = covered ? dx + inner.width : 0;
                    for (int x = 0; x < left; ++x)
                        std::memcpy(d + 4 * x, colour, 16);
                    for (int x = std::max(left, right); x < region.width; ++x)
                        std::memcpy(d + 4 * x, colour, 16);
                }
            });
            return;
        }
        if (inner.isEmpty()) {
            parallelRows(region.height, [&](int begin, int end) {
                for (int r = begin; r < end; ++r)
                    overColourRow(colour, nullptr, o(r), region.width, region.width, 0);
            });
            return;
        }
        const int dx = inner.x - region.x, dr = region.top() - inner.top();
        const int band = cacheBandRows(inner.width);
        if (inner.height > 2 * band && fg_.node()->drawsInBands()) {
            parallelRows((region.height + band - 1) / band,
                         [&](int begin, int end) {
                             const SerialRowsScope serial;
                             for (int b = begin; b < end; ++b) {
                                 const int r0 = b * band, r1 = std::min(region.height, r0 + band);
                                 const int f0 = std::max(r0, dr), f1 = std::min(r1, dr + inner.height);
                                 std::optional<BandFrame> frame;
                                 if (f0 < f1) frame.emplace(inner.width, band);
                                 QImage* fg = frame && !frame->frame().isNull() ? &frame->frame() : nullptr;
                                 if (fg)
                                     renderRegion(fg_,
                                                  PixelRect{inner.x, region.top() - f1, inner.width, f1 - f0},
                                                  *fg);
                                 for (int r = r0; r < r1; ++r) {
                                     if (fg && r >= f0 && r < f1)
                                         overColourRow(colour, floatRow(*fg, r - f0), o(r), region.width, dx,
                                                       inner.width);
                                     else
                                         overColourRow(colour, nullptr, o(r), region.width, region.width, 0);
                                 }
                             }
                         },
                         1);
            return;
        }
        QImage view = frameView(out, dx, dr, inner.width, inner.height);
        renderRegion(fg_, inner, view);
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                float* d = o(r);
                if (r >= dr && r < dr + inner.height)
                    overColourRow(colour, d + 4 * dx, d, region.width, dx, inner.width);
                else
                    overColourRow(colour, nullptr, d, region.width, region.width, 0);
            }
        });
    }

    Image fg_, bg_;
};


} // namespace

std::shared_ptr<const ImageNode> detail::makeClampNode(Image input) {
    return std::make_shared<ClampNode>(std::move(input));
}

std::shared_ptr<const ImageNode> detail::makeOverNode(Image fg, Image bg) {
    return std::make_shared<OverNode>(std::move(fg), std::move(bg));
}

} // namespace cutova
