// Drawing an image through an affine transform.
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
            detail::clearImageRows(out, 0, 0, region.width, region.height);
            return;
        }
        // A float bitmap is sampled where it lies; any other input is first drawn into a block.
        QImage scratch;
        PixelRect block = src;
        const auto* bitmap = dynamic_cast<const detail::BitmapNode*>(input_.node().get());
        if (bitmap && bitmap->frame().format() == kFloatFrameFormat) {
            block = bitmap->pixelBounds();
        } else {
            scratch = renderRegion(input_, src);
            if (scratch.isNull()) return detail::clearImageRows(out, 0, 0, region.width, region.height);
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
        const auto* bitmap = dynamic_cast<const detail::BitmapNode*>(input_.node().get());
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


} // namespace

std::shared_ptr<const ImageNode> detail::makeTransformNode(Image input, const Affine2D& t) {
    return std::make_shared<TransformNode>(std::move(input), t);
}

} // namespace cutova
