// MediaFileType: the container files that export sessions and writers produce, with the
// platform's type identifiers and the one path extension each carries. Pure values; any thread.
#pragma once

#include <QString>

#include <optional>

namespace cutova {

enum class MediaFileType {
    mpeg4,          // "public.mpeg-4", .mp4
    quickTimeMovie, // "com.apple.quicktime-movie", .mov
    appleM4V,       // "com.apple.m4v-video", .m4v: an MPEG-4 file with the M4V brand
    appleM4A,       // "com.apple.m4a-audio", .m4a: MPEG-4 audio only
};

QString mediaFileTypeIdentifier(MediaFileType type);
std::optional<MediaFileType> mediaFileTypeFromIdentifier(const QString& identifier);
// The extension without the dot, lower case.
QString mediaFileTypeExtension(MediaFileType type);
// Whether a file name's extension fits the type (compared case-insensitively: "Clip.MP4" is an
// MPEG-4 file name).
bool fileNameMatchesType(const QString& fileName, MediaFileType type);
// The type's name for error texts ("MPEG-4", "QuickTime").
QString mediaFileTypeName(MediaFileType type);
// Whether the type can hold a video track.
bool mediaFileTypeHoldsVideo(MediaFileType type);

} // namespace cutova
