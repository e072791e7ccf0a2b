#include "sync/SyncBaseStore.h"

#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QDir>

namespace cutova {

namespace {

const Logger& baseLog() {
    static const Logger logger(QStringLiteral("SyncBaseStore"));
    return logger;
}

// The coder's text without the layout whitespace: base files are compact, keys in coder order.
QByteArray compacted(const QByteArray& pretty) {
    QByteArray out;
    out.reserve(pretty.size());
    bool inString = false, escaped = false;
    for (char c : pretty) {
        if (inString) {
            out.append(c);
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
            out.append(c);
        } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            out.append(c);
        }
    }
    return out;
}

template <class T> void writeBase(const QString& path, const T& value) {
    auto encoded = encodeJson(value);
    if (!encoded) return; // skipped: the file keeps what it had
    (void)writeFileAtomically(path, compacted(encoded.value()));
}

template <class T> std::optional<T> readBase(const QString& path) {
    auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    auto decoded = decodeJson<T>(bytes.value());
    if (!decoded) return std::nullopt;
    return std::move(decoded).value();
}

QString canonical(const Uuid& id) { return uuidString(id).toUpper(); }

} // namespace

SyncBaseStore& SyncBaseStore::shared() {
    static SyncBaseStore store(applicationSupportDirectory() + QStringLiteral("/SyncBase"));
    return store;
}

SyncBaseStore::SyncBaseStore(QString baseDirectory) : baseDirectory_(std::move(baseDirectory)) {
    if (auto made = createDirectory(baseDirectory_); !made)
        baseLog().error("Failed to create sync base directory: %s", made.error().message);
}

QString SyncBaseStore::projectDirectory(const Uuid& projectID) const { return baseDirectory_ + u'/' + canonical(projectID); }

void SyncBaseStore::saveBase(const Project& project) {
    const QString folder = projectDirectory(project.id);
    if (auto made = createDirectory(folder); !made) {
        baseLog().error("Failed to create project sync base directory: %s", made.error().message);
        return;
    }
    const Timeline& timeline = project.timeline;
    for (const Track& track : timeline.videoTracks) writeBase(folder + QStringLiteral("/track_") + uuidString(track.id) + ".json", track);
    for (const Track& track : timeline.audioTracks) writeBase(folder + QStringLiteral("/track_") + uuidString(track.id) + ".json", track);
    for (const TextTrack& track : timeline.textTracks)
        writeBase(folder + QStringLiteral("/texttrack_") + uuidString(track.id) + ".json", track);
    writeBase(folder + QStringLiteral("/markers.json"), timeline.markers);
}

std::optional<Track> SyncBaseStore::loadTrackBase(const Uuid& projectID, const Uuid& trackID) const {
    return readBase<Track>(projectDirectory(projectID) + QStringLiteral("/track_") + uuidString(trackID) + ".json");
}

std::optional<TextTrack> SyncBaseStore::loadTextTrackBase(const Uuid& projectID, const Uuid& trackID) const {
    return readBase<TextTrack>(projectDirectory(projectID) + QStringLiteral("/texttrack_") + uuidString(trackID) + ".json");
}

std::optional<std::vector<Marker>> SyncBaseStore::loadMarkersBase(const Uuid& projectID) const {
    return readBase<std::vector<Marker>>(projectDirectory(projectID) + QStringLiteral("/markers.json"));
}

void SyncBaseStore::deleteBase(const Uuid& projectID) { QDir(projectDirectory(projectID)).removeRecursively(); }

void SyncBaseStore::clearAllBases() {
    QDir(baseDirectory_).removeRecursively();
    (void)createDirectory(baseDirectory_);
}

} // namespace cutova
