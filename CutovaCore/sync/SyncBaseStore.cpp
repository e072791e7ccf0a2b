/*
 * Keeps one folder per project holding JSON files for its tracks, text tracks, markers, project
 * fields, synced records and records being sent. Saves become jobs on one serial writer, so files
 * change in the order asked and callers normally do not wait for the disk. Loads first drain that
 * writer, then read on the calling thread, so they see the saves already queued. Writes for a held
 * project gather in a list guarded by the same mutex and reach the writer only on release; the
 * being-sent table bypasses the hold.
 */
#include "sync/SyncBaseStore.h"

#include "capture/SerialQueue.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/ThreadPriority.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <tuple>

namespace cutova {

namespace {

const Logger& baseLog() {
    static const Logger logger(QStringLiteral("SyncBaseStore"));
    return logger;
}

// The coder's text without the layout whitespace: base files are compact, keys in coder order.
QByteArray compacted(const QByteArray& pretty) {
    // Spaces inside strings must survive, so the loop tracks whether it is in a string and whether
    // the last character was a backslash. For {"a": "x \" y"} the space after the colon goes, the
    // escaped quote does not end the string, and the result is {"a":"x \" y"}.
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

// A missing file, an unreadable one and one that no longer decodes all give nullopt, so callers
// see a single case: no base.
template <class T> std::optional<T> readBase(const QString& path) {
    auto bytes = readFile(path);
    if (!bytes) return std::nullopt;
    auto decoded = decodeJson<T>(bytes.value());
    if (!decoded) return std::nullopt;
    return std::move(decoded).value();
}

// Gives folder names one letter case, whatever case uuidString returns; saves, loads and deletes
// must all build the path through it to meet in the same folder.
QString canonical(const Uuid& id) { return uuidString(id).toUpper(); }

} // namespace

// The store is built on the first call, which also creates the folder and the writer.
SyncBaseStore& SyncBaseStore::shared() {
    static SyncBaseStore store(applicationSupportDirectory() + QStringLiteral("/SyncBase"));
    return store;
}

SyncBaseStore::SyncBaseStore(QString baseDirectory)
    : baseDirectory_(std::move(baseDirectory)), writer_(std::make_unique<SerialQueue>(QStringLiteral("SyncBaseStore"))) {
    // Queued as the very first job so that it runs on the writer's own thread, ahead of every
    // write.
    writer_->async([] { runAtBackgroundPriority(); }); // disk writes nobody waits for

    // A failure here is only logged and the store stays usable; the save jobs create their
    // project's folder again before writing.
    if (auto made = createDirectory(baseDirectory_); !made)
        baseLog().error("Failed to create sync base directory: %s", made.error().message);
}

SyncBaseStore::~SyncBaseStore() = default; // the writer finishes what was asked, then ends

QString SyncBaseStore::projectDirectory(const Uuid& projectID) const { return baseDirectory_ + u'/' + canonical(projectID); }

// The queue is serial, so the empty job runs only after everything queued before it. Held writes
// are not in the queue and are not waited for: a load during a hold reads what the files had
// without them.
void SyncBaseStore::flush() const { writer_->sync([] {}); }

// The lock covers both the check and the queuing, so a write cannot slip between a hold or release
// and its own place in the order.
void SyncBaseStore::post(const Uuid& projectID, std::function<void()> write) {
    const std::lock_guard lock(heldMutex_);
    if (held_.count(projectID)) heldWrites_.emplace_back(projectID, std::move(write));
    else writer_->async(std::move(write));
}

// Affects only writes posted from now on; those already queued still run. Holds are not counted:
// one releaseWrites ends them for every project.
void SyncBaseStore::holdWrites(const Uuid& projectID) {
    const std::lock_guard lock(heldMutex_);
    held_.insert(projectID);
}

void SyncBaseStore::releaseWrites() {
    const std::lock_guard lock(heldMutex_);
    held_.clear();
    // The list is emptied before the loop and queued in the order it was gathered. As the mutex is
    // still held, a newer write posted by another thread lands behind these and so wins on the
    // same file.
    for (auto& [projectID, write] : std::exchange(heldWrites_, {}))
        writer_->async(std::move(write));
}

void SyncBaseStore::saveBase(const Project& project) {
    const Timeline& t = project.timeline;
    std::vector<Track> tracks = t.videoTracks;
    // Video and audio tracks can share one list because each is written to a file named by its own
    // id.
    tracks.insert(tracks.end(), t.audioTracks.begin(), t.audioTracks.end());
    saveBases(project.id, std::move(tracks), t.textTracks, t.markers);
}

void SyncBaseStore::saveBases(const Uuid& projectID, std::vector<Track> tracks, std::vector<TextTrack> textTracks,
                              std::optional<std::vector<Marker>> markers) {
    // Absent markers mean "leave the markers file alone", while a present but empty list is
    // written out as an empty list.
    if (tracks.empty() && textTracks.empty() && !markers) return;
    // The tuple is shared so that copying the job copies a pointer and not the tracks.
    auto work = std::make_shared<std::tuple<std::vector<Track>, std::vector<TextTrack>, std::optional<std::vector<Marker>>>>(
        std::move(tracks), std::move(textTracks), std::move(markers));
    post(projectID, [this, projectID, work] { writeBases(projectID, std::get<0>(*work), std::get<1>(*work), std::get<2>(*work)); });
}

// Runs on the writer. Only the files of the tracks given are replaced; those of other tracks in
// the folder stay until removeTrackBase or a delete takes them.
void SyncBaseStore::writeBases(const Uuid& projectID, const std::vector<Track>& tracks, const std::vector<TextTrack>& textTracks,
                               const std::optional<std::vector<Marker>>& markers) const {
    const QString folder = projectDirectory(projectID);
    if (auto made = createDirectory(folder); !made) {
        baseLog().error("Failed to create project sync base directory: %s", made.error().message);
        return;
    }
    for (const Track& track : tracks) writeBase(folder + QStringLiteral("/track_") + uuidString(track.id) + ".json", track);
    for (const TextTrack& track : textTracks)
        writeBase(folder + QStringLiteral("/texttrack_") + uuidString(track.id) + ".json", track);
    if (markers) writeBase(folder + QStringLiteral("/markers.json"), *markers);
}

// The bytes are stored exactly as given, with no encoding or compacting, and loadProjectBase hands
// them back the same way.
void SyncBaseStore::saveProjectBase(const Uuid& projectID, QByteArray fields) {
    post(projectID, [this, projectID, fields = std::move(fields)] {
        const QString folder = projectDirectory(projectID);
        if (auto made = createDirectory(folder); !made) {
            baseLog().error("Failed to create project sync base directory: %s", made.error().message);
            return;
        }
        (void)writeFileAtomically(folder + QStringLiteral("/project.json"), fields);
    });
}

std::optional<QByteArray> SyncBaseStore::loadProjectBase(const Uuid& projectID) const {
    flush();
    auto bytes = readFile(projectDirectory(projectID) + QStringLiteral("/project.json"));
    if (!bytes) return std::nullopt;
    return bytes.value();
}

void SyncBaseStore::removeTrackBase(const Uuid& projectID, const Uuid& trackID) {
    post(projectID, [this, projectID, trackID] {
        const QString folder = projectDirectory(projectID);
        // The id alone does not tell which kind of track it was, so both names are tried; removing
        // a file that is not there does nothing.
        QFile::remove(folder + QStringLiteral("/track_") + uuidString(trackID) + ".json");
        QFile::remove(folder + QStringLiteral("/texttrack_") + uuidString(trackID) + ".json");
    });
}

std::optional<Track> SyncBaseStore::loadTrackBase(const Uuid& projectID, const Uuid& trackID) const {
    flush();
    return readBase<Track>(projectDirectory(projectID) + QStringLiteral("/track_") + uuidString(trackID) + ".json");
}

std::optional<TextTrack> SyncBaseStore::loadTextTrackBase(const Uuid& projectID, const Uuid& trackID) const {
    flush();
    return readBase<TextTrack>(projectDirectory(projectID) + QStringLiteral("/texttrack_") + uuidString(trackID) + ".json");
}

std::optional<std::vector<Marker>> SyncBaseStore::loadMarkersBase(const Uuid& projectID) const {
    flush();
    return readBase<std::vector<Marker>>(projectDirectory(projectID) + QStringLiteral("/markers.json"));
}

void SyncBaseStore::saveSyncedRecords(const Uuid& projectID, std::map<QString, SyncedRecord> records) {
    post(projectID, [this, projectID, records = std::move(records)] {
        const QString folder = projectDirectory(projectID);
        if (auto made = createDirectory(folder); !made) {
            baseLog().error("Failed to create project sync base directory: %s", made.error().message);
            return;
        }
        // The whole table is replaced on each save, so a record left out of the map is gone from
        // the file.
        QJsonObject table;
        for (const auto& [name, record] : records) {
            QJsonObject entry{{QStringLiteral("tag"), record.changeTag}, {QStringLiteral("sortOrder"), qint64(record.sortOrder)}};
            if (record.merged) entry[QStringLiteral("merged")] = true;
            table[name] = entry;
        }
        (void)writeFileAtomically(folder + QStringLiteral("/synced.json"), QJsonDocument(table).toJson(QJsonDocument::Compact));
    });
}

std::map<QString, SyncBaseStore::SyncedRecord> SyncBaseStore::loadSyncedRecords(const Uuid& projectID) const {
    flush();
    std::map<QString, SyncedRecord> records;
    auto bytes = readFile(projectDirectory(projectID) + QStringLiteral("/synced.json"));
    if (!bytes) return records;
    const QJsonObject table = QJsonDocument::fromJson(bytes.value()).object();
    for (auto it = table.begin(); it != table.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QString tag = entry.value(QStringLiteral("tag")).toString();
        // An entry without a tag is dropped. A file that is not valid JSON parses to an empty
        // object and gives an empty map, the same as no file.
        if (tag.isEmpty()) continue;
        records[it.key()] = SyncedRecord{tag, entry.value(QStringLiteral("sortOrder")).toInteger(),
                                         entry.value(QStringLiteral("merged")).toBool()};
    }
    return records;
}

// Goes straight to the writer and not through post, so a hold on the project does not delay it.
// With wait set, the call returns only after this job and those queued before it have run.
void SyncBaseStore::saveSendingRecords(const Uuid& projectID, std::map<QString, SendingRecord> records, bool wait) {
    auto write = [this, projectID, records = std::move(records)] {
        const QString folder = projectDirectory(projectID);
        const QString path = folder + QStringLiteral("/sending.json");
        // No file stands for nothing being sent; loadSendingRecords returns an empty map for it.
        if (records.empty()) {
            QFile::remove(path);
            return;
        }
        if (auto made = createDirectory(folder); !made) {
            baseLog().error("Failed to create project sync base directory: %s", made.error().message);
            return;
        }
        const auto encode = [](const SendingRecord& record) {
            QJsonObject entry{{QStringLiteral("fingerprint"), record.fingerprint},
                              {QStringLiteral("keys"), QJsonArray::fromStringList(record.keys)}};
            if (record.merged) entry[QStringLiteral("merged")] = true;
            // The base is nested as JSON, not as a quoted string, and can be an array or an
            // object. An empty base leaves the key out and loads back as empty.
            if (!record.base.isEmpty()) {
                const QJsonDocument base = QJsonDocument::fromJson(record.base);
                entry[QStringLiteral("base")] = base.isArray() ? QJsonValue(base.array()) : QJsonValue(base.object());
            }
            return entry;
        };
        QJsonObject table;
        // Earlier sends of the same record sit in a list inside its entry, one level deep: an
        // earlier send's own list is not written.
        for (const auto& [name, record] : records) {
            QJsonObject entry = encode(record);
            QJsonArray earlier;
            for (const SendingRecord& send : record.earlier)
                earlier.append(encode(send));
            if (!earlier.isEmpty()) entry[QStringLiteral("earlier")] = earlier;
            table[name] = entry;
        }
        if (auto written = writeFileAtomically(path, QJsonDocument(table).toJson(QJsonDocument::Compact)); !written)
            baseLog().error("Failed to write the records being sent: %s", written.error().message);
    };
    if (wait) writer_->sync(write);
    else writer_->async(write);
}

std::map<QString, SyncBaseStore::SendingRecord> SyncBaseStore::loadSendingRecords(const Uuid& projectID) const {
    flush();
    std::map<QString, SendingRecord> records;
    auto bytes = readFile(projectDirectory(projectID) + QStringLiteral("/sending.json"));
    if (!bytes) return records;
    const QJsonObject table = QJsonDocument::fromJson(bytes.value()).object();
    const auto decode = [](const QJsonObject& entry) {
        SendingRecord record;
        record.fingerprint = entry.value(QStringLiteral("fingerprint")).toString();
        for (const QJsonValue& key : entry.value(QStringLiteral("keys")).toArray())
            record.keys << key.toString();
        record.merged = entry.value(QStringLiteral("merged")).toBool();
        const QJsonValue base = entry.value(QStringLiteral("base"));
        // The base is rebuilt from parsed JSON, so its bytes can differ from those saved:
        // QJsonObject sorts keys, and {"b":1,"a":2} comes back as {"a":2,"b":1}.
        if (base.isArray())
            record.base = QJsonDocument(base.toArray()).toJson(QJsonDocument::Compact);
        else if (base.isObject())
            record.base = QJsonDocument(base.toObject()).toJson(QJsonDocument::Compact);
        return record;
    };
    for (auto it = table.begin(); it != table.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        SendingRecord record = decode(entry);
        // The fingerprint is what makes an entry usable; without one the record is skipped
        // together with its earlier sends. An earlier send lacking one is dropped alone.
        if (record.fingerprint.isEmpty()) continue;
        for (const QJsonValue& earlier : entry.value(QStringLiteral("earlier")).toArray())
            if (SendingRecord send = decode(earlier.toObject()); !send.fingerprint.isEmpty())
                record.earlier.push_back(std::move(send));
        records[it.key()] = std::move(record);
    }
    return records;
}

void SyncBaseStore::deleteBase(const Uuid& projectID) {
    // What was held back of the project goes with it.
    const std::lock_guard lock(heldMutex_);
    // Writes already queued run before the removal, so they cannot bring the folder back. The hold
    // itself stays, and later writes for this project still gather until the release.
    std::erase_if(heldWrites_, [&](const auto& write) { return write.first == projectID; });
    writer_->async([this, projectID] { QDir(projectDirectory(projectID)).removeRecursively(); });
}

void SyncBaseStore::clearAllBases() {
    const std::lock_guard lock(heldMutex_);
    heldWrites_.clear();
    // The base folder is made again in the same job, so no later write runs between the removal
    // and the new folder.
    writer_->async([this] {
        QDir(baseDirectory_).removeRecursively();
        (void)createDirectory(baseDirectory_);
    });
}

} // namespace cutova
