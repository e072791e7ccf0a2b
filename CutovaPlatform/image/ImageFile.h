// Reading still pictures from files: whatever Qt's image readers take (JPEG, PNG, …) plus HEIC
// and HEIF through libheif. Only local regular files are read. Pure; any thread.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>

namespace cutova {

// The most bytes one decoded picture may take, at 4 bytes per pixel: 128 megapixels.
// A picture that would need more is read scaled down to fit within it.
inline constexpr int64_t kMaxDecodedImageBytes = int64_t(512) << 20;

// The picture with its stored orientation applied, as RGBA8888_Premultiplied; null when the file
// is missing, not a regular file or not a readable picture. Pictures larger than
// kMaxDecodedImageBytes are read scaled down to fit within it.
QImage readImageFile(const QString& path);

// The picture scaled down uniformly (never up) to fit inside `bound` (after its stored
// orientation), as RGBA8888_Premultiplied. Formats whose readers can scale while decoding (JPEG,
// PNG) never hold the full-size picture, so a photo far larger than the bound costs about the
// bound's bytes. An invalid or empty bound reads the picture at its own size (within
// kMaxDecodedImageBytes). Null when the file is not a readable picture.
QImage readImageFile(const QString& path, QSize bound);

// The size of the picture in the file as it is shown (stored orientation applied), read from its
// header only; an invalid size when the file is not a picture this reader knows. Says nothing of
// whether the rest of the file decodes.
QSize imageFileSize(const QString& path);

// The size a picture of `size` takes when scaled down uniformly to fit inside `bound` (at least
// 1 × 1); `size` itself when it fits already or the bound is invalid or empty.
QSize scaledToFit(QSize size, QSize bound);

} // namespace cutova
