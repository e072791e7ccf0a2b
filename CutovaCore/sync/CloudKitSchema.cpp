/*
 * Turns projects, tracks, text tracks and marker lists into cloud records and back. Clips,
 * overlays, vector clocks and markers are encoded as JSON into files in a per-user temporary
 * folder and attached as assets; the other values are plain fields. A successful build leaves
 * those files in place, and `removePayloadFiles` deletes them once the record is done with.
 * Reading checks an asset's size before loading it and, for clips and overlays, compares a SHA-256
 * digest stored beside the asset before decoding. Record names derive from the project and track
 * ids unless the caller gives a record id.
 */
#include "sync/CloudKitSchema.h"

#include "foundation/Files.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace cutova::CloudKitSchema {

namespace {

const Logger& schemaLog() {
    static const Logger logger(QStringLiteral("CloudKitSchema"));
    return logger;
}

// Used both to build zone names and to recognise them, so changing the text would leave existing
// project zones unrecognised by `projectIDForZone`.
const QString zonePrefix = QStringLiteral("Project-");

// Writes one payload file; its path, or none with the reason.
Result<QString> writePayload(const QByteArray& bytes, const char* suffix) {
    const auto dir = payloadDirectory();
    if (!dir) return Failure{Error{QStringLiteral("payload"), {}, QStringLiteral("The payload folder cannot be made safely")}};
    // A plain write: the name is fresh, and the file lives only until its record is saved.
    const QString path = QDir(*dir).filePath(uuidString(makeUuid()) + QLatin1String(suffix));
    QFile file(path);
    // `NewOnly` makes the open fail rather than overwrite an existing file, and a short write
    // counts as a failure just like a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size()) {
        // Taken before `close`, which clears the device's error string.
        const QString reason = file.errorString();
        file.close();
        QFile::remove(path);
        return Failure{Error{QStringLiteral("payload"), path, reason}};
    }
    return path;
}

// Reads a payload into a value; none with the reason when it is missing, too large, unreadable,
// not the bytes the record states (`hashKey`: the field holding their digest) or not of the
// expected form. The size is checked before anything is read.
template <class T>
std::optional<T> readPayload(const CloudRecord& record, const QString& key, QString& error, const QString& hashKey = {}) {
    const auto asset = record.asset(key);
    if (!asset || asset->filePath.isEmpty()) {
        error = QStringLiteral("The payload is missing");
        return std::nullopt;
    }
    const QFileInfo info(asset->filePath);
    if (!info.isFile()) {
        error = QStringLiteral("The payload is missing");
        return std::nullopt;
    }
    if (info.size() > maximumPayloadSize) {
        error = QStringLiteral("The payload is %1 bytes, more than the %2 bytes allowed").arg(info.size()).arg(maximumPayloadSize);
        return std::nullopt;
    }
    auto bytes = readFile(asset->filePath);
    if (!bytes) {
        error = bytes.error().message;
        return std::nullopt;
    }
    // A payload that is not the one its record names (swapped, planted or damaged on the way) is
    // not used: applying it would replace the track's clips with whatever it holds.
    if (!hashKey.isEmpty() && record.string(hashKey) != payloadHash(bytes.value())) {
        // An absent digest also compares unequal to the computed one, so a record without it is
        // refused here too, with a message of its own.
        error = record.has(hashKey) ? QStringLiteral("The payload does not match the digest its record states")
                                    : QStringLiteral("The record states no digest of its payload");
        return std::nullopt;
    }
    auto decoded = decodeJson<T>(bytes.value());
    if (!decoded) {
        error = decoded.error().message();
        return std::nullopt;
    }
    return std::move(decoded).value();
}

// The vector clock of a track record: empty when it is missing or does not read (a clock only
// orders edits; losing it loses no edit).
std::map<QString, std::int64_t> readClock(const CloudRecord& r) {
    // Tested first so that a record that simply has no clock is not logged as a decoding failure.
    if (!r.asset(TrackField::vectorClock)) return {};
    QString error;
    auto clock = readPayload<std::map<QString, std::int64_t>>(r, TrackField::vectorClock, error);
    if (!clock) {
        schemaLog().error("Failed to decode vector clock: %s", error);
        return {};
    }
    return std::move(*clock);
}

void setCommonTrackFields(CloudRecord& r, const Uuid& id, const QString& name, const QString& type, std::int64_t sortOrder,
                          const RecordID& projectID) {
    // With this action CloudKit deletes the track record along with its project record.
    // `CloudKitSyncEngine::fetchTrackRecords` finds a project's tracks by the same reference.
    r.set(TrackField::project, CloudReference{projectID, ReferenceAction::deleteSelf});
    r.set(TrackField::trackUUID, uuidString(id));
    // Cut here and again on reading, since a record read back may carry a longer name than this
    // code writes.
    r.set(TrackField::name, name.left(maximumNameLength));
    // Clip tracks and text tracks share one record type, so this string is what tells them apart
    // on reading.
    r.set(TrackField::trackType, type);
    r.set(TrackField::sortOrder, sortOrder);
}

void setTail(CloudRecord& r, const std::optional<TimelineColor>& color, const QString& deviceID) {
    if (color) r.set(TrackField::color, rawValue(*color));
    // The moment the record is built, not that of the last edit: building it twice from an
    // unchanged track gives two different dates.
    r.set(TrackField::trackModifiedAt, QDateTime::currentDateTimeUtc());
    r.set(TrackField::modifiedBy, deviceID);
}

// Clips (overlays) and the vector clock as payloads; false when the clips cannot be written.
template <class Items>
bool attachPayloads(CloudRecord& r, const Items& items, const std::map<QString, std::int64_t>& clock, const char* what,
                    const QString& name, QString* failure) {
    // The encoded bytes are kept in a variable because the digest below must cover exactly what
    // went into the file.
    auto bytes = encodeJson(items);
    // An encoding error is wrapped in the same result type as a write error, so the one branch
    // below handles both.
    Result<QString> path = bytes ? writePayload(bytes.value(), ".json")
                                 : Result<QString>(Failure{Error{{}, {}, bytes.error().message()}});
    if (!path) {
        // `what` is the log format itself and must take two strings, the track's name and then the
        // reason.
        schemaLog().error(what, name, path.error().message);
        if (failure) *failure = path.error().message;
        return false;
    }
    r.set(TrackField::clipsPayload, CloudAsset{path.value()});
    r.set(TrackField::clipsPayloadHash, payloadHash(bytes.value()));
    auto clockBytes = encodeJson(clock);
    Result<QString> clockPath = clockBytes ? writePayload(clockBytes.value(), "_clock.json")
                                           : Result<QString>(Failure{Error{{}, {}, clockBytes.error().message()}});
    // A clock that cannot be written does not fail the record: the field stays unset, and
    // `readClock` gives an empty clock for it.
    if (clockPath) r.set(TrackField::vectorClock, CloudAsset{clockPath.value()});
    else schemaLog().error("Failed to encode vector clock: %s", clockPath.error().message);
    return true;
}

} // namespace

RecordZoneID projectZoneID(const Uuid& projectID) { return RecordZoneID{zonePrefix + uuidString(projectID), {}}; }

// The same project id gives the same record and zone each time, so saving a project again
// addresses its existing record. The zone's owner is left empty.
RecordID projectRecordID(const Uuid& projectID) { return RecordID{uuidString(projectID), projectZoneID(projectID)}; }

std::optional<Uuid> projectIDForZone(const RecordZoneID& zone) {
    if (!zone.zoneName.startsWith(zonePrefix)) return std::nullopt;
    // A zone name that has the prefix but no valid UUID after it yields none, and
    // `CloudKitSyncEngine::fetchProjectRecords` then skips the zone.
    return parseUuid(zone.zoneName.mid(zonePrefix.size()));
}

// Makes the folder on first use and repeats the checks on every call, for writing and for removal
// alike. A link is tested for by itself because `isDir` and `ownerId` describe the link's target.
std::optional<QString> payloadDirectory() {
    const QString path = QDir(temporaryDirectory()).filePath(QStringLiteral("cutova-payloads-%1").arg(::getuid()));
    QFileInfo info(path);
    if (!info.exists() && !QDir().mkdir(path)) return std::nullopt;
    // `QFileInfo` caches what it has read; without the refresh a folder made just above would
    // still look missing and be refused.
    info.refresh();
    // Another user's folder, or a link planted in its place, would let others read or swap the
    // payloads: refuse it rather than write there.
    if (info.isSymLink() || !info.isDir() || info.ownerId() != ::getuid()) {
        schemaLog().error("The payload folder %s is not this user's own", path);
        return std::nullopt;
    }
    // Set on every call, so a folder that already existed with wider permissions is narrowed to
    // its owner as well.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void removePayloadFiles(const CloudRecord& record) {
    const auto dir = payloadDirectory();
    if (!dir) return;
    // Deletes only assets lying directly in the payload folder. A record can also refer to files
    // elsewhere, such as downloaded ones, and those are left alone.
    for (const auto& [key, value] : record.fields)
        if (const auto* asset = std::get_if<CloudAsset>(&value); asset && QFileInfo(asset->filePath).absolutePath() == *dir)
            QFile::remove(asset->filePath);
}

QString payloadHash(const QByteArray& payload) {
    // Lower-case hex, 64 characters. Writing and reading both go through this function, so the
    // digests can be compared as plain text.
    return QString::fromLatin1(QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex());
}

CloudRecord projectRecord(const Project& project, const QString& ownerName, const std::optional<RecordID>& recordID) {
    // A given record id wins over the derived one, which lets a caller address a record that lies
    // in another zone.
    CloudRecord r(projectRecordType, recordID.value_or(projectRecordID(project.id)));
    r.set(ProjectField::name, project.name);
    r.set(ProjectField::width, project.settings.width);
    r.set(ProjectField::height, project.settings.height);
    r.set(ProjectField::frameRate, project.settings.frameRate);
    r.set(ProjectField::sampleRate, project.settings.sampleRate);
    r.set(ProjectField::canvasRatio, rawValue(project.settings.canvasRatio));
    r.set(ProjectField::canvasBackground, rawValue(project.settings.canvasBackground));
    r.set(ProjectField::projectCreatedAt, project.createdAt);
    r.set(ProjectField::projectModifiedAt, project.modifiedAt);
    r.set(ProjectField::schemaVersion, schemaVersion);
    r.set(ProjectField::ownerName, ownerName);
    r.set(ProjectField::isCloudEnabled, project.isCloudEnabled);
    return r;
}

std::optional<ProjectFields> projectFromRecord(const CloudRecord& r) {
    // The name is the one required field. Any other missing value gets a default, so a record
    // holding just a name reads as 1920 by 1080 at 30 frames per second and 48000 Hz.
    auto name = r.string(ProjectField::name);
    if (!name) return std::nullopt;
    ProjectFields out;
    out.name = *name;
    out.settings.width = r.integer(ProjectField::width).value_or(1920);
    out.settings.height = r.integer(ProjectField::height).value_or(1080);
    out.settings.frameRate = r.number(ProjectField::frameRate).value_or(30.0);
    out.settings.sampleRate = r.integer(ProjectField::sampleRate).value_or(48000);
    out.settings.canvasRatio =
        enumFromRaw<CanvasRatio>(r.string(ProjectField::canvasRatio).value_or(QString())).value_or(CanvasRatio::original);
    out.settings.canvasBackground = enumFromRaw<CanvasBackground>(r.string(ProjectField::canvasBackground).value_or(QString()))
                                        .value_or(CanvasBackground::darkGray);
    // Last resort for both dates, after the project's own field and the record's creation or
    // modification date. It is read once, so a record without any dates gets two equal ones.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    out.createdAt = r.date(ProjectField::projectCreatedAt).value_or(r.creationDate.value_or(now));
    out.modifiedAt = r.date(ProjectField::projectModifiedAt).value_or(r.modificationDate.value_or(now));
    return out;
}

std::optional<CloudRecord> trackRecord(const Track& track, std::int64_t sortOrder, const RecordID& projectID,
                                       const QString& deviceID, const std::optional<RecordID>& recordID, QString* failure) {
    // By default the track's id names the record inside the project's zone, so a later save of the
    // same track reaches the same record.
    CloudRecord r(trackRecordType, recordID.value_or(RecordID{uuidString(track.id), projectID.zoneID}));
    setCommonTrackFields(r, track.id, track.name, rawValue(track.type), sortOrder, projectID);
    r.set(TrackField::isMuted, track.isMuted);
    r.set(TrackField::isLocked, track.isLocked);
    r.set(TrackField::isAudioMuted, track.isAudioMuted);
    setTail(r, track.color, deviceID);
    // Without its clips the record is not returned at all: saved as it is, it would stand for a
    // track whose content no reader could load.
    if (!attachPayloads(r, track.clips, track.vectorClock, "Failed to encode clips for track %s: %s", track.name, failure)) {
        removePayloadFiles(r);
        return std::nullopt;
    }
    return r;
}

std::optional<CloudRecord> textTrackRecord(const TextTrack& track, std::int64_t sortOrder, const RecordID& projectID,
                                           const QString& deviceID, const std::optional<RecordID>& recordID, QString* failure) {
    CloudRecord r(trackRecordType, recordID.value_or(RecordID{uuidString(track.id), projectID.zoneID}));
    // The fixed type string takes the place of a `TrackType` value; `textTrackFromRecord` accepts
    // no other.
    setCommonTrackFields(r, track.id, track.name, TrackField::textTrackType, sortOrder, projectID);
    r.set(TrackField::isLocked, track.isLocked);
    r.set(TrackField::isHidden, track.isHidden);
    setTail(r, track.color, deviceID);
    // Overlays go into the same payload and digest fields as a clip track's clips, so the type has
    // to be known before the payload is decoded.
    if (!attachPayloads(r, track.overlays, track.vectorClock, "Failed to encode overlays for text track %s: %s", track.name, failure)) {
        removePayloadFiles(r);
        return std::nullopt;
    }
    return r;
}

std::optional<Track> trackFromRecord(const CloudRecord& r, QString* refusal) {
    auto idText = r.string(TrackField::trackUUID);
    auto id = idText ? parseUuid(*idText) : std::nullopt;
    auto name = r.string(TrackField::name);
    auto typeText = r.string(TrackField::trackType);
    auto type = typeText ? enumFromRaw<TrackType>(*typeText) : std::nullopt;
    // Returns without touching `refusal`. A caller can thus tell a record that is no such track
    // (none, no reason) from a track whose payload was refused (none, with a reason).
    if (!id || !name || !type) return std::nullopt;
    QString error;
    auto clips = readPayload<std::vector<Clip>>(r, TrackField::clipsPayload, error, TrackField::clipsPayloadHash);
    // A refused payload rejects the whole track. Returning it with no clips would look like a
    // track whose clips had all been deleted.
    if (!clips) {
        // The reason goes either to the caller or to the log, so a caller that passes `refusal`
        // has to report it itself.
        if (refusal) *refusal = error;
        else schemaLog().error("Failed to decode clips for track %s: %s", *name, error);
        return std::nullopt;
    }
    Track t;
    t.id = *id;
    t.name = name->left(maximumNameLength);
    t.type = *type;
    t.isMuted = r.boolean(TrackField::isMuted).value_or(false);
    t.isLocked = r.boolean(TrackField::isLocked).value_or(false);
    t.isAudioMuted = r.boolean(TrackField::isAudioMuted).value_or(false);
    t.color = enumFromRaw<TimelineColor>(r.string(TrackField::color).value_or(QString()));
    t.cloudRecordChangeTag = r.recordChangeTag;
    t.lastModifiedBy = r.string(TrackField::modifiedBy);
    t.clips = std::move(*clips);
    // Unlike the clips, an unreadable clock does not reject the track; it becomes empty.
    t.vectorClock = readClock(r);
    return t;
}

std::optional<TextTrack> textTrackFromRecord(const CloudRecord& r, QString* refusal) {
    auto idText = r.string(TrackField::trackUUID);
    auto id = idText ? parseUuid(*idText) : std::nullopt;
    auto name = r.string(TrackField::name);
    // A missing type compares unequal as well, so such a record is turned away here, before its
    // payload is read.
    if (!id || !name || r.string(TrackField::trackType) != TrackField::textTrackType) return std::nullopt;
    QString error;
    auto overlays = readPayload<std::vector<TextOverlay>>(r, TrackField::clipsPayload, error, TrackField::clipsPayloadHash);
    if (!overlays) {
        if (refusal) *refusal = error;
        else schemaLog().error("Failed to decode overlays for text track %s: %s", *name, error);
        return std::nullopt;
    }
    TextTrack t;
    t.id = *id;
    t.name = name->left(maximumNameLength);
    t.isLocked = r.boolean(TrackField::isLocked).value_or(false);
    t.isHidden = r.boolean(TrackField::isHidden).value_or(false);
    t.color = enumFromRaw<TimelineColor>(r.string(TrackField::color).value_or(QString()));
    t.cloudRecordChangeTag = r.recordChangeTag;
    t.lastModifiedBy = r.string(TrackField::modifiedBy);
    t.overlays = std::move(*overlays);
    t.vectorClock = readClock(r);
    return t;
}

std::optional<CloudRecord> markersRecord(const std::vector<Marker>& markers, const RecordID& projectID,
                                         const std::optional<RecordID>& recordID, QString* failure) {
    // The default name is the project's record name with a fixed ending, which gives a project a
    // single markers record that later saves address again.
    CloudRecord r(markersRecordType,
                  recordID.value_or(RecordID{projectID.recordName + QStringLiteral("_markers"), projectID.zoneID}));
    r.set(MarkersField::project, CloudReference{projectID, ReferenceAction::deleteSelf});
    // An empty list is encoded and attached too, so a project whose markers were all removed reads
    // back as an empty list, not as none.
    auto bytes = encodeJson(markers);
    Result<QString> path = bytes ? writePayload(bytes.value(), "_markers.json")
                                 : Result<QString>(Failure{Error{{}, {}, bytes.error().message()}});
    if (!path) {
        schemaLog().error("Failed to encode markers: %s", path.error().message);
        if (failure) *failure = path.error().message;
        return std::nullopt;
    }
    r.set(MarkersField::markersPayload, CloudAsset{path.value()});
    return r;
}

std::optional<std::vector<Marker>> markersFromRecord(const CloudRecord& r) {
    // A record without the payload gives none silently, while an unreadable payload is logged
    // first. `CloudKitSyncEngine::fetchMarkers` passes over both and tries the next record.
    if (!r.asset(MarkersField::markersPayload)) return std::nullopt;
    QString error;
    auto markers = readPayload<std::vector<Marker>>(r, MarkersField::markersPayload, error);
    if (!markers) schemaLog().error("Failed to decode markers: %s", error);
    return markers;
}

} // namespace cutova::CloudKitSchema
