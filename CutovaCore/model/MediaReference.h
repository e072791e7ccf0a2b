// An imported media file: where it is, what kind of media it is, how long it plays and its pixel
// size. The media library holds the references and every clip carries a full copy of the one it
// plays. Plain value; any thread.
#pragma once

#include "foundation/Json.h"

#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace cutova {

enum class MediaType { video, audio, image };

CUTOVA_ENUM_RAW_VALUES(MediaType, {MediaType::video, "video"}, {MediaType::audio, "audio"}, {MediaType::image, "image"})

// The lower-case extensions that classify as the type, in lookup order: video "mp4", "mov", "m4v".
std::vector<QString> fileExtensions(MediaType type);

// The type of a file-name extension given without its dot, compared case-insensitively and sought
// in the video, audio and image lists in that order; anything else (".mp4", "", "gif") gives none.
std::optional<MediaType> mediaTypeFromFileExtension(QStringView extension);

// The longest time, in seconds, a document may hold anywhere (about 115 days): a start or length
// beyond it either way, or a negative length of media, marks a damaged document, which is refused.
// (Starts and a layer's own length are otherwise stored as given.)
inline constexpr double kMaxDocumentSeconds = 1e7;

struct MediaReference {
    Uuid id;
    QUrl url;
    QString fileName;
    double duration = 0; // seconds
    MediaType mediaType = MediaType::video;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;

    MediaReference() = default;
    // A new reference with a fresh id.
    MediaReference(QUrl url, QString fileName, double duration, MediaType mediaType,
                   std::optional<std::int64_t> width = std::nullopt, std::optional<std::int64_t> height = std::nullopt);

    // "1920x1080" when both sizes are known, otherwise nothing.
    std::optional<QString> resolutionText() const;

    bool operator==(const MediaReference&) const = default;
};

// "width" and "height" are written only when present; nothing is clamped or defaulted.
JsonValue toJson(const MediaReference& m);
void fromJson(const JsonNode& node, MediaReference& out);

} // namespace cutova
