/*
 * Classifies files by extension and stores media references as JSON. One table serves both
 * directions, listing a type's extensions and finding the type for an extension, so a new
 * extension needs a single row here.
 */
#include "model/MediaReference.h"

namespace cutova {

namespace {
// Extensions are written in lower case without a dot, since the lookup lowers only its input
// before comparing.
struct ExtensionRow {
    MediaType type;
    const char* extension;
};

// Lookup order: video first, then audio, then image.
constexpr ExtensionRow kExtensions[] = {
    {MediaType::video, "mp4"}, {MediaType::video, "mov"}, {MediaType::video, "m4v"},
    {MediaType::audio, "mp3"}, {MediaType::audio, "m4a"}, {MediaType::audio, "wav"},
    {MediaType::image, "jpg"}, {MediaType::image, "jpeg"}, {MediaType::image, "png"}, {MediaType::image, "heic"},
};
} // namespace

std::vector<QString> fileExtensions(MediaType type) {
    std::vector<QString> out;
    for (const auto& row : kExtensions)
        if (row.type == type) out.push_back(QString::fromLatin1(row.extension));
    return out;
}

std::optional<MediaType> mediaTypeFromFileExtension(QStringView extension) {
    // "MOV" becomes "mov" and matches the second row, giving video.
    const QString lower = extension.toString().toLower();
    for (const auto& row : kExtensions)
        if (lower == QLatin1StringView(row.extension)) return row.type;
    return std::nullopt;
}

MediaReference::MediaReference(QUrl url, QString fileName, double duration, MediaType mediaType,
                               std::optional<std::int64_t> width, std::optional<std::int64_t> height)
    : id(makeUuid()),
      url(std::move(url)),
      fileName(std::move(fileName)),
      duration(duration),
      mediaType(mediaType),
      width(width),
      height(height) {}

std::optional<QString> MediaReference::resolutionText() const {
    // Tests presence, not value: a stored width of 0 still counts as known.
    if (!width || !height) return std::nullopt;
    return QStringLiteral("%1x%2").arg(*width).arg(*height);
}

JsonValue toJson(const MediaReference& m) {
    return JsonObjectBuilder()
        .add("id", m.id)
        .add("url", m.url)
        .add("fileName", m.fileName)
        .add("duration", m.duration)
        .add("mediaType", m.mediaType)
        .addIfPresent("width", m.width)
        .addIfPresent("height", m.height);
}

void fromJson(const JsonNode& node, MediaReference& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.url = r.required<QUrl>("url");
    out.fileName = r.required<QString>("fileName");
    // The one number held to a range here; width and height are read without limits.
    out.duration = r.requiredInRange("duration", 0.0, kMaxDocumentSeconds);
    out.mediaType = r.required<MediaType>("mediaType");
    out.width = r.optional<std::int64_t>("width");
    out.height = r.optional<std::int64_t>("height");
}

} // namespace cutova
