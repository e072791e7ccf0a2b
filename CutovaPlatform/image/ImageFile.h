// Reading still pictures from files: whatever Qt's image readers take (JPEG, PNG, …) plus HEIC
// and HEIF through libheif. Only local regular files are read. Pure; any thread.
#pragma once

#include <QImage>
#include <QString>

namespace cutova {

// The picture with its stored orientation applied, as RGBA8888_Premultiplied; null when the file
// is missing, not a regular file or not a readable picture.
QImage readImageFile(const QString& path);

} // namespace cutova
