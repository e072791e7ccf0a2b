// One-input filters: Gaussian blur (sigma = radius; large radii blur a reduced copy), colour
// invert and colour matrix (both on unpremultiplied colour, premultiplied again afterwards), and
// the channel shift of chromatic aberration.
#include "image/Filter.h"
#include "image/FilterCatalogue.h"
#include "image/FilterNodes.h"
#include "image/FloatRows.h"
#include "image/ParallelRows.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The colour matrix is also built as eight-float vectors for the AVX2 path, where it is inlined;
// the warning about passing such vectors between functions does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace cutova {

namespace {

// Normalised weights w[0..r] of a Gaussian of `sigma`, r = ceil(3σ).
std::vector<float> gaussianWeights(double sigma) {
    const int r = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> w(size_t(r) + 1);
    double sum = 0;
    for (int i = 0; i <= r; ++i) {
        w[size_t(i)] = float(std::exp(-double(i) * i / (2 * sigma * sigma)));
        sum += (i ? 2 : 1) * w[size_t(i)];
    }
    for (float& v : w)
        v = float(v / sum);
    return w;
}

// A per-thread scratch row of at least `floats` floats; grows only when a wider block comes.
float* rowBuffer(size_t floats) {
    thread_local std::vector<float> buffer;
    if (buffer.size() < floats) buffer.resize(floats);
    return buffer.data();
}

// A per-thread row of at least `floats` zeros, for taps beyond a transparent edge.
const float* zeroRow(size_t floats) {
    thread_local std::vector<float> zeros;
    if (zeros.size() < floats) zeros.resize(floats);
    return zeros.data();
}

// A per-thread list of at least `count` row pointers.
const float** tapRows(size_t count) {
    thread_local std::vector<const float*> rows;
    if (rows.size() < count) rows.resize(count);
    return rows.data();
}

// One pixel of the horizontal pass with its taps checked against the row's ends.
void blurPixelAtEdge(const float* s, int x, int width, const std::vector<float>& w, bool repeatEdges,
                     float* o) {
    const int r = int(w.size()) - 1;
    float acc[4];
    for (int c = 0; c < 4; ++c)
        acc[c] = w[0] * s[4 * x + c];
    for (int i = 1; i <= r; ++i) {
        for (int xx : {x - i, x + i}) {
            if (xx < 0 || xx >= width) {
                if (!repeatEdges) continue;
                xx = std::clamp(xx, 0, width - 1);
            }
            for (int c = 0; c < 4; ++c)
                acc[c] += w[size_t(i)] * s[4 * xx + c];
        }
    }
    std::memcpy(o + 4 * x, acc, 16);
}

#if defined(CUTOVA_IMAGE_LANES_X86)
// The passes below two pixels (eight floats) at a time where AVX2 may run: every lane takes the
// same products and sums in the same order as on the four-float path, so the pictures agree bit
// for bit. Each returns where it stopped.
__attribute__((target("avx2"))) int blurRowInteriorAvx2(const float* s, int x0, int x1, const float* w, int r,
                                                        float* o) {
    const __m256 w0 = _mm256_set1_ps(w[0]);
    int x = x0;
    for (; x + 2 <= x1; x += 2) {
        const float* c = s + 4 * x;
        __m256 acc = _mm256_mul_ps(w0, _mm256_loadu_ps(c));
        for (int i = 1; i <= r; ++i)
            acc = _mm256_add_ps(
                acc, _mm256_mul_ps(_mm256_set1_ps(w[i]),
                                   _mm256_add_ps(_mm256_loadu_ps(c - 4 * i), _mm256_loadu_ps(c + 4 * i))));
        _mm256_storeu_ps(o + 4 * x, acc);
    }
    return x;
}

__attribute__((target("avx2"))) int blurColumnsAvx2(const float* const* centre, const float* w, int r, int n,
                                                    float* out) {
    const __m256 w0 = _mm256_set1_ps(w[0]);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 a = _mm256_mul_ps(w0, _mm256_loadu_ps(centre[0] + i));
        for (int k = 1; k <= r; ++k)
            a = _mm256_add_ps(
                a, _mm256_mul_ps(_mm256_set1_ps(w[k]), _mm256_add_ps(_mm256_loadu_ps(centre[-k] + i),
                                                                     _mm256_loadu_ps(centre[k] + i))));
        _mm256_storeu_ps(out + i, a);
    }
    return i;
}

__attribute__((target("avx2"))) int boxAverageRowAvx2(const float* const* rows, int k, int count, float norm,
                                                      float* o) {
    const __m256 n = _mm256_set1_ps(norm);
    int x = 0;
    for (; x + 2 <= count; x += 2) {
        __m256 acc = _mm256_loadu_ps(o + 4 * x);
        for (int j = 0; j < k; ++j) {
            const float* s = rows[j] + 4 * x * k;
            for (int i = 0; i < k; ++i)
                acc = _mm256_add_ps(acc, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(s + 4 * i)),
                                                              _mm_loadu_ps(s + 4 * (k + i)), 1));
        }
        _mm256_storeu_ps(o + 4 * x, _mm256_mul_ps(acc, n));
    }
    return x;
}
#endif

// The horizontal pass over pixels [x0, x1) whose taps all lie inside the row.
void blurRowInterior(const float* s, int x0, int x1, const std::vector<float>& w, float* o) {
    const int r = int(w.size()) - 1;
#if defined(CUTOVA_IMAGE_LANES_X86)
    if (wideColorLanes()) x0 = blurRowInteriorAvx2(s, x0, x1, w.data(), r, o);
#endif
#if defined(__SSE2__)
    const __m128 w0 = _mm_set1_ps(w[0]);
    for (int x = x0; x < x1; ++x) {
        const float* c = s + 4 * x;
        __m128 acc = _mm_mul_ps(w0, _mm_loadu_ps(c));
        for (int i = 1; i <= r; ++i)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[size_t(i)]),
                                             _mm_add_ps(_mm_loadu_ps(c - 4 * i), _mm_loadu_ps(c + 4 * i))));
        _mm_storeu_ps(o + 4 * x, acc);
    }
#else
    for (int x = x0; x < x1; ++x) {
        const float* c = s + 4 * x;
        float acc[4];
        for (int k = 0; k < 4; ++k)
            acc[k] = w[0] * c[k];
        for (int i = 1; i <= r; ++i)
            for (int k = 0; k < 4; ++k)
                acc[k] += w[size_t(i)] * (c[k - 4 * i] + c[k + 4 * i]);
        std::memcpy(o + 4 * x, acc, 16);
    }
#endif
}

// out[i] = w[0]·rows[r][i] + Σ w[k]·(rows[r−k][i] + rows[r+k][i]) for i < n (n a multiple of 4).
void blurColumns(const float* const* rows, const std::vector<float>& w, int n, float* out) {
    const int r = int(w.size()) - 1;
    const float* const* centre = rows + r;
    int i = 0;
#if defined(CUTOVA_IMAGE_LANES_X86)
    if (wideColorLanes()) i = blurColumnsAvx2(centre, w.data(), r, n, out);
#endif
#if defined(__SSE2__)
    const __m128 w0 = _mm_set1_ps(w[0]);
    for (; i + 8 <= n; i += 8) {
        __m128 a0 = _mm_mul_ps(w0, _mm_loadu_ps(centre[0] + i));
        __m128 a1 = _mm_mul_ps(w0, _mm_loadu_ps(centre[0] + i + 4));
        for (int k = 1; k <= r; ++k) {
            const __m128 wk = _mm_set1_ps(w[size_t(k)]);
            const float *up = centre[-k] + i, *down = centre[k] + i;
            a0 = _mm_add_ps(a0, _mm_mul_ps(wk, _mm_add_ps(_mm_loadu_ps(up), _mm_loadu_ps(down))));
            a1 = _mm_add_ps(a1, _mm_mul_ps(wk, _mm_add_ps(_mm_loadu_ps(up + 4), _mm_loadu_ps(down + 4))));
        }
        _mm_storeu_ps(out + i, a0);
        _mm_storeu_ps(out + i + 4, a1);
    }
#endif
    for (; i < n; ++i) {
        float acc = w[0] * centre[0][i];
        for (int k = 1; k <= r; ++k)
            acc += w[size_t(k)] * (centre[-k][i] + centre[k][i]);
        out[i] = acc;
    }
}

// Separable blur of `src` into `dst` (same size); beyond the block the picture is transparent,
// or repeats its edges when `repeatEdges`.
void blurBlock(const QImage& src, QImage& tmp, QImage& dst, const std::vector<float>& w, bool repeatEdges) {
    const int width = src.width(), height = src.height(), r = int(w.size()) - 1;
    const FloatRows t = floatRows(tmp), d = floatRows(dst);
    parallelRows(height, [&](int begin, int end) {
        const int inner0 = std::min(r, width), inner1 = std::max(inner0, width - r);
        for (int y = begin; y < end; ++y) {
            const float* s = floatRow(src, y);
            float* o = t(y);
            for (int x = 0; x < inner0; ++x)
                blurPixelAtEdge(s, x, width, w, repeatEdges, o);
            blurRowInterior(s, inner0, inner1, w, o);
            for (int x = inner1; x < width; ++x)
                blurPixelAtEdge(s, x, width, w, repeatEdges, o);
        }
    });
    const QImage& tc = tmp;
    parallelRows(height, [&](int begin, int end) {
        const float** rows = tapRows(size_t(2 * r + 1));
        const float* zeros = zeroRow(size_t(width) * 4);
        for (int y = begin; y < end; ++y) {
            for (int k = -r; k <= r; ++k) {
                int yy = y + k;
                if (yy < 0 || yy >= height) {
                    if (!repeatEdges) {
                        rows[k + r] = zeros;
                        continue;
                    }
                    yy = std::clamp(yy, 0, height - 1);
                }
                rows[k + r] = floatRow(tc, yy);
            }
            blurColumns(rows, w, width * 4, d(y));
        }
    });
}

// Sum of a k×k box over the k rows `rows`, for `count` output pixels, times `norm`.
void boxAverageRow(const float* const* rows, int k, int count, float norm, float* o) {
#if defined(__SSE2__)
    int x = 0;
#if defined(CUTOVA_IMAGE_LANES_X86)
    if (wideColorLanes()) x = boxAverageRowAvx2(rows, k, count, norm, o);
#endif
    const __m128 n = _mm_set1_ps(norm);
    for (; x < count; ++x) {
        __m128 acc = _mm_loadu_ps(o + 4 * x);
        for (int j = 0; j < k; ++j) {
            const float* s = rows[j] + 4 * x * k;
            for (int i = 0; i < k; ++i)
                acc = _mm_add_ps(acc, _mm_loadu_ps(s + 4 * i));
        }
        _mm_storeu_ps(o + 4 * x, _mm_mul_ps(acc, n));
    }
#else
    for (int j = 0; j < k; ++j) {
        const float* s = rows[j];
        for (int x = 0; x < count; ++x)
            for (int i = 0; i < k; ++i)
                for (int c = 0; c < 4; ++c)
                    o[4 * x + c] += s[4 * (x * k + i) + c];
    }
    for (int i = 0; i < count * 4; ++i)
        o[i] *= norm;
#endif
}

// out = wa·a + wb·b over n floats (the same sums four at a time: the compiler may not assume
// `out` apart from the inputs, so it would not vectorise the plain loop).
void blendRows(const float* a, const float* b, float wa, float wb, int n, float* out) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 va = _mm_set1_ps(wa), vb = _mm_set1_ps(wb);
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(out + i,
                      _mm_add_ps(_mm_mul_ps(va, _mm_loadu_ps(a + i)), _mm_mul_ps(vb, _mm_loadu_ps(b + i))));
#endif
    for (; i < n; ++i)
        out[i] = wa * a[i] + wb * b[i];
}

// out = p[0..3] + w·(p[4..7] − p[0..3]): one pixel between two neighbours.
inline void lerpPixel(const float* p, float w, float* out) {
#if defined(__SSE2__)
    const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
    _mm_storeu_ps(out, _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(w), _mm_sub_ps(b, a))));
#else
    for (int c = 0; c < 4; ++c)
        out[c] = p[c] + w * (p[4 + c] - p[c]);
#endif
}

// Per-thread column tables of at least `count` entries.
int* columnStarts(size_t count) {
    thread_local std::vector<int> starts;
    if (starts.size() < count) starts.resize(count);
    return starts.data();
}
float* columnWeights(size_t count) {
    thread_local std::vector<float> weights;
    if (weights.size() < count) weights.resize(count);
    return weights.data();
}

// d[x] = p0 + w·(p1 − p0) for the pixel pair at line + start[x], w = weight[x], its alpha 1 if
// `opaque`. The row is written once and read later, so it goes past the caches where it is
// aligned for that.
void sampleColumns(const float* line, const int* start, const float* weight, int count, float* d,
                   bool opaque) {
#if defined(__SSE2__)
    const bool aligned = (reinterpret_cast<uintptr_t>(d) & 15) == 0;
    const __m128 keep =
        opaque ? _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)) : _mm_castsi128_ps(_mm_set1_epi32(-1));
    const __m128 alpha = opaque ? _mm_setr_ps(0, 0, 0, 1) : _mm_setzero_ps();
    for (int x = 0; x < count; ++x, d += 4) {
        const float* p = line + start[x];
        const __m128 a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
        const __m128 v = _mm_or_ps(
            _mm_and_ps(keep, _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(weight[x]), _mm_sub_ps(b, a)))), alpha);
        if (aligned)
            _mm_stream_ps(d, v);
        else
            _mm_storeu_ps(d, v);
    }
#else
    for (int x = 0; x < count; ++x, d += 4) {
        lerpPixel(line + start[x], weight[x], d);
        if (opaque) d[3] = 1.0f;
    }
#endif
}

// Streamed stores made visible before the rows are handed on.
void finishStreamedRows() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Whether `image` is infinite and known opaque at every pixel.
bool opaqueEverywhere(const Image& image) {
    const ImageNode& node = *image.node();
    return image.isInfinite() && !node.pixelBounds().isEmpty() && node.opaquePixels() == node.pixelBounds();
}

class GaussianBlurNode final : public ImageNode {
  public:
    GaussianBlurNode(Image input, double sigma)
        : ImageNode(grown(input.extent(), sigma)), input_(std::move(input)), sigma_(sigma),
          reduction_(sigma >= 5 ? std::min(16, int(sigma / 2.5)) : 1),
          weights_(gaussianWeights(sigma / reduction_)), opaque_(opaqueEverywhere(input_)) {}

    // Every output pixel of an input opaque everywhere (a clamped opaque picture) averages
    // opaque pixels with weights summing to 1: its alpha is 1, written so rather than as the
    // rounded sum of the weights (which it differs from by a few units in the last place).
    PixelRect opaquePixels() const override { return opaque_ ? pixelBounds() : PixelRect{}; }

    static ImageRect grown(const ImageRect& e, double sigma) {
        const double pad = std::ceil(3 * sigma);
        return e.insetBy(-pad, -pad);
    }

    void render(const PixelRect& region, QImage& out) const override {
        const int k = reduction_;
        const bool infinite = input_.isInfinite();
        // Input beyond 3σ does not reach the region. An infinite input is read at most 1024
        // pixels out (its edges repeat beyond), which only matters for blurs wider than a frame.
        const int pad = std::min(int(std::ceil(3 * sigma_)), infinite ? 1024 : 1 << 20) + 2 * k;
        const PixelRect need = region.outset(pad).intersected(pixelBounds().outset(2 * k));
        if (need.isEmpty()) {
            const FloatRows o = floatRows(out);
            for (int r = 0; r < region.height; ++r)
                std::memset(o(r), 0, size_t(region.width) * 16);
            return;
        }
        // The blurred block, aligned to the reduction grid so that neighbouring regions agree.
        const auto down = [k](int v) { return (v >= 0 ? v / k : -((-v + k - 1) / k)) * k; };
        const auto align = [&](const PixelRect& r) {
            const int x0 = down(r.x), y0 = down(r.y);
            return PixelRect{x0, y0, down(r.right() + k - 1) - x0, down(r.top() + k - 1) - y0};
        };
        const PixelRect src = align(need);
        const int sw = src.width / k, sh = src.height / k;
        QImage small;
        if (k == 1) {
            small = renderRegion(input_, src);
        } else {
            // Only the input's own pixels are read at full size; the rest of the reduced block
            // is transparent.
            small = acquireFloatFrame(QSize(sw, sh));
            const FloatRows sm = floatRows(small);
            for (int r = 0; r < sh; ++r)
                std::memset(sm(r), 0, size_t(sw) * 16);
            const PixelRect inner = src.intersected(input_.node()->pixelBounds());
            if (!inner.isEmpty()) {
                const PixelRect in = align(inner).intersected(src);
                // A frame is averaged where it lies; anything else is drawn into a block first.
                const QImage* frame = floatFrameOf(input_);
                if (frame && in.intersected(input_.node()->pixelBounds()) != in) frame = nullptr;
                // An input that draws as cheaply in bands is drawn a strip of rows at a time, each
                // averaged while it is in cache: the full-size block never crosses memory.
                const bool strips = !frame && input_.node()->drawsInBands();
                const QImage full = frame || strips ? QImage() : renderRegion(input_, in);
                const auto inRow = [&](int j) {
                    return frame ? floatRow(*frame, frame->height() - in.top() + j) + 4 * size_t(in.x)
                                 : floatRow(full, j);
                };
                const int ox = (in.x - src.x) / k, oy = (src.top() - in.top()) / k;
                const int iw = in.width / k, ih = in.height / k;
                const float norm = 1.0f / float(k * k);
                if (strips) {
                    // Strips of m output rows (m·k input rows), about half a megabyte each.
                    const int m = std::max(1, cacheBandRows(in.width) / k);
                    parallelRows((ih + m - 1) / m,
                                 [&](int begin, int end) {
                                     const SerialRowsScope serial;
                                     const float* rows[16];
                                     for (int piece = begin; piece < end; ++piece) {
                                         const int y0 = piece * m, y1 = std::min(ih, y0 + m);
                                         BandFrame strip(in.width, m * k);
                                         if (strip.frame().isNull()) continue;
                                         renderRegion(input_,
                                                      {in.x, in.top() - y1 * k, in.width, (y1 - y0) * k},
                                                      strip.frame());
                                         for (int y = y0; y < y1; ++y) {
                                             for (int j = 0; j < k; ++j)
                                                 rows[j] = floatRow(strip.frame(), (y - y0) * k + j);
                                             boxAverageRow(rows, k, iw, norm, sm(y + oy) + 4 * ox);
                                         }
                                     }
                                 },
                                 1);
                } else {
                    parallelRows(ih, [&](int begin, int end) {
                        const float* rows[16];
                        for (int y = begin; y < end; ++y) {
                            for (int j = 0; j < k; ++j)
                                rows[j] = inRow(y * k + j);
                            boxAverageRow(rows, k, iw, norm, sm(y + oy) + 4 * ox);
                        }
                    });
                }
            }
        }
        QImage tmp = acquireFloatFrame(QSize(sw, sh));
        QImage blurred = acquireFloatFrame(QSize(sw, sh));
        blurBlock(small, tmp, blurred, weights_, infinite);
        // Sample the blurred block at each output pixel centre (bilinear; transparent beyond it).
        // Columns repeat their weights every k pixels, so the k phases are worked out once.
        const int phases = std::min(k, 16);
        int phaseShift[16];
        float phaseWeight[16];
        for (int p = 0; p < phases; ++p) {
            const double u = (p + 0.5) / k - 0.5;
            const double fu = std::floor(u);
            phaseShift[p] = int(fu);
            phaseWeight[p] = float(u - fu);
        }
        // Per output column: where its two neighbours start in the line below (in floats) and
        // the weight between them; a column beyond the block reads a transparent pair.
        const int zeroPair = 4 * (sw + 2);
        int* columnStart = columnStarts(size_t(region.width));
        float* columnWeight = columnWeights(size_t(region.width));
        {
            // X counts output columns from the block's left edge: column c0 = X / k + shift.
            const int X = region.x - src.x;
            int q = X >= 0 ? X / k : -((-X + k - 1) / k);
            int p = X - q * k;
            for (int x = 0; x < region.width; ++x) {
                const int c0 = q + phaseShift[p];
                const bool inside = c0 >= -1 && c0 < sw;
                columnStart[x] = inside ? 4 * (c0 + 1) : zeroPair;
                columnWeight[x] = inside ? phaseWeight[p] : 0.0f;
                if (++p == k) {
                    p = 0;
                    ++q;
                }
            }
        }
        const FloatRows o = floatRows(out);
        const int rowTop = src.top();
        parallelRows(region.height, [&](int begin, int end) {
            // One vertically blended row of the block with a transparent pixel at each end, and
            // a transparent pair after it.
            float* line = rowBuffer(size_t(sw + 4) * 4);
            std::memset(line, 0, 16);
            std::memset(line + size_t(sw + 1) * 4, 0, 48);
            for (int r = begin; r < end; ++r) {
                const double Y = region.top() - 1 - r + 0.5;
                // Row position in the blurred block, counted from its top row.
                const double v = (rowTop - Y) / k - 0.5;
                const double fv = std::floor(v);
                const int r0 = int(fv), r1 = r0 + 1;
                const float wy = float(v - fv);
                const bool has0 = r0 >= 0 && r0 < sh, has1 = r1 >= 0 && r1 < sh;
                float* d = o(r);
                if (!has0 && !has1) {
                    std::memset(d, 0, size_t(region.width) * 16);
                    continue;
                }
                const float* a = floatRow(blurred, has0 ? r0 : r1);
                const float* b = floatRow(blurred, has1 ? r1 : r0);
                blendRows(a, b, has0 ? 1 - wy : 0, has1 ? wy : 0, sw * 4, line + 4);
                sampleColumns(line, columnStart, columnWeight, region.width, d, opaque_);
            }
            finishStreamedRows();
        });
    }

  private:
    Image input_;
    double sigma_;
    int reduction_;
    std::vector<float> weights_;
    bool opaque_;
};

// Premultiplied, 1 − c on straight colour is alpha − c.
void invertRow(float* p, int n) {
    pixelPlanesRow(p, n, [](auto& r, auto& g, auto& b, auto& a, bool) {
        r = a - r;
        g = a - g;
        b = a - b;
    });
}

constexpr double kMaxShift = double(1 << 24);

// Chromatic aberration in one pass: the red channel moved `redShift` pixels along x and the blue
// channel `blueShift` (bilinear, transparent outside), the green channel and the alpha staying
// where they are. The picture's coverage is its own: adding the three channels' alphas would make
// a half-transparent picture opaque and darker even with no shift at all. Premultiplied, each
// moved channel is limited to the alpha it lands on.
class ChannelShiftNode final : public ImageNode {
  public:
    ChannelShiftNode(Image input, double redShift, double blueShift)
        : ImageNode(input.extent()),
          input_(std::move(input)), red_(tapOf(redShift)), blue_(tapOf(blueShift)) {}

    void render(const PixelRect& region, QImage& out) const override {
        const FloatRows o = floatRows(out);
        // Columns the taps read: a window per piece of row, or one per channel when the shifts
        // lie far apart.
        const int lo = std::min({0, red_.offset, blue_.offset}),
                  hi = std::max({0, red_.offset, blue_.offset}) + 1;
        const PixelRect bounds = input_.node()->pixelBounds();
        const PixelRect need =
            PixelRect{region.x + lo, region.y, region.width + hi - lo, region.height}.intersected(bounds);
        if (need.isEmpty()) {
            for (int r = 0; r < region.height; ++r)
                std::memset(o(r), 0, size_t(region.width) * 16);
            return;
        }
        // A float frame is read where it lies; anything else is drawn first.
        QImage drawn;
        const QImage* frame = floatFrameOf(input_);
        PixelRect block = bounds;
        if (!frame) {
            // Only an input without bounds (a solid colour) can ask for this much.
            if (double(need.width) * double(need.height) > kMaxSourcePixels) {
                for (int r = 0; r < region.height; ++r)
                    std::memset(o(r), 0, size_t(region.width) * 16);
                return;
            }
            block = need;
            drawn = renderRegion(input_, need);
            frame = &drawn;
        }
        const bool shared = hi - lo <= kNear;
        parallelRows(region.height, [&](int begin, int end) {
            alignas(16) float window[3][4 * (kPiece + kNear + 1)];
            for (int r = begin; r < end; ++r) {
                const int y = region.top() - 1 - r;
                float* d = o(r);
                if (y < block.y || y >= block.top()) {
                    std::memset(d, 0, size_t(region.width) * 16);
                    continue;
                }
                const float* row = floatRow(*frame, block.top() - 1 - y);
                for (int x = 0; x < region.width; x += kPiece) {
                    const int n = std::min(kPiece, region.width - x), x0 = region.x + x;
                    const float *green, *red, *blue;
                    if (shared) {
                        straightenWindow(row, block, x0 + lo, n + hi - lo, window[0]);
                        green = window[0] - 4 * lo;
                        red = green + 4 * red_.offset;
                        blue = green + 4 * blue_.offset;
                    } else {
                        straightenWindow(row, block, x0, n, window[0]);
                        straightenWindow(row, block, x0 + red_.offset, n + 1, window[1]);
                        straightenWindow(row, block, x0 + blue_.offset, n + 1, window[2]);
                        green = window[0];
                        red = window[1];
                        blue = window[2];
                    }
                    combine(green, red, blue, n, d + 4 * x);
                }
            }
        });
    }

  private:

    // Pixels per piece of row, and how far apart the taps of one piece may lie for one window.
    static constexpr int kPiece = 256, kNear = 2 * kPiece;

    // Output pixel x takes the two source pixels x + offset and x + offset + 1, weighted 1 − w and w.
    struct Tap {
        int offset;
        float w;
    };
    static Tap tapOf(double shift) {
        const double u = -shift, f = std::floor(u);
        return {int(f), float(u - f)};
    }

    // `n` pixels from column x of a row of `block`, transparent outside it, with their colour
    // limited to 0…alpha the way a colour matrix leaves it (straight colour limited to 0…1,
    // premultiplied by alpha limited to 0…1).
    static void straightenWindow(const float* row, const PixelRect& block, int x, int n, float* out) {
        const int first = std::clamp(block.x - x, 0, n), last = std::clamp(block.right() - x, first, n);
        std::memset(out, 0, size_t(first) * 16);
        std::memset(out + 4 * last, 0, size_t(n - last) * 16);
        const float* s = row + 4 * (x - block.x);
        int i = first;
#if defined(__SSE2__)
        // The same operations, a pixel at a time as one vector.
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        const __m128 alphaLane = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
        for (; i < last; ++i) {
            const __m128 p = _mm_loadu_ps(s + 4 * i);
            const __m128 a = _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3));
            const __m128 k = _mm_and_ps(_mm_cmpgt_ps(a, zero), _mm_div_ps(one, a));
            const __m128 au = _mm_min_ps(_mm_max_ps(a, zero), one);
            const __m128 c = _mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_mul_ps(p, k), zero), one), au);
            _mm_store_ps(out + 4 * i, _mm_or_ps(_mm_andnot_ps(alphaLane, c), _mm_and_ps(alphaLane, au)));
        }
#endif
        for (; i < last; ++i) {
            const float a = s[4 * i + 3];
            const float k = a > 0 ? 1.0f / a : 0.0f, au = unit(a);
            for (int c = 0; c < 3; ++c)
                out[4 * i + c] = unit(s[4 * i + c] * k) * au;
            out[4 * i + 3] = au;
        }
    }
    static float unit(float v) {
        v = v > 0 ? v : 0.0f;
        return v < 1 ? v : 1.0f;
    }

    void combine(const float* green, const float* red, const float* blue, int n, float* d) const {
#if defined(__SSE2__)
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 r0 = _mm_set1_ps(1 - red_.w), r1 = _mm_set1_ps(red_.w);
        const __m128 b0 = _mm_set1_ps(1 - blue_.w), b1 = _mm_set1_ps(blue_.w);
        const __m128 keepRed = _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, 0));
        const __m128 keepGreen = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1));
        const __m128 keepBlue = _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, 0));
        for (int i = 0; i < n; ++i) {
            const __m128 r = _mm_and_ps(keepRed, _mm_add_ps(_mm_mul_ps(r0, _mm_load_ps(red + 4 * i)),
                                                            _mm_mul_ps(r1, _mm_load_ps(red + 4 * i + 4))));
            const __m128 b = _mm_and_ps(keepBlue, _mm_add_ps(_mm_mul_ps(b0, _mm_load_ps(blue + 4 * i)),
                                                             _mm_mul_ps(b1, _mm_load_ps(blue + 4 * i + 4))));
            const __m128 own = _mm_load_ps(green + 4 * i);
            const __m128 g = _mm_and_ps(keepGreen, own);
            const __m128 a = _mm_shuffle_ps(own, own, _MM_SHUFFLE(3, 3, 3, 3));
            _mm_storeu_ps(d + 4 * i, _mm_min_ps(_mm_add_ps(_mm_add_ps(r, g), b), _mm_min_ps(a, one)));
        }
#else
        for (int i = 0; i < n; ++i) {
            const float a = std::min(1.0f, green[4 * i + 3]);
            const float r = (1 - red_.w) * red[4 * i] + red_.w * red[4 * i + 4];
            const float b = (1 - blue_.w) * blue[4 * i + 2] + blue_.w * blue[4 * i + 6];
            d[4 * i] = std::min(a, r);
            d[4 * i + 1] = std::min(a, green[4 * i + 1]);
            d[4 * i + 2] = std::min(a, b);
            d[4 * i + 3] = a;
        }
#endif
    }

    Image input_;
    Tap red_, blue_;
};

} // namespace

void registerBasicFilters(FilterRegistry& registry) {
    registry.registerFilter({QStringLiteral("CIGaussianBlur"),
                             {{FilterKey::image, {}}, {FilterKey::radius, 10.0}},
                             [](const Filter& f) -> std::optional<Image> {
                                 const auto image = f.image(FilterKey::image);
                                 if (!image) return std::nullopt;
                                 const double radius = f.number(FilterKey::radius).value_or(10);
                                 if (!(radius > 0.1) || image->isEmpty()) return *image;
                                 // Past this the blur of any frame is a flat average; the limit
                                 // keeps the work bounded for absurd inputs.
                                 const double sigma = std::min(radius, 4096.0);
                                 return Image(std::make_shared<GaussianBlurNode>(*image, sigma));
                             }});

    registry.registerFilter({QStringLiteral("CIColorInvert"),
                             {{FilterKey::image, {}}},
                             [](const Filter& f) -> std::optional<Image> {
                                 const auto image = f.image(FilterKey::image);
                                 if (!image) return std::nullopt;
                                 return mapPixelsFused(*image, invertRow);
                             }});

    registry.registerFilter(
        {QStringLiteral("CIColorMatrix"),
         {{FilterKey::image, {}},
          {QStringLiteral("inputRVector"), std::vector<double>{1, 0, 0, 0}},
          {QStringLiteral("inputGVector"), std::vector<double>{0, 1, 0, 0}},
          {QStringLiteral("inputBVector"), std::vector<double>{0, 0, 1, 0}},
          {QStringLiteral("inputAVector"), std::vector<double>{0, 0, 0, 1}},
          {QStringLiteral("inputBiasVector"), std::vector<double>{0, 0, 0, 0}}},
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             std::array<float, 20> m{};
             const QString keys[5] = {QStringLiteral("inputRVector"), QStringLiteral("inputGVector"),
                                      QStringLiteral("inputBVector"), QStringLiteral("inputAVector"),
                                      QStringLiteral("inputBiasVector")};
             for (int row = 0; row < 5; ++row) {
                 const std::vector<double> v = f.vector(keys[row]);
                 for (int c = 0; c < 4; ++c)
                     m[size_t(row * 4 + c)] = c < int(v.size()) ? float(v[size_t(c)]) : 0.0f;
             }
             // An alpha row that takes the alpha alone, without bias, leaves it as it is (limited to
             // 0…1): the result is then worked out so, and an opaque picture stays opaque even
             // where its colour is not a number.
             const bool alphaKept = m[12] == 0 && m[13] == 0 && m[14] == 0 && m[15] == 1 && m[19] == 0;
             // Read from the step's source where it lies (the first of a chain reads its input's
             // rows so), not copied first.
             return mapPixelsFusedFrom(
                 *image,
                 [m, alphaKept](const float* source, float* p, int n) {
                     pixelPlanesRow(
                         source, p, n, [&m, alphaKept](auto& r, auto& g, auto& b, auto& a, bool opaque) {
                             using V = std::remove_cvref_t<decltype(r)>;
                             const V zero = lanes<V>(0.0f), one = lanes<V>(1.0f);
                             // Limited to 0…1, NaN to 0.
                             const auto unit = [&](V x) {
                                 x = x > zero ? x : zero;
                                 return x < one ? x : one;
                             };
                             // Straight colour; where every alpha is 1 the pixels are it already
                             // (dividing by 1 changes nothing).
                             V in[4] = {r, g, b, a};
                             if (!opaque) {
                                 const auto some = a > zero;
                                 const V k = some ? 1.0f / a : zero;
                                 in[0] = r * k, in[1] = g * k, in[2] = b * k;
                             }
                             const auto term = [&](int row) {
                                 return m[size_t(row * 4)] * in[0] + m[size_t(row * 4 + 1)] * in[1] +
                                        m[size_t(row * 4 + 2)] * in[2] + m[size_t(row * 4 + 3)] * in[3] +
                                        m[size_t(16 + row)];
                             };
                             const V o[3] = {term(0), term(1), term(2)};
                             // Colour premultiplied by the new alpha, which itself stays as it is
                             // (multiplying by an alpha kept at 1 changes nothing).
                             a = unit(alphaKept ? a : term(3));
                             if (opaque && alphaKept) {
                                 r = unit(o[0]);
                                 g = unit(o[1]);
                                 b = unit(o[2]);
                                 return;
                             }
                             r = unit(o[0]) * a;
                             g = unit(o[1]) * a;
                             b = unit(o[2]) * a;
                         });
                 },
                 false, alphaKept);
         }});

    // Red and blue moved sideways, each with its alpha, over green: chromatic aberration in one
    // pass. Shifts beyond any frame are limited so that the columns stay countable.
    registry.registerFilter(
        {QStringLiteral("CutovaChannelShift"),
         {{FilterKey::image, {}},
          {QStringLiteral("inputRedShift"), 0.0},
          {QStringLiteral("inputBlueShift"), 0.0}},
         [](const Filter& f) -> std::optional<Image> {
             const auto image = f.image(FilterKey::image);
             if (!image) return std::nullopt;
             if (image->isEmpty()) return *image;
             const auto shift = [&f](const QString& key) {
                 const double v = f.number(key).value_or(0);
                 return std::isfinite(v) ? std::clamp(v, -kMaxShift, kMaxShift) : 0.0;
             };
             return Image(std::make_shared<ChannelShiftNode>(*image, shift(QStringLiteral("inputRedShift")),
                                                             shift(QStringLiteral("inputBlueShift"))));
         }});
}

} // namespace cutova
