#include "image/ImageFile.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <libheif/heif.h>

#include <memory>

namespace cutova {

namespace {

// Brands of the HEIF family in the file's "ftyp" box.
bool looksLikeHeif(const QByteArray& head) {
    if (head.size() < 12 || head.mid(4, 4) != "ftyp") return false;
    const QByteArray brand = head.mid(8, 4);
    for (const char* b : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif"})
        if (brand == b) return true;
    return false;
}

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
    if (heif_decode_image(handle.get(), &imageRaw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_image, void (*)(const heif_image*)> image(imageRaw, heif_image_release);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!data || w <= 0 || h <= 0) return {};
    // libheif applies the stored rotation and mirroring while decoding.
    return QImage(data, w, h, stride, QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

} // namespace

QImage readImageFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    if (looksLikeHeif(file.peek(16))) return readHeif(path);
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) return {};
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

} // namespace cutova
