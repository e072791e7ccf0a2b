// The three-way merge of one track or text track: the local version (this device), the remote
// version (from the cloud) and the base both started from (the copy kept when the track was last
// synced). Conflicts are results, not errors; where both sides changed the same track property,
// local wins. Pure functions over values (only `mergeClips` logs); any thread.
//
//   base:   |--A--|--B--|          local moves A, remote changes B's volume
//   local:    |--A--|--B--|
//   remote: |--A--|--B'-|
//   merged:   |--A--|--B'-|        autoMerged, sorted by timeline start
//
// A clip or overlay counts as changed when any of its fields differs from the base. Where both
// sides changed one clip, the timing, speed, volume, effects, in-transition and all other fields
// are merged as separate groups: a group changed on one side is taken from that side; timing,
// speed, volume or the effect count changed on both sides, or effects or the other fields changed
// on both sides in different ways, is a conflict, so neither side's edit is dropped unseen.
#pragma once

#include "model/TextTrack.h"
#include "model/Track.h"

#include <QString>

#include <vector>

namespace cutova {

enum class MergeKind { noConflict, autoMerged, conflict };

// The outcome of merging one track (`MergeResult`) or text track (`TextTrackMergeResult`).
template <class T> struct MergeOutcome {
    MergeKind kind = MergeKind::noConflict;
    T track; // noConflict: the track to keep; autoMerged: the merged track
    T local; // conflict: both versions, unchanged
    T remote;
    QString description; // conflict: one line for the user

    static MergeOutcome kept(T track) { return {MergeKind::noConflict, std::move(track), {}, {}, {}}; }
    static MergeOutcome merged(T track) { return {MergeKind::autoMerged, std::move(track), {}, {}, {}}; }
    static MergeOutcome conflicting(T local, T remote, QString description) {
        return {MergeKind::conflict, {}, std::move(local), std::move(remote), std::move(description)};
    }
    bool isConflict() const { return kind == MergeKind::conflict; }
    bool operator==(const MergeOutcome&) const = default;
};

using MergeResult = MergeOutcome<Track>;
using TextTrackMergeResult = MergeOutcome<TextTrack>;

struct ClipChange {
    Clip oldClip; // the base's version
    Clip newClip; // the compared list's version
    bool operator==(const ClipChange&) const = default;
};

// The changes of one clip list against the base list. `added` and `modified` follow the compared
// list's order, `removed` the base's.
struct ClipDiff {
    std::vector<Clip> added;
    std::vector<Uuid> removed;
    std::vector<ClipChange> modified; // any field differs from the base
    std::vector<Clip> unchanged;

    bool isEmpty() const { return added.empty() && removed.empty() && modified.empty(); }
    bool operator==(const ClipDiff&) const = default;
};

namespace TrackMergeEngine {

// noConflict when neither side changed clips (properties and clocks merged all the same);
// autoMerged when one or both did and the edits combine; else a conflict. Edits that combine but
// leave two clips covering each other (each side put a clip into the same gap) are a conflict.
// Without a base, two versions that differ in any clip or property are a conflict: nothing says
// which side made the difference. Equal versions are kept with the merged clock.
MergeResult mergeTrack(const std::optional<Track>& base, const Track& local, const Track& remote);

ClipDiff diffClips(const std::vector<Clip>& base, const std::vector<Clip>& current);

// Same id, timeline start, media start and duration, speed, volume, number of effects and
// in-transition id (two absent in-transitions match).
bool clipsMatch(const Clip& a, const Clip& b);
// Same length and clipsMatch at every position.
bool clipListsMatch(const std::vector<Clip>& a, const std::vector<Clip>& b);

// False when timing, the number of effects, speed or volume changed on both sides.
bool canMergeClipEdits(const Clip& base, const Clip& local, const Clip& remote);
// The base clip with each group (timing, effects by count, speed, volume, in-transition by
// presence and id) taken from local when local changed it, else from remote when remote did.
Clip mergeClipFields(const Clip& base, const Clip& local, const Clip& remote);

// The step of mergeTrack for clip edits on both sides.
MergeResult mergeClips(const Track& base, const Track& local, const Track& remote, const ClipDiff& localDiff,
                       const ClipDiff& remoteDiff);

// Same id, text, timeline start, duration, position, font size and font family.
bool overlaysMatch(const TextOverlay& a, const TextOverlay& b);

// The text-track merge: overlays are matched by id; one changed on both sides, or edited on one
// side and deleted on the other, is a conflict. Always autoMerged otherwise, built on the base's
// overlays with local's track properties (remote's where only remote changed one). Without a
// base, as for tracks: any difference is a conflict.
TextTrackMergeResult mergeTextTrack(const std::optional<TextTrack>& base, const TextTrack& local,
                                    const TextTrack& remote);

} // namespace TrackMergeEngine

} // namespace cutova
