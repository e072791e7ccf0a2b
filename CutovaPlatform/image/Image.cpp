#include "image/Image.h"

#include "image/FloatRows.h"
#include "image/ParallelRows.h"
#include "media/FrameConversion.h"
#include "media/FramePool.h"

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

FramePool& scratchPool() {
    // Intermediate frames of a render come and go in the same few sizes frame after frame.
    static const std::shared_ptr<FramePool> pool = FramePool::create(48);
    return *pool;
}

void clearRows(QImage& out, int x, int row, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const FloatRows o = floatRows(out);
    for (int r = row; r < row + h; ++r)
        std::memset(o(r) + 4 * x, 0, size_t(w) * 16);
}

class EmptyNode final : public ImageNode {
  public:
    EmptyNode() : ImageNode({}) {}
    void render(const PixelRect&, QImage&) const override {}
};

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

class RowReaderNode final : public ImageNode {
  public:
    RowReaderNode(QSize size, PictureRowReader read, bool opaque)
        : ImageNode({0, 0, double(size.width()), double(size.height())}), height_(size.height()),
          read_(std::move(read)), opaque_(opaque) {}

    void render(const PixelRect& region, QImage& out) const override {
        const FloatRows o = floatRows(out);
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                read_(height_ - region.top() + r, region.x, region.width, o(r));
        });
    }
    PixelRect opaquePixels() const override { return opaque_ ? pixelBounds() : PixelRect{}; }
    bool drawsInBands() const override { return true; }

  private:
    int height_;
    PictureRowReader read_;
    bool opaque_;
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
        clearRows(out, 0, 0, region.width, region.height);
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

ImageRect mappedBounds(const ImageRect& r, const Affine2D& t) {
    if (r.isEmpty()) return {};
    if (r.isInfinite()) return ImageRect::infinite();
    const QPointF p[4] = {t.apply({r.x, r.y}), t.apply({r.right(), r.y}), t.apply({r.x, r.top()}),
                          t.apply({r.right(), r.top()})};
    double l = p[0].x(), rr = p[0].x(), b = p[0].y(), tp = p[0].y();
    for (const QPointF& q : p) {
        l = std::min(l, q.x());
        rr = std::max(rr, q.x());
        b = std::min(b, q.y());
        tp = std::max(tp, q.y());
    }
    const ImageRect out{l, b, rr - l, tp - b};
    return std::isfinite(out.width) && std::isfinite(out.height) ? out : ImageRect{};
}

class TransformNode final : public ImageNode {
  public:
    TransformNode(Image input, const Affine2D& t)
        : ImageNode(mappedBounds(input.extent(), t)), input_(std::move(input)), inverse_(t.inverted()) {}

    void render(const PixelRect& region, QImage& out) const override {
        const Affine2D& m = inverse_;
        const PixelRect src = PixelRect::covering(mappedBounds(region.toImageRect(), m))
                                  .outset(1)
                                  .intersected(input_.node()->pixelBounds());
        // A source block this large only comes from an extreme shrink; draw nothing rather than
        // reserve gigabytes.
        if (src.isEmpty() || double(src.width) * double(src.height) > double(1 << 26)) {
            clearRows(out, 0, 0, region.width, region.height);
            return;
        }
        // A float bitmap is sampled where it lies; any other input is first drawn into a block.
        QImage scratch;
        PixelRect block = src;
        const auto* bitmap = dynamic_cast<const BitmapNode*>(input_.node().get());
        if (bitmap && bitmap->frame().format() == kFloatFrameFormat) {
            block = bitmap->pixelBounds();
        } else {
            scratch = renderRegion(input_, src);
            if (scratch.isNull()) return clearRows(out, 0, 0, region.width, region.height);
        }
        const QImage& pixels = scratch.isNull() ? bitmap->frame() : scratch;
        const uchar* bits = pixels.constBits();
        const qsizetype stride = pixels.bytesPerLine();
        const int sw = block.width, sh = block.height;
        // Row `sy` of the block's pixel grid, y up.
        const auto sourceRow = [&](int sy) {
            return reinterpret_cast<const float*>(bits + (sh - 1 - sy) * stride);
        };
        // One bilinear sample: taps outside the block read as transparent, a zero weight reads nothing.
        const auto sample = [&](float* d, int x0, float wx, int y0, float wy) {
            const float w00 = (1 - wx) * (1 - wy), w10 = wx * (1 - wy), w01 = (1 - wx) * wy, w11 = wx * wy;
            const bool left = x0 >= 0, right = x0 + 1 < sw;
            const float* lower = y0 >= 0 ? sourceRow(y0) : nullptr;
            const float* upper = y0 + 1 < sh && w01 + w11 != 0 ? sourceRow(y0 + 1) : nullptr;
#if defined(__SSE2__)
            // All four taps inside, the usual case: the same sums in the same order, a pixel at once.
            if (lower && upper && left && right) {
                const float* l = lower + 4 * x0;
                const float* u = upper + 4 * x0;
                __m128 acc = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_set1_ps(w00), _mm_loadu_ps(l)));
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w10), _mm_loadu_ps(l + 4)));
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w01), _mm_loadu_ps(u)));
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w11), _mm_loadu_ps(u + 4)));
                _mm_storeu_ps(d, acc);
                return;
            }
#endif
            float acc[4] = {0, 0, 0, 0};
            if (lower && left)
                for (int c = 0; c < 4; ++c)
                    acc[c] += w00 * lower[4 * x0 + c];
            if (lower && right)
                for (int c = 0; c < 4; ++c)
                    acc[c] += w10 * lower[4 * x0 + 4 + c];
            if (upper && left)
                for (int c = 0; c < 4; ++c)
                    acc[c] += w01 * upper[4 * x0 + c];
            if (upper && right)
                for (int c = 0; c < 4; ++c)
                    acc[c] += w11 * upper[4 * x0 + 4 + c];
            std::memcpy(d, acc, 16);
        };
        const FloatRows o = floatRows(out);
        const double X = region.x + 0.5;
        // Scaling and moving without turning: every row takes the same source columns, so they are
        // worked out once per run of rows (on the stack, for frames up to kColumnTable wide).
        if (m.b == 0 && m.c == 0 && region.width <= kColumnTable) {
            parallelRows(region.height, [&](int begin, int end) {
                int columns[kColumnTable];
                float weights[kColumnTable];
                double u = m.a * X + m.c * (region.top() - 1 - begin + 0.5) + m.tx - 0.5 - block.x;
                for (int x = 0; x < region.width; ++x, u += m.a) {
                    const double fu = std::floor(u);
                    const bool inside = fu >= -1 && fu < sw;
                    columns[x] = inside ? int(fu) : kOutside;
                    weights[x] = inside ? float(u - fu) : 0.0f;
                }
                for (int r = begin; r < end; ++r) {
                    const double Y = region.top() - 1 - r + 0.5;
                    const double v = m.b * X + m.d * Y + m.ty - 0.5 - block.y;
                    const double fv = std::floor(v);
                    float* d = o(r);
                    if (!(fv >= -1 && fv < sh)) {
                        std::memset(d, 0, size_t(region.width) * 16);
                        continue;
                    }
                    const int y0 = int(fv);
                    const float wy = float(v - fv);
                    int x = 0;
#if defined(__SSE2__)
                    // Both source rows inside: the pixels whose columns are too take the four
                    // taps in one go (sample's sums, in its order), the rest go through sample.
                    if (y0 >= 0 && y0 + 1 < sh && wy != 0) {
                        const float* lower = sourceRow(y0);
                        const float* upper = sourceRow(y0 + 1);
                        const __m128 rows = _mm_setr_ps(1 - wy, 1 - wy, wy, wy);
                        for (; x < region.width; ++x, d += 4) {
                            const int x0 = columns[x];
                            if (x0 < 0 || x0 + 1 >= sw) {
                                if (x0 == kOutside)
                                    d[0] = d[1] = d[2] = d[3] = 0;
                                else
                                    sample(d, x0, weights[x], y0, wy);
                                continue;
                            }
                            const float wx = weights[x];
                            const __m128 w = _mm_mul_ps(_mm_setr_ps(1 - wx, wx, 1 - wx, wx), rows);
                            const float* l = lower + 4 * x0;
                            const float* u = upper + 4 * x0;
                            __m128 acc = _mm_mul_ps(_mm_shuffle_ps(w, w, 0x00), _mm_loadu_ps(l));
                            acc = _mm_add_ps(_mm_setzero_ps(), acc);
                            acc =
                                _mm_add_ps(acc, _mm_mul_ps(_mm_shuffle_ps(w, w, 0x55), _mm_loadu_ps(l + 4)));
                            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_shuffle_ps(w, w, 0xaa), _mm_loadu_ps(u)));
                            acc =
                                _mm_add_ps(acc, _mm_mul_ps(_mm_shuffle_ps(w, w, 0xff), _mm_loadu_ps(u + 4)));
                            _mm_storeu_ps(d, acc);
                        }
                    }
#endif
                    for (; x < region.width; ++x, d += 4) {
                        if (columns[x] == kOutside) {
                            d[0] = d[1] = d[2] = d[3] = 0;
                            continue;
                        }
                        sample(d, columns[x], weights[x], y0, wy);
                    }
                }
            });
            return;
        }
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                const double Y = region.top() - 1 - r + 0.5;
                // Source position in the block's pixel-centre grid, y up.
                double u = m.a * X + m.c * Y + m.tx - 0.5 - block.x;
                double v = m.b * X + m.d * Y + m.ty - 0.5 - block.y;
                float* d = o(r);
                for (int x = 0; x < region.width; ++x, d += 4, u += m.a, v += m.b) {
                    const double fu = std::floor(u), fv = std::floor(v);
                    if (!(fu >= -1 && fu < sw && fv >= -1 && fv < sh)) {
                        d[0] = d[1] = d[2] = d[3] = 0;
                        continue;
                    }
                    sample(d, int(fu), float(u - fu), int(fv), float(v - fv));
                }
            }
        });
    }

    // Whether the input is a float bitmap, sampled where it lies: then drawing a few rows at a
    // time costs what drawing them all at once does.
    bool samplesInPlace() const {
        const auto* bitmap = dynamic_cast<const BitmapNode*>(input_.node().get());
        return bitmap && bitmap->frame().format() == kFloatFrameFormat;
    }
    bool drawsInBands() const override {
        return samplesInPlace();
    }

  private:
    static constexpr int kColumnTable = 4096;
    static constexpr int kOutside = std::numeric_limits<int>::min();

    Image input_;
    Affine2D inverse_;
};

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
        if (const auto* crop = dynamic_cast<const CropNode*>(node)) {
            if (region.intersected(crop->keep()) != region) return nullptr;
            node = crop->input().node().get();
        }
        const auto* solid = dynamic_cast<const SolidNode*>(node);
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

class MapNode final : public ImageNode {
  public:
    MapNode(Image input, PixelRowFunction fn)
        : ImageNode(input.extent()), input_(std::move(input)), fn_(std::move(fn)) {}
    void render(const PixelRect& region, QImage& out) const override {
        renderRegion(input_, region, out);
        const FloatRows o = floatRows(out);
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r)
                fn_(o(r), region.width);
        });
    }
    bool drawsInBands() const override { return input_.node()->drawsInBands(); }

  private:
    Image input_;
    PixelRowFunction fn_;
};

const std::shared_ptr<const ImageNode>& emptyNode() {
    static const std::shared_ptr<const ImageNode> node = std::make_shared<EmptyNode>();
    return node;
}

} // namespace

QImage acquireFloatFrame(QSize size) {
    return scratchPool().acquire(size, kFloatFrameFormat);
}

namespace {
constexpr int kBandDepths = 4;
thread_local int bandDepth = 0;
} // namespace

BandFrame::BandFrame(int width, int rows) : frame_(&spare_) {
    const int depth = bandDepth++;
    if (depth >= kBandDepths) {
        spare_ = acquireFloatFrame(QSize(width, rows));
        return;
    }
    // A few sizes per depth (a step's full bands and its last, another step's strips), the one
    // used longest ago replaced.
    constexpr int kSizes = 4;
    thread_local QImage frames[kBandDepths][kSizes];
    thread_local unsigned used[kBandDepths][kSizes] = {};
    thread_local unsigned clock = 0;
    QImage* kept = frames[depth];
    unsigned* stamp = used[depth];
    int oldest = 0;
    for (int i = 0; i < kSizes; ++i) {
        if (kept[i].width() == width && kept[i].height() == rows) {
            stamp[i] = ++clock;
            frame_ = &kept[i];
            return;
        }
        if (stamp[i] < stamp[oldest]) oldest = i;
    }
    kept[oldest] = QImage(width, rows, kFloatFrameFormat);
    stamp[oldest] = ++clock;
    frame_ = &kept[oldest];
}

BandFrame::~BandFrame() {
    --bandDepth;
}

int cacheBandRows(int width) {
    return std::clamp(int((qsizetype(512) << 10) / (qsizetype(std::max(1, width)) * 16)), 8, 64);
}

void detail::forEachCacheBand(const Image& image, const PixelRect& region, void* context,
                              void (*use)(void*, const QImage&, int, int)) {
    const int band = cacheBandRows(region.width);
    parallelRows(
        (region.height + band - 1) / band,
        [&](int begin, int end) {
            const SerialRowsScope serial;
            for (int b = begin; b < end; ++b) {
                const int r0 = b * band, r1 = std::min(region.height, r0 + band);
                BandFrame frame(region.width, band);
                if (frame.frame().isNull()) continue;
                renderRegion(image, {region.x, region.top() - r1, region.width, r1 - r0}, frame.frame());
                use(context, frame.frame(), r0, r1);
            }
        },
        1);
}

QImage frameView(QImage& frame, int x, int row, int w, int h) {
    const int bpp = frame.depth() / 8;
    return QImage(frame.scanLine(row) + size_t(x) * bpp, w, h, frame.bytesPerLine(), frame.format());
}

void renderRegion(const Image& image, const PixelRect& region, QImage& out) {
    if (region.isEmpty()) return;
    const ImageNode& node = *image.node();
    const PixelRect inner = region.intersected(node.pixelBounds());
    if (inner == region) return node.render(region, out);
    if (inner.isEmpty()) return clearRows(out, 0, 0, region.width, region.height);
    const int dx = inner.x - region.x, dr = region.top() - inner.top();
    clearRows(out, 0, 0, region.width, dr);
    clearRows(out, 0, dr + inner.height, region.width, region.height - dr - inner.height);
    clearRows(out, 0, dr, dx, inner.height);
    clearRows(out, dx + inner.width, dr, region.width - dx - inner.width, inner.height);
    QImage view = frameView(out, dx, dr, inner.width, inner.height);
    node.render(inner, view);
}

void renderRegion(const Image& image, const PixelRect& region, QImage& out, RowsDone done) {
    if (region.isEmpty()) return;
    const ImageNode& node = *image.node();
    if (region.intersected(node.pixelBounds()) == region) return node.renderReporting(region, out, done);
    renderRegion(image, region, out);
    done(0, region.height);
}

QImage renderRegion(const Image& image, const PixelRect& region) {
    QImage out = acquireFloatFrame(QSize(region.width, region.height));
    if (!out.isNull()) renderRegion(image, region, out);
    return out;
}

const QImage* bitmapFrameOf(const Image& image) {
    const auto* bitmap = dynamic_cast<const BitmapNode*>(image.node().get());
    return bitmap ? &bitmap->frame() : nullptr;
}

void readBitmapPixels(const QImage& frame, int row, int x, int count, float* d) {
    const uchar* s = frame.constScanLine(row);
    switch (frame.format()) {
    case kFloatFrameFormat:
        std::memcpy(d, s + size_t(x) * 16, size_t(count) * 16);
        return;
    case QImage::Format_Grayscale8:
        s += x;
        for (int i = 0; i < count; ++i, d += 4) {
            const float v = float(s[i]) * (1.0f / 255.0f);
            d[0] = d[1] = d[2] = v;
            d[3] = 1.0f;
        }
        return;
    default:
        s += size_t(x) * 4;
        // Premultiplied and opaque pixels are each component / 255; straight pixels that are not
        // opaque are then multiplied by their alpha.
        convertRgba8RowToFloat(s, d, count);
        if (frame.format() != QImage::Format_RGBA8888) return;
        for (int i = 0; i < count; ++i, d += 4, s += 4) {
            if (s[3] == 255) continue;
            const float k = d[3] * (1.0f / 255.0f);
            d[0] = float(s[0]) * k;
            d[1] = float(s[1]) * k;
            d[2] = float(s[2]) * k;
        }
    }
}

const QImage* floatFrameOf(const Image& image) {
    const auto* bitmap = dynamic_cast<const BitmapNode*>(image.node().get());
    return bitmap && bitmap->frame().format() == kFloatFrameFormat ? &bitmap->frame() : nullptr;
}

Image::Image() : node_(emptyNode()) {}

Image::Image(std::shared_ptr<const ImageNode> node) : node_(node ? std::move(node) : emptyNode()) {}

Image Image::solid(const ColorRGBA& color) {
    return Image(std::make_shared<SolidNode>(color));
}

Image Image::fromFrame(const QImage& frame) {
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0) return {};
    switch (frame.format()) {
    case kFloatFrameFormat:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_Grayscale8:
        return Image(std::make_shared<BitmapNode>(frame));
    default:
        return Image(
            std::make_shared<BitmapNode>(frame.convertToFormat(QImage::Format_RGBA8888_Premultiplied)));
    }
}

Image Image::fromRows(QSize size, PictureRowReader read, bool opaque) {
    if (size.isEmpty() || !read) return {};
    return Image(std::make_shared<RowReaderNode>(size, std::move(read), opaque));
}

Image Image::cropped(const ImageRect& rect) const {
    if (isEmpty()) return *this;
    const ImageRect e = extent();
    if (!e.isInfinite() && rect.intersected(e) == e && std::floor(rect.x) == rect.x &&
        std::floor(rect.y) == rect.y && std::floor(rect.right()) == rect.right() &&
        std::floor(rect.top()) == rect.top())
        return *this;
    if (rect.intersected(e).isEmpty()) return {};
    return Image(std::make_shared<CropNode>(*this, rect));
}

Image Image::transformed(const Affine2D& t) const {
    if (isEmpty() || t.isIdentity()) return *this;
    if (!t.isInvertible()) return {};
    if (dynamic_cast<const SolidNode*>(node_.get())) return *this;
    return Image(std::make_shared<TransformNode>(*this, t));
}

Image Image::clampedToExtent() const {
    if (isEmpty() || isInfinite()) return *this;
    return Image(std::make_shared<ClampNode>(*this));
}

Affine2D Image::orientationTransform(int o, double w, double h) {
    switch (o) {
    case 2:
        return {-1, 0, 0, 1, w, 0};
    case 3:
        return {-1, 0, 0, -1, w, h};
    case 4:
        return {1, 0, 0, -1, 0, h};
    case 5:
        return {0, -1, -1, 0, h, w};
    case 6:
        return {0, -1, 1, 0, 0, w};
    case 7:
        return {0, 1, 1, 0, 0, 0};
    case 8:
        return {0, 1, -1, 0, h, 0};
    default:
        return {};
    }
}

Image Image::oriented(int orientation) const {
    if (isEmpty() || isInfinite() || orientation < 2 || orientation > 8) return *this;
    const ImageRect e = extent();
    const Affine2D t = Affine2D::translation(-e.x, -e.y)
                           .concatenating(orientationTransform(orientation, e.width, e.height))
                           .concatenating(Affine2D::translation(e.x, e.y));
    return transformed(t);
}

Image Image::compositedOver(const Image& background) const {
    if (isEmpty()) return background;
    if (background.isEmpty()) return *this;
    return Image(std::make_shared<OverNode>(*this, background));
}

Image Image::mapPixels(PixelRowFunction fn) const {
    if (isEmpty()) return *this;
    return Image(std::make_shared<MapNode>(*this, std::move(fn)));
}

} // namespace cutova
