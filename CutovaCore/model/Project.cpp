#include "model/Project.h"

#include <QStringList>

#include <map>
#include <unordered_set>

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

// --- mending repeated ids

namespace {

// Gives every item whose id an earlier item took a fresh one; returns how many it renewed.
class IdRenewer {
  public:
    int count = 0;
    template <class Item> void operator()(Item& item) {
        if (seen_.insert(item.id).second) return;
        do item.id = makeUuid();
        while (!seen_.insert(item.id).second);
        ++count;
    }
    bool contains(const Uuid& id) const { return seen_.contains(id); }

  private:
    std::unordered_set<Uuid> seen_;
};

template <class F> void forEachTimelineClip(Timeline& timeline, F&& fn) {
    for (auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (Track& track : *tracks)
            for (Clip& clip : track.clips)
                fn(clip);
}

// A group whose id is also a clip's: its members get one new group id between them.
int renewGroupsNamedAfterClips(Timeline& timeline, const IdRenewer& clips) {
    std::map<Uuid, Uuid> renewed;
    forEachTimelineClip(timeline, [&](Clip& clip) {
        if (!clip.groupID || !clips.contains(*clip.groupID)) return;
        auto [slot, added] = renewed.try_emplace(*clip.groupID, Uuid());
        if (added) slot->second = makeUuid();
        clip.groupID = slot->second;
    });
    return int(renewed.size());
}

QString countedItems(int n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

QString renewRepeatedIdentities(Project& project) {
    Timeline& timeline = project.timeline;
    IdRenewer tracks;
    for (Track& track : timeline.videoTracks) tracks(track);
    for (Track& track : timeline.audioTracks) tracks(track);
    for (TextTrack& track : timeline.textTracks) tracks(track);
    for (AdjustmentTrack& track : timeline.adjustmentTracks) tracks(track);
    IdRenewer clips;
    forEachTimelineClip(timeline, clips);
    IdRenewer overlays;
    for (TextTrack& track : timeline.textTracks)
        for (TextOverlay& overlay : track.overlays) overlays(overlay);
    IdRenewer layers;
    for (AdjustmentTrack& track : timeline.adjustmentTracks)
        for (AdjustmentLayer& layer : track.layers) layers(layer);
    IdRenewer markers;
    for (Marker& marker : timeline.markers) markers(marker);
    const int groups = renewGroupsNamedAfterClips(timeline, clips);

    QStringList renewed;
    if (clips.count) renewed << countedItems(clips.count, "clip", "clips");
    if (tracks.count) renewed << countedItems(tracks.count, "track", "tracks");
    if (overlays.count) renewed << countedItems(overlays.count, "text", "texts");
    if (layers.count) renewed << countedItems(layers.count, "adjustment layer", "adjustment layers");
    if (markers.count) renewed << countedItems(markers.count, "marker", "markers");
    QStringList said;
    const int total = clips.count + tracks.count + overlays.count + layers.count + markers.count;
    if (total)
        said << QStringLiteral("%1 repeated another's id and now %2 one of %3 own.")
                    .arg(renewed.join(QStringLiteral(", ")), total == 1 ? QStringLiteral("has") : QStringLiteral("have"),
                         total == 1 ? QStringLiteral("its") : QStringLiteral("their"));
    if (groups)
        said << QStringLiteral("%1 a clip's id and now %2 one of %3 own.")
                    .arg(countedItems(groups, "clip group used", "clip groups used"),
                         groups == 1 ? QStringLiteral("has") : QStringLiteral("have"),
                         groups == 1 ? QStringLiteral("its") : QStringLiteral("their"));
    return said.join(QLatin1Char(' '));
}

} // namespace cutova
