#include "state/ProjectDocument.h"

#include "foundation/Files.h"
#include "model/Project.h"
#include "state/MediaFiles.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <map>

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

// --- mending what reading took in

// One media id names one file. A reference (in the library or in a clip) whose id an earlier
// reference to another file holds gets a fresh id, the same for every reference to its file, so
// replacing or relinking one file never takes the other's clips with it. Returns how many files
// got a new id.
int renewMediaIdsSharedByFiles(ProjectData& data) {
    std::map<Uuid, QString> owner;                      // id -> the file that holds it
    std::map<std::pair<Uuid, QString>, Uuid> renewed;   // (old id, file) -> its new id
    const auto renew = [&](MediaReference& reference) {
        const QString file = reference.url.toString();
        const auto [held, first] = owner.try_emplace(reference.id, file);
        if (first || held->second == file) return;
        auto [slot, added] = renewed.try_emplace({reference.id, file}, Uuid());
        if (added) {
            do slot->second = makeUuid();
            while (owner.contains(slot->second));
            owner.emplace(slot->second, file);
        }
        reference.id = slot->second;
    };
    for (MediaReference& reference : data.mediaReferences) renew(reference);
    for (auto* tracks : {&data.project.timeline.videoTracks, &data.project.timeline.audioTracks})
        for (Track& track : *tracks)
            for (Clip& clip : track.clips) renew(clip.mediaReference);
    return int(renewed.size());
}

// A length the composition can lay out: positive and finite.
bool hasLength(double seconds) { return seconds > 0 && std::isfinite(seconds); }

// Whether the clip's decoder changed a stored speed or volume: the clip's own brought into its
// range, or a keyframe speed no timing can be worked out with.
bool heldOutOfRangeValues(const QJsonObject& stored, const Clip& clip) {
    const auto changed = [](const QJsonValue& value, double decoded) {
        return value.isDouble() && !(value.toDouble() == decoded);
    };
    if (changed(stored.value(u"speed"), clip.speed) || changed(stored.value(u"volume"), clip.volume)) return true;
    const QJsonArray keyframes = stored.value(u"speedKeyframes").toArray();
    for (std::size_t i = 0; i < clip.speedKeyframes.size() && i < std::size_t(keyframes.size()); ++i)
        if (changed(keyframes.at(qsizetype(i)).toObject().value(u"speed"), clip.speedKeyframes[i].speed)) return true;
    return false;
}

// A clip whose speed was raised grows longer on the timeline; where it would then reach over the
// clip after it on its track, it ends where that clip starts (it plays less of its media, at the
// speed it now has). Says whether it was shortened.
bool keepClearOfTheNextClip(Track& track, std::size_t index) {
    Clip& clip = track.clips[index];
    double next = INFINITY;
    for (std::size_t i = 0; i < track.clips.size(); ++i)
        if (i != index && track.clips[i].timelineStart >= clip.timelineStart)
            next = std::min(next, track.clips[i].timelineStart);
    const double room = next - clip.timelineStart;
    if (!(room > 0) || clip.timelineDuration() <= room + 1e-9) return false;
    clip.mediaDuration = clip.mediaOffset(room);
    return true;
}

// Brings back into bounds what the editor cannot work with, saying so: clips whose speed or
// volume the decoder clamped, or whose keyframe speeds it mended (shortened where they would
// overlap the next clip), and transitions without a length (0 s or less), which take the shortest
// one. Every other stored value stays as it was written: keyframe speeds and volumes beyond what a
// new keyframe gets, a transition longer than the inspector's slider reaches, effect parameters
// beyond their sliders (the shake presets store such values on purpose), keyframes past a clip's
// ends and marker times are the project's own. `document` is the stored text the project was read
// from.
QStringList mendOutOfRangeValues(Project& project, const QJsonObject& document) {
    const QJsonObject timeline = document.value(u"project").toObject().value(u"timeline").toObject();
    int clamped = 0, shortened = 0, transitions = 0;
    const auto mendTracks = [&](std::vector<Track>& tracks, QStringView key) {
        const QJsonArray stored = timeline.value(key).toArray();
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            const QJsonArray clips = stored.at(qsizetype(t)).toObject().value(u"clips").toArray();
            for (std::size_t c = 0; c < tracks[t].clips.size(); ++c) {
                Clip& clip = tracks[t].clips[c];
                if (heldOutOfRangeValues(clips.at(qsizetype(c)).toObject(), clip)) {
                    ++clamped;
                    shortened += keepClearOfTheNextClip(tracks[t], c) ? 1 : 0;
                }
                if (clip.inTransition && !hasLength(clip.inTransition->duration)) {
                    clip.inTransition->duration = Transition::minimumDuration;
                    ++transitions;
                }
            }
        }
    };
    mendTracks(project.timeline.videoTracks, u"videoTracks");
    mendTracks(project.timeline.audioTracks, u"audioTracks");

    QStringList said;
    if (clamped) {
        QString text = QStringLiteral("%1 had a speed or volume beyond what a clip can have and now %2 the nearest one")
                           .arg(clamped == 1 ? QStringLiteral("1 clip") : QStringLiteral("%1 clips").arg(clamped),
                                clamped == 1 ? QStringLiteral("has") : QStringLiteral("have"));
        if (shortened)
            text += QStringLiteral("; %1 now %2 where the next clip starts")
                        .arg(shortened == 1 ? QStringLiteral("1") : QString::number(shortened),
                             shortened == 1 ? QStringLiteral("ends") : QStringLiteral("end"));
        said << text + QLatin1Char('.');
    }
    if (transitions)
        said << QStringLiteral("%1 had no length and now %2 %3 s.")
                    .arg(transitions == 1 ? QStringLiteral("1 transition") : QStringLiteral("%1 transitions").arg(transitions))
                    .arg(transitions == 1 ? QStringLiteral("lasts") : QStringLiteral("last"))
                    .arg(Transition::minimumDuration);
    return said;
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
    QJsonValue root;
    try {
        root = parseJsonText(bytes.value());
    } catch (const CodingError& error) {
        return Failure{codingError(error)};
    }
    auto decoded = decodeJsonValue<ProjectData>(root);
    if (!decoded) return Failure{codingError(decoded.error())};
    ProjectData data = std::move(decoded).value();
    QStringList said;
    if (const QString ids = renewRepeatedIdentities(data.project); !ids.isEmpty()) said << ids;
    if (const int files = renewMediaIdsSharedByFiles(data))
        said << QStringLiteral("%1 shared another file's media id and now %2 one of %3 own.")
                    .arg(files == 1 ? QStringLiteral("1 media file") : QStringLiteral("%1 media files").arg(files),
                         files == 1 ? QStringLiteral("has") : QStringLiteral("have"),
                         files == 1 ? QStringLiteral("its") : QStringLiteral("their"));
    said << mendOutOfRangeValues(data.project, root.toObject());
    data.repairs = said.join(QLatin1Char(' '));
    return data;
}

} // namespace cutova
