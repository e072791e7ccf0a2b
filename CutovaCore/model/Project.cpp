/*
 * Creates and copies projects, stores them as JSON and mends ids that occur more than once. The
 * mending walks the timeline with one shared set of ids seen so far, in a fixed order that decides
 * who keeps a repeated id, then separates group ids from clip ids. It changes the project in place
 * and returns a message for the user, empty when nothing was renewed.
 */
#include "model/Project.h"

#include <QStringList>

#include <map>
#include <unordered_set>

namespace cutova {

Project::Project(QString name, ProjectSettings settings, const WallClock& clock)
    : id(makeUuid()), name(std::move(name)), createdAt(clock.now()), modifiedAt(clock.now()), settings(settings),
      timeline(Timeline::defaultLayout()) {}

// The constructor gives the copy its own id and dates; only settings and timeline are taken over,
// so sync status and change tag stay behind. Items inside the timeline keep their ids, which
// therefore repeat those of the source project.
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
    // Sync status and the cloud flag fall back when missing, so documents without these keys still
    // load.
    out.syncStatus = r.withDefault("syncStatus", SyncStatus::local);
    out.lastSyncedAt = r.optional<QDateTime>("lastSyncedAt");
    out.cloudRecordChangeTag = r.optional<QString>("cloudRecordChangeTag");
    out.isCloudEnabled = r.withDefault("isCloudEnabled", false);
}

// --- mending repeated ids

namespace {

// One id names one thing, whatever its kind: the first holder keeps it, and every later holder
// gets a fresh one.
class IdRenewer {
  public:
    // Renews `id` when an earlier item took it; says whether it did.
    bool operator()(Uuid& id) {
        // The second member is true when the id was new: a first holder is recorded and left
        // alone.
        if (seen_.insert(id).second) return false;
        // The fresh id is recorded too, so no later item can hold it unnoticed.
        do id = makeUuid();
        while (!seen_.insert(id).second);
        return true;
    }

  private:
    std::unordered_set<Uuid> seen_;
};

// Video clips come before audio clips, so a video clip keeps an id that both hold.
template <class F> void forEachTimelineClip(Timeline& timeline, F&& fn) {
    for (auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (Track& track : *tracks)
            for (Clip& clip : track.clips)
                fn(clip);
}

// A group whose id is also a clip's: its members get one new group id between them.
int renewGroupsNamedAfterClips(Timeline& timeline) {
    // Collected in a pass of its own, since a group may name a clip that comes later in the walk.
    std::unordered_set<Uuid> clips;
    forEachTimelineClip(timeline, [&](Clip& clip) { clips.insert(clip.id); });
    // Maps each old group id to its replacement. With three clips in group G and some clip whose
    // id is G, the first member creates the new id, the other two reuse it, and the count is 1.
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
    IdRenewer ids;
    // Counted by kind, in the order the user is told them.
    struct Kind {
        const char* one;
        const char* many;
        int count = 0;
    };
    Kind clips{"clip", "clips"}, tracks{"track", "tracks"}, transitions{"transition", "transitions"},
        effects{"effect", "effects"}, overlays{"text", "texts"}, layers{"adjustment layer", "adjustment layers"},
        markers{"marker", "markers"};
    const auto renew = [&ids](Kind& kind, Uuid& id) { kind.count += ids(id) ? 1 : 0; };

    // Tracks first: a clip that took its own track's id is the one renewed.
    for (Track& track : timeline.videoTracks) renew(tracks, track.id);
    for (Track& track : timeline.audioTracks) renew(tracks, track.id);
    for (TextTrack& track : timeline.textTracks) renew(tracks, track.id);
    for (AdjustmentTrack& track : timeline.adjustmentTracks) renew(tracks, track.id);
    forEachTimelineClip(timeline, [&](Clip& clip) { renew(clips, clip.id); });
    // A second walk, so that every clip id is claimed before a transition or effect can take it.
    forEachTimelineClip(timeline, [&](Clip& clip) {
        if (clip.inTransition) renew(transitions, clip.inTransition->id);
        for (Effect& effect : clip.effects) renew(effects, effect.id);
    });
    for (TextTrack& track : timeline.textTracks)
        for (TextOverlay& overlay : track.overlays) renew(overlays, overlay.id);
    for (AdjustmentTrack& track : timeline.adjustmentTracks)
        for (AdjustmentLayer& layer : track.layers) {
            renew(layers, layer.id);
            for (Effect& effect : layer.effects) renew(effects, effect.id);
        }
    for (Marker& marker : timeline.markers) renew(markers, marker.id);
    // Must follow the clip renewals, because it compares groups with the clips' final ids. Group
    // ids stay out of the shared set, as the members of a group hold the same one by design.
    const int groups = renewGroupsNamedAfterClips(timeline);

    QStringList renewed;
    int total = 0;
    // Told in this order, not the order of renewal: 2 clips and 1 track give "2 clips, 1 track
    // repeated another's id and now have one of their own."
    for (const Kind* kind : {&clips, &tracks, &transitions, &effects, &overlays, &layers, &markers}) {
        if (!kind->count) continue;
        renewed << countedItems(kind->count, kind->one, kind->many);
        total += kind->count;
    }
    QStringList said;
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
