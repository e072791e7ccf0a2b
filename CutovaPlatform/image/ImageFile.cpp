/*
 * Decodes a picture file into premultiplied RGBA8 within a size bound, or reads just its shown
 * size. Both jobs look at the first bytes to choose between libheif and QImageReader. With Qt the
 * target size is worked out first and given to the reader, so that it can scale while decoding;
 * libheif pictures are scaled afterwards. Both routes end in fittedPremultiplied, which fixes the
 * final size and format. Failures come back as a null image or an invalid size.
 */
#include "image/ImageFile.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace cutova {

namespace {

// Brands of the HEIF family in the file's "ftyp" box.
bool looksLikeHeif(const QByteArray& head) {
    // Bytes 0 to 3 hold the box size, 4 to 7 its type and 8 to 11 the major brand, hence at least
    // 12 bytes. The compatible brands that follow are not looked at.
    if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
    const QByteArray brand = head.mid(8, 4);
    for (const char* b : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif"})
        if (brand == b) return true;
    return false;
}

// Each libheif object gets an owner as soon as it exists, so an early return frees what was made
// so far, in the order image, handle, context.
QImage readHeif(const QString& path) {
    heif_context* raw = heif_context_alloc();
    if (!raw) return {};
    const std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(raw, heif_context_free);
    if (heif_context_read_from_file(ctx.get(), QFile::encodeName(path).constData(), nullptr).code !=
        heif_error_Ok)
        return {};
    heif_image_handle* handleRaw = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &handleRaw).code != heif_error_Ok) return {};
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
        handleRaw, heif_image_handle_release);
    heif_image* imageRaw = nullptr;
    // Interleaved RGBA puts the whole picture in one plane with the byte order of Format_RGBA8888.
    if (heif_decode_image(handle.get(), &imageRaw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_image, void (*)(const heif_image*)> image(imageRaw, heif_image_release);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    // The QImage below only borrows libheif's memory. Converting to another format makes a copy,
    // which is what lets the result outlive the decoded image.
    if (!data || w <= 0 || h <= 0) return {};
    // libheif applies the stored rotation and mirroring while decoding.
    return QImage(data, w, h, stride, QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

// The bound, limited further so that a picture fitted inside it takes at most
// kMaxDecodedImageBytes.
QSize boundWithinBudget(QSize shown, QSize bound) {
    // Without a bound the picture's own size stands in, so only the budget can shrink it.
    if (!bound.isValid() || bound.isEmpty()) bound = shown;
    const double pixels = double(bound.width()) * double(bound.height());
    const double most = double(kMaxDecodedImageBytes / 4);
    if (pixels > most) {
        // The square root is there because k shortens both sides: 16000 × 16000 is 256,000,000
        // pixels against 134,217,728 allowed, so k is about 0.724 and the bound becomes 11585 ×
        // 11585. Truncating keeps the product under the limit.
        const double k = std::sqrt(most / pixels);
        bound = QSize(std::max(1, int(bound.width() * k)), std::max(1, int(bound.height() * k)));
    }
    return bound;
}

QImage fittedPremultiplied(QImage image, QSize bound) {
    if (image.isNull()) return {};
    const QSize target = scaledToFit(image.size(), bound);
    // A picture the reader already scaled to the target skips this. The aspect ratio is ignored
    // because target already carries it, rounded to whole pixels.
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

} // namespace

QSize scaledToFit(QSize size, QSize bound) {
    if (!size.isValid() || size.isEmpty() || !bound.isValid() || bound.isEmpty()) return size;
    if (size.width() <= bound.width() && size.height() <= bound.height()) return size;
    // The tighter side decides: 4000 × 3000 in 1000 × 1000 has ratios 0.25 and 0.333, so it
    // becomes 1000 × 750.
    const double k = std::min(double(bound.width()) / size.width(), double(bound.height()) / size.height());
    // The lower clamp keeps thin pictures visible: 10000 × 3 in 100 × 100 has a height of 0.03,
    // which rounds to 0 and is raised to 1.
    return QSize(std::clamp(int(std::lround(size.width() * k)), 1, bound.width()),
                 std::clamp(int(std::lround(size.height() * k)), 1, bound.height()));
}

QImage readImageFile(const QString& path) { return readImageFile(path, QSize()); }

QImage readImageFile(const QString& path, QSize bound) {
    const QFileInfo info(path);
    if (!info.isFile()) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // peek leaves the read position at the start, so QImageReader can still read the file from its
    // first byte.
    if (looksLikeHeif(file.peek(16))) {
        // libheif decodes at full size only; the picture is scaled once it is read.
        QImage image = readHeif(path);
        const QSize fit = boundWithinBudget(image.size(), bound);
        return fittedPremultiplied(std::move(image), fit);
    }
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid() && !stored.isEmpty()) {
        // The 270-degree turn contains the Rotate90 flag, so this catches each quarter turn,
        // mirrored or not. Half turns and plain mirroring keep width and height as they are.
        const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
        const QSize shown = turned ? stored.transposed() : stored;
        const QSize target = scaledToFit(shown, boundWithinBudget(shown, bound));
        // The reader scales in the file's own orientation, before turning the picture.
        if (target != shown) reader.setScaledSize(turned ? target.transposed() : target);
    }
    // Room for the largest picture the budget allows; a reader that cannot scale while decoding
    // needs the full picture first, which this refuses beyond the budget.
    reader.setAllocationLimit(int(kMaxDecodedImageBytes >> 20) + 1);
    QImage image = reader.read();
    // Fitted again for readers that could not tell the size beforehand; a picture already at its
    // target passes unchanged.
    const QSize fit = boundWithinBudget(image.size(), bound);
    return fittedPremultiplied(std::move(image), fit);
}

QSize imageFileSize(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    if (looksLikeHeif(file.peek(16))) {
        file.close();
        heif_context* raw = heif_context_alloc();
        if (!raw) return {};
        const std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(raw, heif_context_free);
        if (heif_context_read_from_file(ctx.get(), QFile::encodeName(path).constData(), nullptr).code !=
            heif_error_Ok)
            return {};
        heif_image_handle* handleRaw = nullptr;
        if (heif_context_get_primary_image_handle(ctx.get(), &handleRaw).code != heif_error_Ok) return {};
        // libheif gives the handle's size with rotation already applied, so nothing is swapped
        // here, unlike in the Qt branch below.
        const QSize size(heif_image_handle_get_width(handleRaw), heif_image_handle_get_height(handleRaw));
        heif_image_handle_release(handleRaw);
        // A 0 × 0 QSize still counts as valid, so empty sizes are replaced by the invalid default.
        return size.isEmpty() ? QSize() : size;
    }
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) return {};
    // size() reports the stored size even with auto transform on, so quarter turns are swapped by
    // hand, as in readImageFile.
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90) ? stored.transposed()
                                                                                    : stored;
}

} // namespace cutova
