// The root record of one project: identity, name, dates, output settings, the whole timeline and
// the cloud-sync state. Stored inside the project document by the project store; the app state
// holds the open one and undo snapshots copy it whole. Plain value; main thread in practice.
// The model never stamps `modifiedAt` itself: the editing engine does after each edit.
#pragma once

#include "foundation/DateTime.h"
#include "foundation/Json.h"
#include "model/ProjectSettings.h"
#include "model/Timeline.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace cutova {

enum class SyncStatus { local, synced, pendingUpload, pendingDownload, conflict };

CUTOVA_ENUM_RAW_VALUES(SyncStatus, {SyncStatus::local, "local"}, {SyncStatus::synced, "synced"},
                       {SyncStatus::pendingUpload, "pendingUpload"},
                       {SyncStatus::pendingDownload, "pendingDownload"}, {SyncStatus::conflict, "conflict"})

struct Project {
    Uuid id; // also names the project's document and thumbnail files
    QString name;
    QDateTime createdAt;
    QDateTime modifiedAt;
    ProjectSettings settings;
    Timeline timeline = Timeline::defaultLayout(); // a new project starts with one track of each kind
    SyncStatus syncStatus = SyncStatus::local;
    std::optional<QDateTime> lastSyncedAt;
    std::optional<QString> cloudRecordChangeTag;
    bool isCloudEnabled = false; // only such projects are uploaded after a save

    Project() = default;
    // A new local project with a fresh id, created and modified now (two reads of the clock), on
    // the default timeline.
    Project(QString name, ProjectSettings settings, const WallClock& clock = WallClock::system());

    // A copy under a new identity: fresh id, the given name, created and modified now, the
    // source's settings and timeline, and the sync state of a new project.
    static Project copy(const Project& source, QString name, const WallClock& clock = WallClock::system());

    bool operator==(const Project&) const = default;
};

// "id", "name", the two dates, "settings" and "timeline" are required; "syncStatus" defaults to
// "local" and "isCloudEnabled" to false; the two optionals are left out when absent.
JsonValue toJson(const Project& project);
void fromJson(const JsonNode& node, Project& out);

// Mends what a decoded project may hold but no edit can make: an id that two items share (two
// clips, two tracks, a clip and its track, two transitions, two effects, two text overlays, two
// markers, two adjustment layers) and a group whose id is a clip's own. Either would make one edit act on two things (moving one clip moves both,
// deleting one deletes both), so the later holder of a repeated id gets a fresh one and such a
// group gets an id of its own. Nothing is removed: the project keeps every item it held.
// Returns in words what was mended, for the user; empty when nothing was.
QString renewRepeatedIdentities(Project& project);

} // namespace cutova
