// Generators and two-picture transitions: the radial gradient, page curl, ripple, swipe and bars
// swipe. The four transitions are our own approximations of their namesakes, built so that time
// 0 gives the input picture exactly and time 1 the target picture exactly; their extent is the
// rectangle given as inputExtent (the bars swipe, which has none, covers its inputs). Each
// renders its inputs once over the region it is asked for, grown by the distance a sample may
// travel in each direction, then works out every output pixel in parallel rows: a frame drawn in
// bands draws each input about once, not once for every band.
#include "image/ColorLanes.h"
#include "image/Filter.h"
#include "image/FilterCatalogue.h"
#include "image/FloatRows.h"
#include "image/ParallelRows.h"
#include "image/RippleRing.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace cutova {

namespace {

const QString kCenter = QStringLiteral("inputCenter");
const QString kRadius0 = QStringLiteral("inputRadius0");
const QString kRadius1 = QStringLiteral("inputRadius1");
const QString kColor0 = QStringLiteral("inputColor0");
const QString kColor1 = QStringLiteral("inputColor1");
const QString kExtent = QStringLiteral("inputExtent");
const QString kAngle = QStringLiteral("inputAngle");
const QString kWidth = QStringLiteral("inputWidth");
const QString kScale = QStringLiteral("inputScale");
const QString kColor = QStringLiteral("inputColor");
const QString kOpacity = QStringLiteral("inputOpacity");
const QString kBackside = QStringLiteral("inputBacksideImage");
const QString kShading = QStringLiteral("inputShadingImage");
const QString kBarOffset = QStringLiteral("inputBarOffset");

ColorRGBA colorValue(const Filter& f, const QString& key, ColorRGBA fallback) {
    const FilterValue& v = f.value(key);
    if (const auto* c = std::get_if<ColorRGBA>(&v)) return *c;
    return fallback;
}

double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}

class RadialGradientNode final : public ImageNode {
  public:
    RadialGradientNode(double cx, double cy, double r0, double r1, const ColorRGBA& c0, const ColorRGBA& c1)
        : ImageNode(ImageRect::infinite()), cx_(cx), cy_(cy), r0_(r0),
          r1_(r1), c0_{float(c0.red * c0.alpha), float(c0.green * c0.alpha), float(c0.blue * c0.alpha),
                       float(c0.alpha)},
          c1_{float(c1.red * c1.alpha), float(c1.green * c1.alpha), float(c1.blue * c1.alpha),
              float(c1.alpha)} {}

    void render(const PixelRect& region, QImage& out) const override {
        const FloatRows o = floatRows(out);
        // The inner radius may exceed the outer one; the gradient runs from the smaller to the
        // larger with the matching colours.
        const bool swapped = r0_ > r1_;
        const double lo = swapped ? r1_ : r0_, hi = swapped ? r0_ : r1_;
        const float* inner = swapped ? c1_ : c0_;
        const float* outer = swapped ? c0_ : c1_;
        parallelRows(region.height, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                const double dy = region.top() - 1 - r + 0.5 - cy_;
                float* d = o(r);
                for (int x = 0; x < region.width; ++x, d += 4) {
                    const double dx = region.x + x + 0.5 - cx_;
                    const double dist = std::sqrt(dx * dx + dy * dy);
                    float w = 0;
                    if (dist >= hi)
                        w = 1;
                    else if (dist > lo)
                        w = float((dist - lo) / (hi - lo));
                    for (int c = 0; c < 4; ++c)
                        d[c] = inner[c] + w * (outer[c] - inner[c]);
                }
            }
        });
    }

  private:
    double cx_, cy_, r0_, r1_;
    float c0_[4], c1_[4];
};

// A rendered picture as a table of its rows: entry i is image row bounds.y + i, from column
// bounds.x. A table, not a frame, so that a picture drawn a few rows at a time into a window it
// keeps going round reads the same as one drawn whole.
using PictureRows = const float* const*;

// Bilinear sample of a picture covering `bounds` at image point (x, y); transparent outside, or
// the nearest edge pixel when `clampToEdge`.
inline void sample(PictureRows rows, const PixelRect& bounds, double x, double y, float out[4],
                   bool clampToEdge = false) {
    double u = x - 0.5 - bounds.x, v = y - 0.5 - bounds.y;
    if (clampToEdge) {
        u = std::clamp(u, 0.0, double(bounds.width - 1));
        v = std::clamp(v, 0.0, double(bounds.height - 1));
    }
    const double fu = std::floor(u), fv = std::floor(v);
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!(fu >= -1 && fu < bounds.width && fv >= -1 && fv < bounds.height)) return;
    const int x0 = int(fu), y0 = int(fv);
    const float wx = float(u - fu), wy = float(v - fv);
    if (x0 >= 0 && y0 >= 0 && x0 + 1 < bounds.width && y0 + 1 < bounds.height) {
        // All four inside: the common case, without a test per tap.
        const float* lo = rows[y0] + 4 * x0;
        const float* hi = rows[y0 + 1] + 4 * x0;
        const float w00 = (1 - wx) * (1 - wy), w10 = wx * (1 - wy), w01 = (1 - wx) * wy, w11 = wx * wy;
        for (int c = 0; c < 4; ++c)
            out[c] = w00 * lo[c] + w10 * lo[c + 4] + w01 * hi[c] + w11 * hi[c + 4];
        return;
    }
    const auto add = [&](int sx, int sy, float w) {
        if (sx < 0 || sx >= bounds.width || sy < 0 || sy >= bounds.height || w == 0) return;
        const float* s = rows[sy] + 4 * sx;
        for (int c = 0; c < 4; ++c)
            out[c] += w * s[c];
    };
    add(x0, y0, (1 - wx) * (1 - wy));
    add(x0 + 1, y0, wx * (1 - wy));
    add(x0, y0 + 1, (1 - wx) * wy);
    add(x0 + 1, y0 + 1, wx * wy);
}

// What every two-picture transition shares: the pictures, the time, the extent and a direction
// (for the sweeping ones), rendered over the extent's pixels.
struct TransitionInputs {
    Image from, to;
    double time = 0;
    ImageRect extent;
};

// A per-pixel rule over the rendered pictures. `Rule::pixel(x, y, out)` gets the image point of
// a pixel centre and the rendered pictures through `Sources`.
struct Sources {
    PictureRows from, to;
    PictureRows extra; // backside picture, when the rule uses one
    PixelRect bounds;  // what the three pictures cover
    const float* row(PictureRows p, int y) const { return p[y - bounds.y]; }
    const float* at(PictureRows p, int x, int y) const { return p[y - bounds.y] + 4 * (x - bounds.x); }
};

// The row tables of up to three pictures, kept by a thread from band to band.
struct PictureTables {
    std::vector<const float*> rows[3];

    // Table `which` for `frame` (top row first) covering `height` rows.
    PictureRows of(int which, const QImage& frame, int height) {
        std::vector<const float*>& t = rows[which];
        t.resize(size_t(height));
        for (int i = 0; i < height; ++i)
            t[size_t(i)] = floatRow(frame, height - 1 - i);
        return t.data();
    }
};

template <class Rule> class TransitionNode final : public ImageNode {
  public:
    TransitionNode(TransitionInputs inputs, Rule rule, std::optional<Image> extra = std::nullopt)
        : ImageNode(inputs.extent), in_(std::move(inputs)), rule_(std::move(rule)), extra_(std::move(extra)) {
    }

    void render(const PixelRect& region, QImage& out) const override {
        // A cache-sized band at a time, spread over the row pool: each band draws only what its
        // samples can reach of the pictures, into frames that stay in cache while the rule reads
        // them.
        const FloatRows o = floatRows(out);
        // Bands tall beside the rows their samples reach beyond them, so that little is drawn twice.
        const PixelRect reached = rule_.reach(region);
        const int beyond = std::max(region.y - reached.y, reached.top() - region.top());
        // Samples that reach far up and down would make cache-sized bands draw their pictures
        // many times over; such a rule draws each picture once, a strip at a time.
        if (2 * beyond > cacheBandRows(region.width)) return renderSliding(region, out, beyond);
        const int band = std::max(cacheBandRows(region.width), 4 * beyond);
        parallelRows((region.height + band - 1) / band, [&](int begin, int end) {
            const SerialRowsScope serial;
            PictureTables tables;
            for (int b = begin; b < end; ++b) {
                const int r0 = b * band, r1 = std::min(region.height, r0 + band);
                const PixelRect part{region.x, region.top() - r1, region.width, r1 - r0};
                const PixelRect bounds = rule_.reach(part).intersected(pixelBounds());
                if (bounds.isEmpty()) {
                    for (int r = r0; r < r1; ++r)
                        std::memset(o(r), 0, size_t(region.width) * 16);
                    continue;
                }
                BandFrame fromFrame(bounds.width, bounds.height), toFrame(bounds.width, bounds.height);
                BandFrame extraFrame(extra_ ? bounds.width : 1, extra_ ? bounds.height : 1);
                if (fromFrame.frame().isNull() || toFrame.frame().isNull() || extraFrame.frame().isNull())
                    continue;
                renderRegion(in_.from, bounds, fromFrame.frame());
                renderRegion(in_.to, bounds, toFrame.frame());
                if (extra_) renderRegion(*extra_, bounds, extraFrame.frame());
                const Sources sources{tables.of(0, fromFrame.frame(), bounds.height),
                                      tables.of(1, toFrame.frame(), bounds.height),
                                      extra_ ? tables.of(2, extraFrame.frame(), bounds.height) : nullptr, bounds};
                for (int r = r0; r < r1; ++r)
                    drawRow(sources, region.x, region.top() - 1 - r, region.width, o(r));
            }
        }, 1);
    }

  private:
    // `count` pixels of row `y` from column `x0` into `d`: a rule may draw a whole row at once
    // where it can (the same pixels), else pixel by pixel.
    void drawRow(const Sources& sources, int x0, int y, int count, float* d) const {
        if constexpr (requires { rule_.row(sources, x0, y, count, d); })
            if (rule_.row(sources, x0, y, count, d)) return;
        for (int x = 0; x < count; ++x, d += 4)
            rule_.pixel(sources, x0 + x, y, d);
    }

    // The region a few cache-sized strips of rows at a time, top to bottom: the pictures are
    // drawn a strip at a time into windows of the strips the rows being worked out can reach
    // (`beyond` rows above and below), which they go round, so that each strip is drawn once
    // and read while it is still in cache instead of whole pictures crossing memory twice. As
    // many strips at a time as threads, each drawn by one, then their rows worked out by all.
    void renderSliding(const PixelRect& region, QImage& out, int beyond) const {
        const FloatRows o = floatRows(out);
        const PixelRect all = rule_.reach(region).intersected(pixelBounds());
        if (all.isEmpty()) {
            for (int r = 0; r < region.height; ++r)
                std::memset(o(r), 0, size_t(region.width) * 16);
            return;
        }
        const int strip = cacheBandRows(all.width);
        const int step = std::max(1, renderThreadLimit()) * strip; // rows worked out at a time
        // The strips `step` rows reach, or all there are.
        const int held = std::min((step + 2 * beyond + strip - 1) / strip + 1, (all.height + strip - 1) / strip);
        const int pictures = extra_ ? 3 : 2;
        const Image* images[3] = {&in_.from, &in_.to, extra_ ? &*extra_ : nullptr};
        QImage windows[3];
        std::vector<const float*> rows[3];
        for (int p = 0; p < pictures; ++p) {
            windows[p] = acquireFloatFrame(QSize(all.width, held * strip));
            if (windows[p].isNull()) return;
            rows[p].assign(size_t(all.height), nullptr);
        }
        const Sources sources{rows[0].data(), rows[1].data(), extra_ ? rows[2].data() : nullptr, all};
        int drawn = -1; // strips, counted from the top of `all`, drawn so far
        for (int r0 = 0; r0 < region.height; r0 += step) {
            const int r1 = std::min(region.height, r0 + step);
            const PixelRect part{region.x, region.top() - r1, region.width, r1 - r0};
            const PixelRect need = rule_.reach(part).intersected(all);
            const int first = std::max(drawn + 1, (all.top() - need.top()) / strip);
            const int count = need.isEmpty() ? 0 : (all.top() - 1 - need.y) / strip + 1 - first;
            parallelRows(std::max(0, count) * pictures, [&](int begin, int end) {
                const SerialRowsScope serial;
                for (int job = begin; job < end; ++job) {
                    const int k = first + job / pictures, p = job % pictures;
                    const int t0 = k * strip, t1 = std::min(all.height, t0 + strip);
                    const int slot = (k % held) * strip;
                    QImage view = frameView(windows[p], 0, slot, all.width, t1 - t0);
                    renderRegion(*images[p], {all.x, all.top() - t1, all.width, t1 - t0}, view);
                    for (int t = t0; t < t1; ++t)
                        rows[p][size_t(all.height - 1 - t)] = floatRow(windows[p], slot + t - t0);
                }
            }, 1);
            drawn = std::max(drawn, first + count - 1);
            parallelRows(r1 - r0, [&](int begin, int end) {
                for (int r = r0 + begin; r < r0 + end; ++r) {
                    if (need.isEmpty())
                        std::memset(o(r), 0, size_t(region.width) * 16);
                    else
                        drawRow(sources, region.x, region.top() - 1 - r, region.width, o(r));
                }
            });
        }
    }

    TransitionInputs in_;
    Rule rule_;
    std::optional<Image> extra_;
};

// Distances along a sweep direction: 0 on the edge the sweep starts from, `length` on the far
// edge of the extent.
struct Sweep {
    double ux = 1, uy = 0; // unit direction
    double origin = 0;     // projection of the start edge
    double length = 0;

    Sweep(double angle, const ImageRect& e) : ux(std::cos(angle)), uy(std::sin(angle)) {
        const double corners[4][2] = {{e.x, e.y}, {e.right(), e.y}, {e.x, e.top()}, {e.right(), e.top()}};
        double lo = INFINITY, hi = -INFINITY;
        for (const auto& c : corners) {
            const double p = c[0] * ux + c[1] * uy;
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
        origin = lo;
        length = hi - lo;
    }
    double along(double x, double y) const { return x * ux + y * uy - origin; }
};

// `r` grown by `left`, `right`, `down` and `up` pixels on those sides (each limited so that the
// sums stay inside int).
PixelRect grown(const PixelRect& r, double left, double right, double down, double up) {
    // Bilinear samples reach one pixel further; a direction the samples do not move in (within
    // rounding) needs nothing more.
    const auto whole = [](double d) {
        return std::abs(d) < 1e-6 ? 0 : int(std::min(std::ceil(std::abs(d)), double(PixelRect::kLimit / 4))) + 2;
    };
    const int l = whole(left), rt = whole(right), d = whole(down), u = whole(up);
    return PixelRect{r.x - l, r.y - d, r.width + l + rt, r.height + d + u};
}

// `r` grown by `dx` pixels left and right and `dy` above and below.
PixelRect grown(const PixelRect& r, double dx, double dy) {
    return grown(r, dx, dx, dy, dy);
}

void copy(float* d, const float* s) {
    std::memcpy(d, s, 16);
}

// A row of a sweeping rule: pixels whose distance along the sweep is below `lo` are `to`, those at
// or beyond `hi` are `from`, as the rule's own pixel() says, and only those between are worked
// out by it. The stretches are widened by a pixel on each side, so that rounding can only send a
// pixel to the exact rule, never to the wrong copy. Both pictures must cover the row (a rule
// whose reach is the region itself).
template <class Rule>
bool rowBySides(const Sources& s, int x0, int y, int count, float* d, const Sweep& sweep, double lo, double hi,
                const Rule& rule) {
    const PixelRect& b = s.bounds;
    if (!(lo <= hi) || x0 < b.x || x0 + count > b.right() || y < b.y || y >= b.top()) return false;
    const float* fromRow = s.row(s.from, y) + 4 * (x0 - b.x);
    const float* toRow = s.row(s.to, y) + 4 * (x0 - b.x);
    const double a0 = sweep.along(x0 + 0.5, y + 0.5); // pixel i lies at a0 + i·ux
    const double ux = sweep.ux;
    // The pixels i with a0 + i·ux < t, as a stretch [begin, end) of the row.
    const auto below = [&](double t) -> std::pair<int, int> {
        if (std::abs(ux) < 1e-12) return a0 < t ? std::pair{0, count} : std::pair{0, 0};
        const double edge = (t - a0) / ux;
        if (ux > 0) return {0, int(std::clamp(std::floor(edge) - 1, 0.0, double(count)))};
        return {int(std::clamp(std::ceil(edge) + 1, 0.0, double(count))), count};
    };
    const auto atOrBeyond = [&](double t) -> std::pair<int, int> {
        if (std::abs(ux) < 1e-12) return a0 >= t ? std::pair{0, count} : std::pair{0, 0};
        const double edge = (t - a0) / ux;
        if (ux > 0) return {int(std::clamp(std::ceil(edge) + 1, 0.0, double(count))), count};
        return {0, int(std::clamp(std::floor(edge) - 1, 0.0, double(count)))};
    };
    const auto [toBegin, toEnd] = below(lo);
    const auto [fromBegin, fromEnd] = atOrBeyond(hi);
    for (int i = 0; i < count;) {
        if (i >= toBegin && i < toEnd) {
            std::memcpy(d + 4 * i, toRow + 4 * i, size_t(toEnd - i) * 16);
            i = toEnd;
        } else if (i >= fromBegin && i < fromEnd) {
            std::memcpy(d + 4 * i, fromRow + 4 * i, size_t(fromEnd - i) * 16);
            i = fromEnd;
        } else {
            // Up to the next stretch that is copied.
            int next = count;
            if (toBegin > i && toBegin < toEnd) next = std::min(next, toBegin);
            if (fromBegin > i && fromBegin < fromEnd) next = std::min(next, fromBegin);
            if constexpr (requires { rule.pixels(s, x0, y, i, next, d); }) {
                rule.pixels(s, x0, y, i, next, d);
            } else {
                for (int k = i; k < next; ++k)
                    rule.pixel(s, x0 + k, y, d + 4 * k);
            }
            i = next;
        }
    }
    return true;
}

// The page of `from` peels off along the sweep: a flat page beyond the fold line, its turned
// back (the backside picture, mirrored about the fold and shaded) in a band of `radius` before
// the line, and `to` where the page has gone. The fold runs from the start edge at time 0 to
// `radius` past the far edge at time 1.
struct PageCurlRule {
    Sweep sweep;
    double fold;
    double radius;
    float shade; // 0 to 1: how bright the turned back is

    // The back is mirrored from up to two radii along the sweep.
    PixelRect reach(const PixelRect& r) const { return grown(r, 2 * radius * sweep.ux, 2 * radius * sweep.uy); }

    void pixel(const Sources& s, int x, int y, float* d) const {
        const double px = x + 0.5, py = y + 0.5;
        const double a = sweep.along(px, py);
        if (a >= fold) return copy(d, s.at(s.from, x, y));
        if (a >= fold - radius) {
            // Mirror about the fold: the back shows the page point as far beyond the line.
            const double k = 2 * (fold - a);
            float back[4];
            sample(s.extra ? s.extra : s.from, s.bounds, px + k * sweep.ux, py + k * sweep.uy, back);
            if (back[3] > 0) {
                const float* under = s.at(s.to, x, y);
                const float kk = 1 - back[3];
                for (int c = 0; c < 3; ++c)
                    d[c] = shade * back[c] + kk * under[c];
                d[3] = back[3] + kk * under[3];
                return;
            }
        }
        std::memcpy(d, s.at(s.to, x, y), 16);
    }

    // A row at a time: the flat page beyond the fold and what lies bare before the turned back
    // are copied; only the back's band is worked out pixel by pixel.
    bool row(const Sources& s, int x0, int y, int count, float* d) const {
        return rowBySides(s, x0, y, count, d, sweep, fold - radius, fold, *this);
    }
};

// A ring of `width` spreads from the centre: `to` inside it, `from` outside, and across the ring
// a wave that bends the pictures by up to `scale` pixels while it mixes them.
struct RippleRule {
    RippleWave wave;

    // A sample moves along its pixel's radius, by at most `scale` times the pixel's offset from
    // the centre along an axis over its distance, and only a pixel beyond the inner edge moves:
    // at most `scale` · |offset| / inner edge along each axis, never more than `scale`. Where that
    // grows by less than a pixel a pixel, the rows or columns at the edges of `r` reach farthest.
    PixelRect reach(const PixelRect& r) const {
        const double most = std::abs(wave.scale), inner = std::max(wave.front - wave.width, 1.0);
        const auto across = [&](double offset) {
            return most < inner ? most * std::min(1.0, std::abs(offset) / inner) : most;
        };
        return grown(r, across(r.x + 0.5 - wave.cx), across(r.right() - 0.5 - wave.cx),
                     across(r.y + 0.5 - wave.cy), across(r.top() - 0.5 - wave.cy));
    }

    void pixel(const Sources& s, int x, int y, float* d) const { drawRippleRing(wave, frames(s), x, y, 0, 1, d); }

    // A row at a time: the stretches wholly outside the ring or wholly inside it are copied,
    // and only what may lie on the ring is worked out.
    bool row(const Sources& s, int x0, int y, int count, float* d) const {
        const double cx = wave.cx, front = wave.front;
        const double dy = y + 0.5 - wave.cy;
        const double inner = front - wave.width;
        // Pixel i has dx = x0 + i + 0.5 − cx. Stretches are widened by a pixel on each side, so
        // that rounding can only send a pixel to the exact rule, never to the wrong copy.
        const auto index = [&](double dx) { return std::clamp(std::floor(dx + cx - 0.5 - x0), -1.0, double(count)); };
        const double outer2 = front * front - dy * dy;
        int ringLo = count, ringHi = count; // [ringLo, ringHi): may be on the ring or inside
        if (outer2 > 0) {
            const double half = std::sqrt(outer2);
            ringLo = int(std::max(0.0, index(-half) - 1));
            ringHi = int(std::min(double(count), index(half) + 2));
        }
        int inLo = ringHi, inHi = ringHi; // [inLo, inHi): wholly inside the inner edge
        if (inner > 0 && inner * inner - dy * dy > 0) {
            const double half = std::sqrt(inner * inner - dy * dy);
            inLo = int(std::clamp(index(-half) + 2, double(ringLo), double(ringHi)));
            inHi = int(std::clamp(index(half), double(inLo), double(ringHi)));
        }
        const PixelRect& b = s.bounds;
        const float* fromRow = s.row(s.from, y) + 4 * (x0 - b.x);
        const float* toRow = s.row(s.to, y) + 4 * (x0 - b.x);
        const RippleFrames f = frames(s);
        std::memcpy(d, fromRow, size_t(ringLo) * 16);
        drawRippleRing(wave, f, x0, y, ringLo, inLo, d);
        std::memcpy(d + 4 * inLo, toRow + 4 * inLo, size_t(inHi - inLo) * 16);
        drawRippleRing(wave, f, x0, y, inHi, ringHi, d);
        std::memcpy(d + 4 * ringHi, fromRow + 4 * ringHi, size_t(count - ringHi) * 16);
        return true;
    }

  private:
    static RippleFrames frames(const Sources& s) {
        const PixelRect& b = s.bounds;
        return {s.from, s.to, b.x, b.y, b.width, b.height};
    }
};

// A soft edge of `width` crosses the extent along the sweep: `to` behind it, `from` ahead, tinted
// towards a colour in the middle of the edge by `opacity`.
struct SwipeRule {
    Sweep sweep;
    double centre, width;
    float color[4];
    float opacity;

    PixelRect reach(const PixelRect& r) const { return r; }

    void pixel(const Sources& s, int x, int y, float* d) const { pixels(s, x, y, 0, 1, d); }

    // Pixels [begin, end) of the row at `y` whose pixel 0 is column `x0`, pixel i at `d` + 4i:
    // along a row the way across the edge changes by the same step from pixel to pixel.
    void pixels(const Sources& s, int x0, int y, int begin, int end, float* d) const {
        // 0 where the edge begins (the `to` side), 1 where it ends.
        const double u0 = (sweep.along(x0 + 0.5, y + 0.5) - (centre - width / 2)) / width, step = sweep.ux / width;
        const float* to = s.at(s.to, x0, y);
        const float* from = s.at(s.from, x0, y);
        Lanes4 tintColour;
        std::memcpy(&tintColour, color, 16);
        for (int i = begin; i < end; ++i) {
            const double u = u0 + i * step;
            if (u <= 0 || u >= 1) {
                copy(d + 4 * i, (u <= 0 ? to : from) + 4 * i);
                continue;
            }
            Lanes4 a, b;
            std::memcpy(&a, to + 4 * i, 16);
            std::memcpy(&b, from + 4 * i, 16);
            const Lanes4 mixed = a + float(u) * (b - a);
            const Lanes4 tinted = mixed + opacity * float(1 - std::abs(2 * u - 1)) * (tintColour - mixed);
            std::memcpy(d + 4 * i, &tinted, 16);
        }
    }

    // A row at a time: along the row u changes linearly, so the stretches wholly on one side of
    // the edge are copied and only the edge itself is worked out pixel by pixel.
    bool row(const Sources& s, int x0, int y, int count, float* d) const {
        return rowBySides(s, x0, y, count, d, sweep, centre - width / 2, centre + width / 2, *this);
    }
};

// `from` slides out along the sweep in bars of `width` across it, each bar starting a little
// later than the one before (by up to two `offset`s), revealing `to`.
struct BarsRule {
    Sweep sweep;
    double travel; // how far the earliest bar has moved
    double width, offset;

    // A bar's samples come from up to `travel` back along the sweep.
    PixelRect reach(const PixelRect& r) const { return grown(r, travel * sweep.ux, travel * sweep.uy); }

    // A sweep straight across: every pixel of a row is in the same bar and moved by the same
    // amount, so the row is `to` up to where the bar has reached and then `from` moved by that
    // amount, mixed between two neighbours with the same weights all along. False for any other
    // sweep.
    bool row(const Sources& s, int x0, int y, int count, float* d) const {
        if (sweep.uy != 0.0 || (sweep.ux != 1.0 && sweep.ux != -1.0)) return false;
        const double py = y + 0.5;
        const double across = py * sweep.ux;
        const long long bar = (long long)std::floor(across / width);
        const double shift = std::max(0.0, travel - offset * double(((bar % 3) + 3) % 3));
        const PixelRect& b = s.bounds;
        const float* fromRow = s.row(s.from, y);
        const float* toRow = s.row(s.to, y);
        if (shift <= 0) {
            std::memcpy(d, fromRow + 4 * (x0 - b.x), size_t(count) * 16);
            return true;
        }
        // Source column of pixel x: u = x + 0.5 − shift·ux − 0.5 − b.x, between columns ⌊u⌋ and
        // ⌊u⌋ + 1 with the weight of the fraction.
        const double u0 = x0 - shift * sweep.ux - b.x;
        const double fu = std::floor(u0);
        const float wx = float(u0 - fu);
        const int c0 = int(fu);
        for (int i = 0; i < count; ++i, d += 4) {
            const double px = x0 + i + 0.5;
            const float* t = toRow + 4 * (x0 + i - b.x);
            if (sweep.along(px, py) - shift < 0) {
                std::memcpy(d, t, 16);
                continue;
            }
            const int c = c0 + i;
            float f[4] = {0, 0, 0, 0};
            if (c >= 0 && c < b.width)
                for (int k = 0; k < 4; ++k)
                    f[k] += (1 - wx) * fromRow[4 * c + k];
            if (c + 1 >= 0 && c + 1 < b.width)
                for (int k = 0; k < 4; ++k)
                    f[k] += wx * fromRow[4 * c + 4 + k];
            const float kk = 1 - f[3];
            for (int k = 0; k < 4; ++k)
                d[k] = f[k] + kk * t[k];
        }
        return true;
    }

    void pixel(const Sources& s, int x, int y, float* d) const {
        const double px = x + 0.5, py = y + 0.5;
        const double across = -px * sweep.uy + py * sweep.ux;
        const long long bar = (long long)std::floor(across / width);
        const double shift = std::max(0.0, travel - offset * double(((bar % 3) + 3) % 3));
        if (shift <= 0) return copy(d, s.at(s.from, x, y));
        const double a = sweep.along(px, py) - shift;
        if (a < 0) return copy(d, s.at(s.to, x, y));
        float f[4];
        sample(s.from, s.bounds, px - shift * sweep.ux, py - shift * sweep.uy, f);
        const float* t = s.at(s.to, x, y);
        const float k = 1 - f[3];
        for (int c = 0; c < 4; ++c)
            d[c] = f[c] + k * t[c];
    }
};

// The transition inputs every transition filter reads; none when a picture is missing or the
// extent is not a finite area.
std::optional<TransitionInputs> transitionInputs(const Filter& f) {
    const auto from = f.image(FilterKey::image);
    const auto to = f.image(FilterKey::targetImage);
    if (!from || !to) return std::nullopt;
    ImageRect extent = from->extent().united(to->extent());
    const std::vector<double> v = f.vector(kExtent);
    if (v.size() >= 4) extent = {v[0], v[1], v[2], v[3]};
    if (extent.isEmpty() || extent.isInfinite() || !std::isfinite(extent.x) || !std::isfinite(extent.y) ||
        extent.width > PixelRect::kLimit || extent.height > PixelRect::kLimit)
        return std::nullopt;
    double t = f.number(FilterKey::time).value_or(0);
    t = std::isnan(t) ? 1 : std::clamp(t, 0.0, 1.0);
    return TransitionInputs{*from, *to, t, extent};
}

// The keys every transition takes and `more`; with `hasExtent` an inputExtent that defaults to a
// 300 × 300 square, without one the extent is that of the two pictures together.
std::vector<std::pair<QString, FilterValue>>
transitionDefaults(std::initializer_list<std::pair<QString, FilterValue>> more, bool hasExtent = true) {
    std::vector<std::pair<QString, FilterValue>> d{
        {FilterKey::image, {}}, {FilterKey::targetImage, {}}, {FilterKey::time, 0.0}};
    if (hasExtent) d.emplace_back(kExtent, std::vector<double>{0, 0, 300, 300});
    d.insert(d.end(), more);
    return d;
}

} // namespace

void registerTransitionFilters(FilterRegistry& registry) {
    registry.registerFilter(
        {QStringLiteral("CIRadialGradient"),
         {{kCenter, std::vector<double>{150, 150}},
          {kRadius0, 5.0},
          {kRadius1, 100.0},
          {kColor0, ColorRGBA{1, 1, 1, 1}},
          {kColor1, ColorRGBA{0, 0, 0, 1}}},
         [](const Filter& f) -> std::optional<Image> {
             const std::vector<double> c = f.vector(kCenter);
             const double cx = c.size() >= 2 ? finiteOr(c[0], 150) : 150;
             const double cy = c.size() >= 2 ? finiteOr(c[1], 150) : 150;
             const double r0 = std::max(0.0, finiteOr(f.number(kRadius0).value_or(5), 0));
             const double r1 = std::max(0.0, finiteOr(f.number(kRadius1).value_or(100), 0));
             return Image(std::make_shared<RadialGradientNode>(
                 cx, cy, r0, r1, colorValue(f, kColor0, {1, 1, 1, 1}), colorValue(f, kColor1, {0, 0, 0, 1})));
         }});

    registry.registerFilter(
        {QStringLiteral("CIPageCurlTransition"),
         transitionDefaults({{kBackside, {}}, {kShading, {}}, {kAngle, 0.0}, {FilterKey::radius, 100.0}}),
         [](const Filter& f) -> std::optional<Image> {
             const auto in = transitionInputs(f);
             if (!in) return std::nullopt;
             const Sweep sweep(finiteOr(f.number(kAngle).value_or(0), 0) + std::numbers::pi, in->extent);
             const double radius =
                 std::clamp(finiteOr(f.number(FilterKey::radius).value_or(100), 100), 0.0, sweep.length);
             // A grey shading picture darkens the turned back in proportion to its level.
             float shade = 0.75f;
             if (const auto g = f.image(kShading); g && !g->isEmpty()) {
                 float px[4];
                 const QImage one =
                     renderRegion(*g, PixelRect::covering(g->extent()).intersected({0, 0, 1, 1}));
                 if (!one.isNull()) {
                     std::memcpy(px, floatRow(one, 0), 16);
                     shade = 0.5f + 0.5f * std::clamp(px[0], 0.0f, 1.0f);
                 }
             }
             PageCurlRule rule{sweep, in->time * (sweep.length + radius), radius, shade};
             return Image(std::make_shared<TransitionNode<PageCurlRule>>(*in, rule, f.image(kBackside)));
         }});

    registry.registerFilter(
        {QStringLiteral("CIRippleTransition"),
         transitionDefaults(
             {{kShading, {}}, {kCenter, std::vector<double>{150, 150}}, {kWidth, 100.0}, {kScale, 50.0}}),
         [](const Filter& f) -> std::optional<Image> {
             const auto in = transitionInputs(f);
             if (!in) return std::nullopt;
             const std::vector<double> c = f.vector(kCenter);
             const double cx = c.size() >= 2 ? finiteOr(c[0], in->extent.midX()) : in->extent.midX();
             const double cy = c.size() >= 2 ? finiteOr(c[1], in->extent.midY()) : in->extent.midY();
             const double width = std::clamp(finiteOr(f.number(kWidth).value_or(100), 100), 1.0, 1e6);
             const double scale = std::clamp(finiteOr(f.number(kScale).value_or(50), 50), -1e4, 1e4);
             // The farthest corner: the ring has passed it entirely at time 1.
             const ImageRect& e = in->extent;
             const double far =
                 std::hypot(std::max(cx - e.x, e.right() - cx), std::max(cy - e.y, e.top() - cy));
             RippleRule rule{{cx, cy, in->time * (far + width + 1), width, scale}};
             return Image(std::make_shared<TransitionNode<RippleRule>>(*in, rule));
         }});

    registry.registerFilter(
        {QStringLiteral("CISwipeTransition"),
         transitionDefaults(
             {{kAngle, 0.0}, {kWidth, 300.0}, {kColor, ColorRGBA{1, 1, 1, 1}}, {kOpacity, 0.0}}),
         [](const Filter& f) -> std::optional<Image> {
             const auto in = transitionInputs(f);
             if (!in) return std::nullopt;
             const Sweep sweep(finiteOr(f.number(kAngle).value_or(0), 0), in->extent);
             const double width = std::clamp(finiteOr(f.number(kWidth).value_or(300), 300), 1.0, 1e6);
             const ColorRGBA c = colorValue(f, kColor, {1, 1, 1, 1});
             const float opacity = float(std::clamp(finiteOr(f.number(kOpacity).value_or(0), 0), 0.0, 1.0));
             // The edge starts wholly before the start edge and ends wholly past the far one.
             SwipeRule rule{
                 sweep,
                 -width / 2 + in->time * (sweep.length + width),
                 width,
                 {float(c.red * c.alpha), float(c.green * c.alpha), float(c.blue * c.alpha), float(c.alpha)},
                 opacity};
             return Image(std::make_shared<TransitionNode<SwipeRule>>(*in, rule));
         }});

    registry.registerFilter(
        {QStringLiteral("CIBarsSwipeTransition"),
         transitionDefaults({{kAngle, 3.14}, {kWidth, 30.0}, {kBarOffset, 10.0}}, false),
         [](const Filter& f) -> std::optional<Image> {
             const auto in = transitionInputs(f);
             if (!in) return std::nullopt;
             const Sweep sweep(finiteOr(f.number(kAngle).value_or(0), 0), in->extent);
             const double width = std::clamp(finiteOr(f.number(kWidth).value_or(30), 30), 1.0, 1e6);
             const double offset = std::clamp(finiteOr(f.number(kBarOffset).value_or(10), 10), 0.0, 1e6);
             // The latest bar starts two offsets late and still leaves the extent at time 1.
             BarsRule rule{sweep, in->time * (sweep.length + 2 * offset + 1), width, offset};
             return Image(std::make_shared<TransitionNode<BarsRule>>(*in, rule));
         }});
}

} // namespace cutova
