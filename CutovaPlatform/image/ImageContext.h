// ImageContext: renders images. A render computes only the asked rectangle, splits its rows over
// the shared row pool and takes its intermediate frames from the frame pool. The rectangle's
// origin is rounded down and its size truncated to whole pixels; the first row of the result
// is the rectangle's top. Stateless apart from a test hook; any number of threads may render
// through one context at once.
#pragma once

#include "foundation/Result.h"
#include "image/ComputeDevice.h"
#include "image/Image.h"

#include <QImage>

#include <atomic>

namespace cutova {

class ImageContext {
  public:
    // A new frame of the rectangle in `format`: premultiplied float (kFloatFrameFormat),
    // RGBA8888_Premultiplied, RGBA8888 (straight) or Grayscale8 (luma over black). Null for an
    // empty rectangle.
    QImage render(const Image& image, const ImageRect& rect, QImage::Format format) const;
    // Into an existing frame of one of those formats; the frame's size is the rendered size and
    // the rectangle gives its bottom-left corner.
    void render(const Image& image, const ImageRect& rect, QImage& into) const;
    // Into an RGBA8 texture (row 0 at the top), the rectangle's size truncated. Fails only
    // through the test hook.
    Result<void, ComputeError> render(const Image& image, const ImageRect& rect,
                                      ComputeTexture& texture) const;

    // Test hook: texture renders fail while set.
    void setFailsTextureRenders(bool on) { failTextures_.store(on); }
    // Test hook: only the texture render `nth` from now (0 = the next one) fails; -1 for none.
    void setFailsNthTextureRender(int nth) {
        textureRenders_.store(0);
        failNth_.store(nth);
    }

  private:
    std::atomic<bool> failTextures_{false};
    std::atomic<int> failNth_{-1};
    mutable std::atomic<int> textureRenders_{0};
};

// Conversions between premultiplied float frames and RGBA8 frames of the same size, in parallel
// and without allocating. `into` must already have the size (and, for the float form,
// kFloatFrameFormat); RGBA8888 input is premultiplied on the way.
void convertFloatToRgba8(const QImage& floatFrame, QImage& into);
void convertRgba8ToFloatFrame(const QImage& rgba8, QImage& into);

} // namespace cutova
