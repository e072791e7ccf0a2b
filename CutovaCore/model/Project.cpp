#include "model/Project.h"

namespace cutova {

Project::Project(QString name, ProjectSettings settings, const WallClock& clock)
    : id(makeUuid()), name(std::move(name)), createdAt(clock.now()), modifiedAt(clock.now()), settings(settings),
      timeline(Timeline::defaultLayout()) {}

Project Project::copy(const Project& source, QString name, const WallClock& clock) {
    Project duplicate(std::move(name), source.settings, clock);
    duplicate.timeline = source.timeline;
    return duplicate;
}

JsonValue toJson(const Project& project) {
    return JsonObjectBuilder()
        .add("id", project.id)
        .add("name", project.name)
        .add("createdAt", project.createdAt)
        .add("modifiedAt", project.modifiedAt)
        .add("settings", project.settings)
        .add("timeline", project.timeline)
        .add("syncStatus", project.syncStatus)
        .addIfPresent("lastSyncedAt", project.lastSyncedAt)
        .addIfPresent("cloudRecordChangeTag", project.cloudRecordChangeTag)
        .add("isCloudEnabled", project.isCloudEnabled);
}

void fromJson(const JsonNode& node, Project& out) {
    JsonObjectReader r(node);
    out.id = r.required<Uuid>("id");
    out.name = r.required<QString>("name");
    out.createdAt = r.required<QDateTime>("createdAt");
    out.modifiedAt = r.required<QDateTime>("modifiedAt");
    out.settings = r.required<ProjectSettings>("settings");
    out.timeline = r.required<Timeline>("timeline");
    out.syncStatus = r.withDefault("syncStatus", SyncStatus::local);
    out.lastSyncedAt = r.optional<QDateTime>("lastSyncedAt");
    out.cloudRecordChangeTag = r.optional<QString>("cloudRecordChangeTag");
    out.isCloudEnabled = r.withDefault("isCloudEnabled", false);
}

} // namespace cutova
