/*
 * Holds the base of the lazy image recipes: the simple nodes, the Image methods that build
 * recipes, and the functions that draw them. Each building method settles trivial cases first
 * (empty, identity, nothing cut away) and otherwise wraps the current node in a new one, leaving
 * the old untouched. Drawing goes through renderRegion, which clips the request to the node's
 * pixel bounds, clears what lies outside and asks the node for the rest; nodes draw their inputs
 * the same way. Coordinates run upwards while frame rows run downwards, so row 0 of a frame is the
 * line just below region.top().
 */
#include "image/Image.h"

#include "image/FloatRows.h"
#include "image/ParallelRows.h"
#include "image/detail/ImageNodeKinds.h"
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

FramePool& detail::imageScratchPool() {
    static const std::shared_ptr<FramePool> pool = FramePool::create(48);
    return *pool;
}

// Zero bytes are transparent premultiplied pixels, 16 bytes each. A block without width or height
// is skipped, so renderRegion can pass its margins without checking which of them exist.
void detail::clearImageRows(QImage& out, int x, int row, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const FloatRows o = floatRows(out);
    for (int r = row; r < row + h; ++r)
        std::memset(o(r) + 4 * x, 0, size_t(w) * 16);
}

namespace {

class EmptyNode final : public ImageNode {
  public:
    // An empty extent has no pixel bounds, so renderRegion clears the output itself and never gets
    // as far as this render.
    EmptyNode() : ImageNode({}) {}
    void render(const PixelRect&, QImage&) const override {}
};

class RowReaderNode final : public ImageNode {
  public:
    RowReaderNode(QSize size, PictureRowReader read, bool opaque)
        : ImageNode({0, 0, double(size.width()), double(size.height())}), height_(size.height()),
          read_(std::move(read)), opaque_(opaque) {}

    void render(const PixelRect& region, QImage& out) const override {
        const FloatRows o = floatRows(out);
        parallelRows(region.height, [&](int begin, int end) {
            // Turns the region's rows into picture rows counted from the top. In a picture 100
            // high, a region from y 20 to 50 starts at picture row 100 - 50 = 50 and ends with row
            // 79.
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

class MapNode final : public ImageNode {
  public:
    // The base class is initialised before the members, so the extent is read before `input` is
    // moved from.
    MapNode(Image input, PixelRowFunction fn)
        : ImageNode(input.extent()), input_(std::move(input)), fn_(std::move(fn)) {}
    // The input is drawn straight into `out` and changed there, so no second frame is needed.
    // opaquePixels() keeps its empty default because `fn` may change alpha.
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
    return detail::imageScratchPool().acquire(size, kFloatFrameFormat);
}

namespace {
constexpr int kBandDepths = 4;
thread_local int bandDepth = 0;
} // namespace

// Each live BandFrame on a thread takes the next depth, so two alive at once never share a kept
// frame. The depth is raised before the early return for deep nesting too, because the destructor
// lowers it in either case.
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
        // Unused slots still have stamp 0 while used ones count from 1, so empty slots are filled
        // before a kept frame is replaced.
        if (stamp[i] < stamp[oldest]) oldest = i;
    }
    kept[oldest] = QImage(width, rows, kFloatFrameFormat);
    stamp[oldest] = ++clock;
    frame_ = &kept[oldest];
}

// The depth is a per-thread counter: a BandFrame has to end on the thread that made it, and nested
// ones in reverse order, or a later one could be given a frame still in use.
BandFrame::~BandFrame() {
    --bandDepth;
}

// 512 KiB divided by the 16 bytes of each pixel in a row, held between 8 and 64. A width of 1920
// gives 524288 / 30720 = 17 rows; 100 would give 327 and gets 64; 8192 would give 4 and gets 8. A
// width of 0 counts as 1 to avoid dividing by zero.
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
                // Asks for the full band height even for a shorter last band, so that the kept
                // frame of that size is found again.
                BandFrame frame(region.width, band);
                if (frame.frame().isNull()) continue;
                // Row r1 is the band's lower end, and y grows upwards, so the band's bottom edge
                // lies at region.top() - r1.
                renderRegion(image, {region.x, region.top() - r1, region.width, r1 - r0}, frame.frame());
                use(context, frame.frame(), r0, r1);
            }
        },
        1);
}

// The non-const scanLine detaches `frame` first if its pixels are shared, so writes through the
// view land in `frame` and in no other copy. The view owns no pixels and keeps the parent's row
// stride.
QImage frameView(QImage& frame, int x, int row, int w, int h) {
    const int bpp = frame.depth() / 8;
    return QImage(frame.scanLine(row) + size_t(x) * bpp, w, h, frame.bytesPerLine(), frame.format());
}

void renderRegion(const Image& image, const PixelRect& region, QImage& out) {
    if (region.isEmpty()) return;
    const ImageNode& node = *image.node();
    const PixelRect inner = region.intersected(node.pixelBounds());
    if (inner == region) return node.render(region, out);
    if (inner.isEmpty()) return detail::clearImageRows(out, 0, 0, region.width, region.height);
    // For a region of 10 × 10 at (0, 0) and node pixels 5 × 4 at (2, 3), dx is 2 and dr is 10 - 7
    // = 3. Cleared are 3 rows above, 3 below, 2 columns to the left and 3 to the right; the node
    // then draws into the block between them.
    const int dx = inner.x - region.x, dr = region.top() - inner.top();
    detail::clearImageRows(out, 0, 0, region.width, dr);
    detail::clearImageRows(out, 0, dr + inner.height, region.width, region.height - dr - inner.height);
    detail::clearImageRows(out, 0, dr, dx, inner.height);
    detail::clearImageRows(out, dx + inner.width, dr, region.width - dx - inner.width, inner.height);
    QImage view = frameView(out, dx, dr, inner.width, inner.height);
    node.render(inner, view);
}

void renderRegion(const Image& image, const PixelRect& region, QImage& out, RowsDone done) {
    if (region.isEmpty()) return;
    const ImageNode& node = *image.node();
    // Rows can be reported early only if the node draws the whole region. With margins to clear,
    // they are all reported together at the end; an empty region reports nothing.
    if (region.intersected(node.pixelBounds()) == region) return node.renderReporting(region, out, done);
    renderRegion(image, region, out);
    done(0, region.height);
}

QImage renderRegion(const Image& image, const PixelRect& region) {
    QImage out = acquireFloatFrame(QSize(region.width, region.height));
    if (!out.isNull()) renderRegion(image, region, out);
    return out;
}

// Looks at the outermost node alone, so a bitmap under a crop, transform or other step gives null.
// The pointer leads into the node: keep the image alive while using it.
const QImage* bitmapFrameOf(const Image& image) {
    const auto* bitmap = dynamic_cast<const detail::BitmapNode*>(image.node().get());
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
            // Scales the original bytes by alpha and 1/255 at once, overwriting the unmultiplied
            // colour. A red of 200 with alpha 128 has d[3] = 0.502 and becomes 200 × 0.502 / 255 =
            // 0.394.
            const float k = d[3] * (1.0f / 255.0f);
            d[0] = float(s[0]) * k;
            d[1] = float(s[1]) * k;
            d[2] = float(s[2]) * k;
        }
    }
}

const QImage* floatFrameOf(const Image& image) {
    const auto* bitmap = dynamic_cast<const detail::BitmapNode*>(image.node().get());
    return bitmap && bitmap->frame().format() == kFloatFrameFormat ? &bitmap->frame() : nullptr;
}

Image::Image() : node_(emptyNode()) {}

// A null pointer becomes the shared empty node, which lets the other methods use node_ without
// checking it.
Image::Image(std::shared_ptr<const ImageNode> node) : node_(node ? std::move(node) : emptyNode()) {}

Image Image::solid(const ColorRGBA& color) {
    return Image(std::make_shared<detail::SolidNode>(color));
}

Image Image::fromFrame(const QImage& frame) {
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0) return {};
    switch (frame.format()) {
    case kFloatFrameFormat:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_Grayscale8:
        return Image(std::make_shared<detail::BitmapNode>(frame));
    default:
        return Image(
            std::make_shared<detail::BitmapNode>(frame.convertToFormat(QImage::Format_RGBA8888_Premultiplied)));
    }
}

Image Image::fromRows(QSize size, PictureRowReader read, bool opaque) {
    if (size.isEmpty() || !read) return {};
    return Image(std::make_shared<RowReaderNode>(size, std::move(read), opaque));
}

Image Image::cropped(const ImageRect& rect) const {
    if (isEmpty()) return *this;
    const ImageRect e = extent();
    // Holding the extent is not enough to drop the crop: with an extent ending at 10.3, pixel 10
    // is touched, yet a rectangle ending at 10.4 excludes its centre at 10.5. Whole-numbered edges
    // cannot cut a touched pixel that way.
    if (!e.isInfinite() && rect.intersected(e) == e && std::floor(rect.x) == rect.x &&
        std::floor(rect.y) == rect.y && std::floor(rect.right()) == rect.right() &&
        std::floor(rect.top()) == rect.top())
        return *this;
    if (rect.intersected(e).isEmpty()) return {};
    return Image(std::make_shared<detail::CropNode>(*this, rect));
}

Image Image::transformed(const Affine2D& t) const {
    if (isEmpty() || t.isIdentity()) return *this;
    if (!t.isInvertible()) return {};
    // One colour over the whole plane looks the same after any invertible map; maps that are not
    // invertible have already given the empty image.
    if (dynamic_cast<const detail::SolidNode*>(node_.get())) return *this;
    return Image(detail::makeTransformNode(*this, t));
}

Image Image::clampedToExtent() const {
    if (isEmpty() || isInfinite()) return *this;
    return Image(detail::makeClampNode(*this));
}

// The translation brings the turned picture back to start at (0, 0); codes 5 to 8 swap its sides.
// With code 6, a 4 × 3 picture becomes 3 × 4: its corner (0, 0) goes to (0, 4) and (4, 3) to (3,
// 0).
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
    // The orientation maps work about the origin, so the extent's corner is moved there first and
    // back afterwards.
    const Affine2D t = Affine2D::translation(-e.x, -e.y)
                           .concatenating(orientationTransform(orientation, e.width, e.height))
                           .concatenating(Affine2D::translation(e.x, e.y));
    return transformed(t);
}

Image Image::compositedOver(const Image& background) const {
    if (isEmpty()) return background;
    if (background.isEmpty()) return *this;
    return Image(detail::makeOverNode(*this, background));
}

Image Image::mapPixels(PixelRowFunction fn) const {
    if (isEmpty()) return *this;
    return Image(std::make_shared<MapNode>(*this, std::move(fn)));
}

} // namespace cutova
