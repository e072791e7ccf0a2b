// Building blocks of the image layer's effect filters: a per-pixel step that knows where each
// pixel lies, a per-pixel step over two images, a step that reads its input's pixels around each
// output pixel, and a per-pixel step on straight (unpremultiplied) colour. Each runs its rows
// through parallelRows and allocates nothing per pixel. Internal to the image layer; the nodes
// are immutable, so any thread may render them.
#pragma once

#include "image/ColorLanes.h"
#include "image/Image.h"

#include <algorithm>
#include <functional>

namespace cutova {

// A per-pixel step like Image::mapPixels, except that consecutive steps made with it are fused:
// a chain of colour filters renders its input once and then runs every step over each row while
// the row is in cache, instead of one pass over the whole frame per filter. `slowStep` marks a
// step that spends long enough per pixel (a cube lookup) that a chain holding it writes its
// output past the caches: the memory bus is idle meanwhile, and reading the output's old lines
// in first would only cost. Cheap chains write through the cache, which is faster for them.
// `keepsOpaque` promises the step leaves the alpha of an opaque pixel at exactly 1: a chain of
// such steps over an opaque picture is opaque.
Image mapPixelsFused(const Image& input, PixelRowFunction fn, bool slowStep = false,
                     bool keepsOpaque = false);
// `count` premultiplied pixels read from `source`, changed, and written to `rgba`; `source` may
// be `rgba` (in place).
using PixelCopyFunction = std::function<void(const float* source, float* rgba, int count)>;
// The same for a step that can read its pixels from elsewhere: the first step of a chain reads
// a float frame's rows where they lie and writes the output, so no copy of them is made first.
// `keepsOpaque` as for mapPixelsFused.
Image mapPixelsFusedFrom(const Image& input, PixelCopyFunction fn, bool slowStep = false,
                         bool keepsOpaque = false);

// `count` premultiplied pixels of one row, the first at pixel (x, y) in image space (y up).
using PositionedRowFunction = std::function<void(float* rgba, int count, int x, int y)>;
// The input's pixels changed in place, given their positions; the extent stays the input's.
Image mapPixelsAt(const Image& input, PositionedRowFunction fn);

// `first` row changed in place from the same pixels of `second`.
using PixelPairFunction = std::function<void(float* first, const float* second, int count)>;
// Both images rendered over the same pixels and combined; extent the first image's.
Image combinePixels(const Image& first, const Image& second, PixelPairFunction fn);

// Pixels of the input around the output: `source` is a frame of the input over `sourceRect`
// (top row first, transparent outside the input), `out` the region's frame to fill.
struct NeighbourhoodSource {
    const QImage& frame;
    PixelRect rect;
    // Taken once: a scanLine call per tap costs more than the tap.
    const uchar* bits = frame.constBits();
    qsizetype bytesPerLine = frame.bytesPerLine();
    // The pixel at (x, y) in image space, which must lie inside `rect`.
    const float* at(int x, int y) const {
        return reinterpret_cast<const float*>(bits + (rect.top() - 1 - y) * bytesPerLine) + 4 * (x - rect.x);
    }
    // The pixel at (x, y), transparent outside `rect`.
    const float* atOrClear(int x, int y) const {
        static const float clear[4] = {0, 0, 0, 0};
        return x < rect.x || x >= rect.right() || y < rect.y || y >= rect.top() ? clear : at(x, y);
    }
};
using NeighbourhoodFunction =
    std::function<void(const NeighbourhoodSource& source, const PixelRect& region, QImage& out)>;
// A node of `extent` whose region is computed from the input's pixels over
// needed(region) ∩ the input's pixels. A source block beyond kMaxSourcePixels draws nothing,
// so no parameter can ask for unbounded memory.
Image neighbourhoodImage(const Image& input, const ImageRect& extent,
                         std::function<PixelRect(const PixelRect&)> needed, NeighbourhoodFunction fn);
inline constexpr double kMaxSourcePixels = double(1 << 26);

// The same for a step on straight colour (see mapStraightColors), given as `limited`, which
// limits its results to 0…1, and `open`, which leaves them as they come. A chain runs a step's
// open form when the step after it is on straight colour too.
Image mapStraightColorSteps(const Image& input, PixelCopyFunction limited, PixelCopyFunction open);

// A step on straight colour: f, a colour formula of ColorLanes.h, sees the unpremultiplied colour
// of every pixel with some alpha; the result is limited to 0…1 and premultiplied again.
// Transparent pixels stay transparent; every pixel's alpha stays as it was. A run of such steps
// limits once, after its last step, as one formula would: a colour taken past 1 by one step
// (contrast) can still be brought back by the next (less saturation) instead of being cut.
template <class F> Image mapStraightColors(const Image& input, F f) {
    return mapStraightColorSteps(
        input, [f](const float* s, float* p, int n) { straightColorRow(s, p, n, f); },
        [f](const float* s, float* p, int n) { straightColorRow<false>(s, p, n, f); });
}

} // namespace cutova
