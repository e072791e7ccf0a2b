/*
 * Lets swscale work on QImage pixels by testing row lengths, allocating padded pictures and
 * copying rows between padded and ordinary ones. Output is scaled first and then copied out of the
 * padding, while input is copied into it before swscale reads.
 */
#include "media/detail/SwscaleImage.h"

#include "media/detail/PixelBlock.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace cutova::detail {

bool swscaleFits(const QImage& image) {
    return !image.isNull() && image.bytesPerLine() % kSwscaleRowBytes == 0;
}

QImage makeSwscaleImage(QSize size, QImage::Format format) {
    if (size.isEmpty() || format == QImage::Format_Invalid) return {};
    const qsizetype depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Bits are rounded up to whole bytes, then to the next multiple of 64: 1080 RGBA pixels take
    // 4320 bytes, which become 4352.
    const qsizetype rowBytes = (qsizetype(size.width()) * depth + 7) / 8;
    const qsizetype bytesPerLine = (rowBytes + kSwscaleRowBytes - 1) / kSwscaleRowBytes * kSwscaleRowBytes;
    uint8_t* data = allocatePixelBlock(size_t(bytesPerLine) * size_t(size.height()));
    if (!data) return {};
    // The image owns the block from here: the cleanup function frees it when the last QImage
    // sharing these pixels goes.
    QImage image(data, size.width(), size.height(), bytesPerLine, format, [](void* p) { freePixelBlock(p); }, data);
    if (image.isNull()) freePixelBlock(data);
    return image;
}

bool scaleFrameInto(SwsContext* sws, const AVFrame* frame, QImage& into) {
    // Writing detaches a shared picture first, which gives it rows of QImage's own length.
    if (into.isNull() || !into.bits()) return false;
    const auto scale = [&](QImage& target) {
        uint8_t* dst[4] = {target.bits(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {int(target.bytesPerLine()), 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    };
    // Tested only after bits() above, because a detach can change the row length.
    if (swscaleFits(into)) {
        scale(into);
        return true;
    }
    QImage padded = makeSwscaleImage(into.size(), into.format());
    if (padded.isNull()) return false;
    scale(padded);
    // Pixel bytes only, since the two pictures' strides differ; depth / 8 needs a format of
    // whole-byte pixels.
    const size_t rowBytes = size_t(into.width()) * size_t(into.depth() / 8);
    for (int y = 0; y < into.height(); ++y)
        std::memcpy(into.scanLine(y), padded.constScanLine(y), rowBytes);
    return true;
}

QImage swscaleSource(const QImage& image) {
    // A returned original shares its pixels with the caller's image.
    if (image.isNull() || swscaleFits(image)) return image;
    QImage padded = makeSwscaleImage(image.size(), image.format());
    if (padded.isNull()) return {};
    const size_t rowBytes = size_t(image.width()) * size_t(image.depth() / 8);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(padded.scanLine(y), image.constScanLine(y), rowBytes);
    return padded;
}

} // namespace cutova::detail
