/*
 * Looks up each media file type's identifier, extension and video flag in one constant table,
 * searched by type or by identifier; display names come from a separate switch, so a new type
 * needs an entry in both.
 */
#include "media/MediaFileType.h"

#include <QFileInfo>

namespace cutova {

namespace {
struct Row {
    MediaFileType type;
    const char* identifier;
    const char* extension;
    bool video;
};
constexpr Row kTypes[] = {
    {MediaFileType::mpeg4, "public.mpeg-4", "mp4", true},
    {MediaFileType::quickTimeMovie, "com.apple.quicktime-movie", "mov", true},
    {MediaFileType::appleM4V, "com.apple.m4v-video", "m4v", true},
    {MediaFileType::appleM4A, "com.apple.m4a-audio", "m4a", false},
};
// A type without a row gets the first one, so it would pass for MPEG-4 with the extension mp4; the
// reference stays valid because the table is static.
const Row& row(MediaFileType type) {
    for (const Row& r : kTypes)
        if (r.type == type) return r;
    return kTypes[0];
}
} // namespace

QString mediaFileTypeIdentifier(MediaFileType type) {
    return QString::fromLatin1(row(type).identifier);
}

std::optional<MediaFileType> mediaFileTypeFromIdentifier(const QString& identifier) {
    for (const Row& r : kTypes)
        if (identifier == QLatin1String(r.identifier)) return r.type;
    return std::nullopt;
}

QString mediaFileTypeExtension(MediaFileType type) {
    return QString::fromLatin1(row(type).extension);
}

bool fileNameMatchesType(const QString& fileName, MediaFileType type) {
    // Only the part after the last dot counts: "clip.mov.MP4" has the suffix MP4 and fits mpeg4,
    // while a name without a dot has an empty suffix and fits no type.
    return QFileInfo(fileName).suffix().compare(mediaFileTypeExtension(type), Qt::CaseInsensitive) == 0;
}

bool mediaFileTypeHoldsVideo(MediaFileType type) {
    return row(type).video;
}

QString mediaFileTypeName(MediaFileType type) {
    switch (type) {
    case MediaFileType::mpeg4:
        return QStringLiteral("MPEG-4");
    case MediaFileType::quickTimeMovie:
        return QStringLiteral("QuickTime");
    case MediaFileType::appleM4V:
        return QStringLiteral("M4V");
    case MediaFileType::appleM4A:
        return QStringLiteral("M4A");
    }
    return {};
}

} // namespace cutova
