#include "state/ProjectDocument.h"

#include "foundation/Files.h"
#include "model/Project.h"
#include "state/MediaFiles.h"

namespace cutova {

namespace {

void requireLocalFile(const QUrl& url, const QString& path) {
    if (!acceptableMediaPath(url))
        throw CodingError(CodingErrorKind::dataCorrupted, path,
                          QStringLiteral("Media must be a local file URL, not “%1”.").arg(url.toString()));
}

void checkMediaUrls(const ProjectData& data) {
    for (std::size_t i = 0; i < data.mediaReferences.size(); ++i)
        requireLocalFile(data.mediaReferences[i].url, QStringLiteral("mediaReferences[%1].url").arg(i));
    const auto checkTracks = [](const std::vector<Track>& tracks, const char* list) {
        for (std::size_t t = 0; t < tracks.size(); ++t)
            for (std::size_t c = 0; c < tracks[t].clips.size(); ++c)
                requireLocalFile(tracks[t].clips[c].mediaReference.url,
                                 QStringLiteral("project.timeline.%1[%2].clips[%3].mediaReference.url")
                                     .arg(QLatin1String(list))
                                     .arg(t)
                                     .arg(c));
    };
    checkTracks(data.project.timeline.videoTracks, "videoTracks");
    checkTracks(data.project.timeline.audioTracks, "audioTracks");
}

} // namespace

JsonValue toJson(const ProjectData& data) {
    return JsonObjectBuilder()
        .add("version", data.version)
        .add("project", data.project)
        .add("mediaReferences", data.mediaReferences)
        .add("mediaBookmarks", data.mediaBookmarks);
}

void fromJson(const JsonNode& node, ProjectData& out) {
    JsonObjectReader r(node);
    out.version = r.withDefault<std::int64_t>("version", 1);
    out.project = r.required<Project>("project");
    out.mediaReferences = r.required<std::vector<MediaReference>>("mediaReferences");
    out.mediaBookmarks = r.required<std::map<QString, QByteArray>>("mediaBookmarks");
    checkMediaUrls(out);
}

Error codingError(const CodingError& error) {
    return Error{QStringLiteral("coding"), error.path, error.message()};
}

Result<ProjectData> readProjectDocument(const QString& path) {
    auto bytes = readFile(path);
    if (!bytes) return Failure{bytes.error()};
    auto decoded = decodeJson<ProjectData>(bytes.value());
    if (!decoded) return Failure{codingError(decoded.error())};
    ProjectData data = std::move(decoded).value();
    data.repairs = renewRepeatedIdentities(data.project);
    return data;
}

} // namespace cutova
