// Image: an immutable, lazily evaluated picture recipe in image space (pixels, y up, origin at
// the bottom-left) with a double extent that may be empty or infinite. Building an image only
// records steps; ImageContext renders a rectangle of it, computing only that rectangle. Pixels
// are premultiplied float RGBA holding sRGB-encoded values (no linearisation). Images are
// shared read-only (std::shared_ptr<const ImageNode>), so any number of threads may build from
// and render the same image at once.
#pragma once

#include "image/Affine2D.h"
#include "image/ImageRect.h"

#include <QImage>

#include <functional>
#include <memory>
#include <type_traits>

namespace cutova {

// A straight (not premultiplied) colour, components 0 to 1.
struct ColorRGBA {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const ColorRGBA&) const = default;
};

// Told that rows [first, first + count) of a frame being drawn are final: the rows' next user can
// take them while they are in cache. Called from any thread, each row once; a plain function and
// its context, so that handing it on allocates nothing.
struct RowsDone {
    void* context;
    void (*call)(void* context, int first, int count);
    void operator()(int first, int count) const { call(context, first, count); }
};

// One step of a recipe. Subclasses render pixels; rendering is only ever asked for regions
// inside pixelBounds() (ImageContext and renderRegion clip first).
class ImageNode {
  public:
    explicit ImageNode(ImageRect extent) : extent_(extent), bounds_(PixelRect::covering(extent)) {}
    virtual ~ImageNode() = default;

    const ImageRect& extent() const { return extent_; }
    // The whole pixels the extent touches (clipped to ±PixelRect::kLimit).
    const PixelRect& pixelBounds() const { return bounds_; }

    // Writes every pixel of `region` into `out`, a premultiplied float frame of at least the
    // region's size whose first row is the region's top row, and nothing else of `out`.
    virtual void render(const PixelRect& region, QImage& out) const = 0;

    // Pixels this node surely draws opaque, alpha exactly 1 (inside pixelBounds()); empty where
    // that is not known. A picture laid over a canvas or blended with another skips the work the
    // other side would only cancel. Only what holds for every input is claimed.
    virtual PixelRect opaquePixels() const { return {}; }
    // Whether drawing the node a band of rows at a time costs no more than drawing it whole: no
    // margin around the band is drawn again and nothing is drawn whole first. A step that mixes
    // it with another can then draw it a cache-sized band at a time and use each band at once.
    virtual bool drawsInBands() const { return false; }
    // render(), telling `done` of the rows as they become final: a step that finishes its rows a
    // band at a time tells of each band; by default all of them, once drawn.
    virtual void renderReporting(const PixelRect& region, QImage& out, RowsDone done) const {
        render(region, out);
        done(0, region.height);
    }

  private:
    ImageRect extent_;
    PixelRect bounds_;
};

class Image;
// Renders `image` over `region` into `out` (premultiplied float, region-sized, top row first):
// transparent outside the image's pixels. The building block of every node.
void renderRegion(const Image& image, const PixelRect& region, QImage& out);
// The same, telling `done` of the rows as they become final.
void renderRegion(const Image& image, const PixelRect& region, QImage& out, RowsDone done);
// A region-sized premultiplied float frame from the image layer's pool, rendered.
QImage renderRegion(const Image& image, const PixelRect& region);
// A premultiplied float frame of `size` from the image layer's pool (pixels not cleared).
QImage acquireFloatFrame(QSize size);
// A frame that shares `frame`'s pixels for the block [x, x + w) × [row, row + h) (rows counted
// from the top); valid while `frame` is.
QImage frameView(QImage& frame, int x, int row, int w, int h);

// The calling thread's float frame for the bands of a picture a step draws band by band (a
// shorter last band is drawn into its top rows), kept for the next picture with bands of that size
// (a few sizes: another step's strips too), so steady renders allocate nothing. One set per
// nesting depth, so a band drawn inside another's band has its own.
class BandFrame {
  public:
    BandFrame(int width, int rows);
    ~BandFrame();
    BandFrame(const BandFrame&) = delete;
    BandFrame& operator=(const BandFrame&) = delete;
    // Null when no frame of that size could be made.
    QImage& frame() { return *frame_; }

  private:
    QImage* frame_;
    QImage spare_; // beyond the kept depths: a frame from the pool
};
// Rows per band of `width` pixels for such a step: about half a megabyte of float pixels, so a
// band stays in the second-level cache while it is drawn and used.
int cacheBandRows(int width);
// Draws `image` over `region` a cacheBandRows band at a time, the bands spread over the row
// pool, and hands each to `use(band, r0, r1)` while it is in cache: rows [r0, r1) of the region
// (top first) are rows [0, r1 - r0) of `band`. A band that cannot be made is skipped.
namespace detail {
void forEachCacheBand(const Image& image, const PixelRect& region, void* context,
                      void (*use)(void*, const QImage&, int, int));
}
template <class F> void forEachCacheBand(const Image& image, const PixelRect& region, F&& use) {
    using Fn = std::remove_reference_t<F>;
    detail::forEachCacheBand(image, region, const_cast<void*>(static_cast<const void*>(&use)),
                             [](void* context, const QImage& band, int r0, int r1) {
                                 (*static_cast<Fn*>(context))(band, r0, r1);
                             });
}

// The premultiplied float frame `image` draws as it is (Image::fromFrame of such a frame; top
// row first, its bottom-left pixel at (0, 0)), or null. A step over an image's pixels reads such
// rows in place instead of first drawing a copy of the whole frame.
const QImage* floatFrameOf(const Image& image);

// The bitmap `image` draws as it is (Image::fromFrame; any of the formats it keeps), or null; and
// `count` pixels of its row `row` (top row first) from column `x`, as premultiplied float RGBA.
// A step over such an image reads its rows a piece at a time instead of first converting a copy
// of the whole frame.
const QImage* bitmapFrameOf(const Image& image);
void readBitmapPixels(const QImage& frame, int row, int x, int count, float* rgba);

// Premultiplied RGBA float pixels changed in place: `count` pixels of one row.
using PixelRowFunction = std::function<void(float* rgba, int count)>;

// Writes pixels [x, x + width) of row `row` (counted from the top) of a picture, as premultiplied
// float RGBA, into `out`. Called from several threads at once.
using PictureRowReader = std::function<void(int row, int x, int width, float* out)>;

class Image {
  public:
    // The empty image.
    Image();
    explicit Image(std::shared_ptr<const ImageNode> node);

    static Image empty() { return Image(); }
    // A colour over the whole plane.
    static Image solid(const ColorRGBA& color);
    // A bitmap with its top row at the top and its bottom-left pixel at (0, 0). Takes
    // premultiplied float RGBA, RGBA8888 (straight or premultiplied), Grayscale8 (opaque grey);
    // any other format is converted. The frame's pixels are shared, not copied: do not change
    // them while the image lives.
    static Image fromFrame(const QImage& frame);
    // A picture of `size`, laid as fromFrame lays a frame, whose rows `read` writes when they are
    // drawn: a picture drawn a band of rows at a time needs no float copy of all of it. `opaque`
    // promises every pixel `read` writes has alpha 1 (a picture without alpha).
    static Image fromRows(QSize size, PictureRowReader read, bool opaque = false);

    ImageRect extent() const { return node_->extent(); }
    bool isEmpty() const { return node_->extent().isEmpty(); }
    bool isInfinite() const { return node_->extent().isInfinite(); }
    const std::shared_ptr<const ImageNode>& node() const { return node_; }

    // Only what lies inside `rect` (pixels whose centre lies inside it).
    Image cropped(const ImageRect& rect) const;
    // Moved by an affine map, sampled bilinearly.
    Image transformed(const Affine2D& transform) const;
    // Infinite: the edge pixels repeat outwards. The empty image stays empty.
    Image clampedToExtent() const;
    // Turned and mirrored by an image orientation code (1 to 8, as EXIF); the result keeps the
    // extent's bottom-left corner. Other codes leave the image as it is.
    Image oriented(int orientation) const;
    // This image over `background` (premultiplied source-over); extent the union.
    Image compositedOver(const Image& background) const;
    // A per-pixel step on the premultiplied pixels; the extent stays the input's. `fn` must be
    // safe to call from several threads at once.
    Image mapPixels(PixelRowFunction fn) const;

    // The map from the extent's own picture to the oriented one (y up, about the origin).
    static Affine2D orientationTransform(int orientation, double width, double height);

  private:
    std::shared_ptr<const ImageNode> node_;
};

} // namespace cutova
