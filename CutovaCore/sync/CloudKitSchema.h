// The one place where the cloud records of a project are fixed: record types, field names, the
// project's zone, and the conversions between model values and records. A synced project is one
// zone holding one project record, one track record per video, audio and text track and one
// markers record; clips, overlays, markers and vector clocks travel as JSON payload files
// attached as assets. Stateless; any thread.
//
// Payload files are written into a folder private to the user (0700) and belong to the caller,
// who removes them (`removePayloadFiles`) once the record is saved.
#pragma once

#include "cloud/CloudRecord.h"
#include "model/Project.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace cutova {

namespace CloudKitSchema {

inline const QString projectRecordType = QStringLiteral("CutovaProject");
inline const QString trackRecordType = QStringLiteral("CutovaTrack");
inline const QString markersRecordType = QStringLiteral("CutovaMarkers");
inline const QString presenceRecordType = QStringLiteral("CutovaPresence");
inline constexpr std::int64_t schemaVersion = 1;
// The largest clips, overlays or markers payload a device reads: a track of tens of thousands of
// clips stays well below it, and a larger file is refused before it is read into memory.
inline constexpr std::int64_t maximumPayloadSize = 32 * 1024 * 1024;
// The longest track name a record carries, in characters: a longer one is cut when the record is
// built and when it is read, so no device sends or keeps more.
inline constexpr qsizetype maximumNameLength = 1000;

namespace ProjectField {
inline const QString name = QStringLiteral("name");
inline const QString width = QStringLiteral("width");
inline const QString height = QStringLiteral("height");
inline const QString frameRate = QStringLiteral("frameRate");
inline const QString sampleRate = QStringLiteral("sampleRate");
inline const QString canvasRatio = QStringLiteral("canvasRatio");
inline const QString canvasBackground = QStringLiteral("canvasBackground");
inline const QString projectCreatedAt = QStringLiteral("projectCreatedAt");
inline const QString projectModifiedAt = QStringLiteral("projectModifiedAt");
inline const QString schemaVersion = QStringLiteral("schemaVersion");
inline const QString ownerName = QStringLiteral("ownerName");
inline const QString isCloudEnabled = QStringLiteral("isCloudEnabled");
} // namespace ProjectField

namespace TrackField {
inline const QString project = QStringLiteral("project");
inline const QString trackUUID = QStringLiteral("trackUUID");
inline const QString name = QStringLiteral("name");
inline const QString trackType = QStringLiteral("trackType");
inline const QString sortOrder = QStringLiteral("sortOrder");
inline const QString isMuted = QStringLiteral("isMuted");
inline const QString isLocked = QStringLiteral("isLocked");
inline const QString isAudioMuted = QStringLiteral("isAudioMuted");
inline const QString isHidden = QStringLiteral("isHidden");
inline const QString color = QStringLiteral("color");
inline const QString trackModifiedAt = QStringLiteral("trackModifiedAt");
inline const QString modifiedBy = QStringLiteral("modifiedBy");
inline const QString clipsPayload = QStringLiteral("clipsPayload");
inline const QString clipsPayloadHash = QStringLiteral("clipsPayloadHash");
inline const QString vectorClock = QStringLiteral("vectorClock");
inline const QString textTrackType = QStringLiteral("text");
} // namespace TrackField

namespace MarkersField {
inline const QString project = QStringLiteral("project");
inline const QString markersPayload = QStringLiteral("markersPayload");
} // namespace MarkersField

// The zone of one project: "Project-" and the project's id. A zone per project lets the
// database report changes per project and lets a project be shared on its own.
RecordZoneID projectZoneID(const Uuid& projectID);
// The project record's ID: the project's id in the project's zone.
RecordID projectRecordID(const Uuid& projectID);
// The project whose zone this is, when it is a project zone.
std::optional<Uuid> projectIDForZone(const RecordZoneID& zone);

// The folder payload files are written to: "cutova-payloads-<user id>" in the temporary folder,
// made private to the user (0700); none when it cannot be made safely (another user's folder or a
// link in its place).
std::optional<QString> payloadDirectory();
// Removes the payload files a record refers to (those inside the payload folder only).
void removePayloadFiles(const CloudRecord& record);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
QString payloadHash(const QByteArray& payload);

CloudRecord projectRecord(const Project& project, const QString& ownerName, const std::optional<RecordID>& recordID = {});
struct ProjectFields {
    QString name;
    ProjectSettings settings;
    QDateTime createdAt;
    QDateTime modifiedAt;
};
std::optional<ProjectFields> projectFromRecord(const CloudRecord& record);

// None when the clips (overlays) payload cannot be written, and `failure` (when given) says why.
// `deviceID` goes into "modifiedBy".
std::optional<CloudRecord> trackRecord(const Track& track, std::int64_t sortOrder, const RecordID& projectRecordID,
                                       const QString& deviceID, const std::optional<RecordID>& recordID = {},
                                       QString* failure = nullptr);
std::optional<CloudRecord> textTrackRecord(const TextTrack& track, std::int64_t sortOrder, const RecordID& projectRecordID,
                                           const QString& deviceID, const std::optional<RecordID>& recordID = {},
                                           QString* failure = nullptr);
// A video or audio track record back into a track (none for text tracks and unusable records).
// A record whose clips payload is missing (never attached, or not cached on this device), larger
// than `maximumPayloadSize`, not the bytes whose digest the record states in "clipsPayloadHash",
// or not a JSON array of clips is refused as a whole: it yields none,
// and `refusal` (when given) says why. A track is never read as empty for want of its clips.
std::optional<Track> trackFromRecord(const CloudRecord& record, QString* refusal = nullptr);
// A text-track record back into a text track, so other devices can apply it; refused likewise.
std::optional<TextTrack> textTrackFromRecord(const CloudRecord& record, QString* refusal = nullptr);

// None when the payload cannot be written, and `failure` (when given) says why.
std::optional<CloudRecord> markersRecord(const std::vector<Marker>& markers, const RecordID& projectRecordID,
                                         const std::optional<RecordID>& recordID = {}, QString* failure = nullptr);
std::optional<std::vector<Marker>> markersFromRecord(const CloudRecord& record);

} // namespace CloudKitSchema

} // namespace cutova
