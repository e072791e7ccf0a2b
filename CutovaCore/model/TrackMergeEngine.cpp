/*
 * Merges two edited versions of a track against the base they started from, or reports a conflict
 * that carries both versions and a text for the user. For clip tracks, mergeTrack compares each
 * side with the base by clip id, takes the changed list when one side changed, and goes through
 * mergeClips when both did. Text tracks go through one function that works on sets of overlay ids.
 * Without a base, two versions are accepted only if their content is equal. The result starts as a
 * copy of local, and the inputs are not modified.
 */
#include "model/TrackMergeEngine.h"

#include "foundation/Log.h"
#include "model/VectorClock.h"

#include <algorithm>
#include <set>

namespace cutova::TrackMergeEngine {

namespace {

const Logger& logger() {
    static const Logger log(QStringLiteral("TrackMergeEngine"));
    return log;
}

// The sets are sorted, which the set algorithms further down require of their inputs.
template <class Item> std::set<Uuid> idsOf(const std::vector<Item>& items) {
    std::set<Uuid> ids;
    for (const auto& item : items)
        ids.insert(item.id);
    return ids;
}

// A linear search giving a pointer into the list, so it must not outlive a change to that list.
// Where callers dereference it unchecked, the id was taken from that same list or from a diff that
// proves it is there.
template <class Item> const Item* findByID(const std::vector<Item>& items, const Uuid& id) {
    const auto it = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

std::set<Uuid> intersection(const std::set<Uuid>& a, const std::set<Uuid>& b) {
    std::set<Uuid> out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

bool intersects(const std::set<Uuid>& a, const std::set<Uuid>& b) {
    return !intersection(a, b).empty();
}

// One property in three versions: local's unless only remote changed it. Without a base, remote
// stands in for it, so local's value stays.
template <class T> void mergeProperty(T& result, const T* base, const T& remote) {
    // The result must hold local's value on entry. With base "A", local "A" and remote "B" it
    // becomes "B"; with local "C" it stays "C", so local wins when both sides changed a property.
    // With no base the second test compares remote with itself and fails.
    const T& reference = base ? *base : remote;
    if (result == reference && remote != reference) result = remote;
}

// The merged track's properties on top of local's (id, sync tag, last modifier stay local's),
// with the merged clock. The clip or overlay list is the caller's.
Track mergedTrackProperties(const Track* base, const Track& local, const Track& remote) {
    // The track type is not merged either and stays local's.
    Track out = local;
    mergeProperty(out.name, base ? &base->name : nullptr, remote.name);
    mergeProperty(out.isMuted, base ? &base->isMuted : nullptr, remote.isMuted);
    mergeProperty(out.isLocked, base ? &base->isLocked : nullptr, remote.isLocked);
    mergeProperty(out.isAudioMuted, base ? &base->isAudioMuted : nullptr, remote.isAudioMuted);
    mergeProperty(out.color, base ? &base->color : nullptr, remote.color);
    mergeProperty(out.blendMode, base ? &base->blendMode : nullptr, remote.blendMode);
    // The clock is built from both sides, not by the three-way rule used for the properties.
    out.vectorClock = mergeClocks(local.vectorClock, remote.vectorClock);
    return out;
}

TextTrack mergedTextTrackProperties(const TextTrack* base, const TextTrack& local, const TextTrack& remote) {
    // The copy still holds local's overlays, which the caller has to clear before filling in the
    // merged ones.
    TextTrack out = local;
    mergeProperty(out.name, base ? &base->name : nullptr, remote.name);
    mergeProperty(out.isLocked, base ? &base->isLocked : nullptr, remote.isLocked);
    mergeProperty(out.isHidden, base ? &base->isHidden : nullptr, remote.isHidden);
    mergeProperty(out.color, base ? &base->color : nullptr, remote.color);
    out.vectorClock = mergeClocks(local.vectorClock, remote.vectorClock);
    return out;
}

// The three values count as one group and are compared without tolerance. A move on one side and a
// trim on the other are therefore both timing edits, and collide.
bool timingDiffers(const Clip& a, const Clip& b) {
    return a.timelineStart != b.timelineStart || a.mediaStart != b.mediaStart ||
           a.mediaDuration != b.mediaDuration;
}

bool transitionIDDiffers(const Clip& a, const Clip& b) {
    if (a.inTransition.has_value() != b.inTransition.has_value()) return true;
    // Past the first test both clips have a transition or both lack one, so checking one of them
    // is enough before reading the ids.
    return a.inTransition && a.inTransition->id != b.inTransition->id;
}

// `fields` with the grouped fields (timing, effects, speed, volume, in-transition) of `groups`;
// what is left are the fields no group covers (label, colour, keyframes, flags, media...).
Clip withGroupsOf(Clip fields, const Clip& groups) {
    // This list has to match the groups handled in mergeClipFields. A grouped field missing here
    // would be compared with the ungrouped rest and taken from whichever side supplies that rest.
    fields.timelineStart = groups.timelineStart;
    fields.mediaStart = groups.mediaStart;
    fields.mediaDuration = groups.mediaDuration;
    fields.effects = groups.effects;
    fields.speed = groups.speed;
    fields.volume = groups.volume;
    fields.inTransition = groups.inTransition;
    return fields;
}

// One clip changed on both sides, merged without dropping either side's edit; none when the
// edits collide.
std::optional<Clip> mergeWholeClip(const Clip& base, const Clip& local, const Clip& remote) {
    if (!canMergeClipEdits(base, local, remote)) return std::nullopt;
    Clip groups = mergeClipFields(base, local, remote);

    // Effect edits that keep the count, and in-transition edits that keep the id, still count.
    const bool localEffects = local.effects != base.effects;
    // Whole effect lists are compared here, where canMergeClipEdits looks at their sizes: two
    // sides that each altered a setting of the same single effect pass that check and are caught
    // by this one.
    const bool remoteEffects = remote.effects != base.effects;
    // Equal effect lists on both sides are no collision at this point. If both sizes changed,
    // canMergeClipEdits has already refused the clip.
    if (localEffects && remoteEffects && local.effects != remote.effects) return std::nullopt;
    groups.effects = localEffects ? local.effects : remoteEffects ? remote.effects : base.effects;
    groups.inTransition = local.inTransition != base.inTransition    ? local.inTransition
                          : remote.inTransition != base.inTransition ? remote.inTransition
                                                                     : base.inTransition;

    // Giving all three versions the base's groups makes those fields equal, so a difference that
    // remains lies in an ungrouped field.
    const Clip baseRest = withGroupsOf(base, base);
    const Clip localRest = withGroupsOf(local, base);
    const Clip remoteRest = withGroupsOf(remote, base);
    const bool localOther = localRest != baseRest;
    const bool remoteOther = remoteRest != baseRest;
    // The ungrouped fields move as one block: a new label on one side and a new colour on the
    // other collide, while the same change on both sides passes.
    if (localOther && remoteOther && localRest != remoteRest) return std::nullopt;
    // The block comes from the side that changed it and the groups go on top. If local moved the
    // clip and remote relabelled it, the result is remote's clip at local's position.
    return withGroupsOf(localOther ? local : remoteOther ? remote : base, groups);
}

QString editedOnBothDevices(const Clip& localClip) {
    return QStringLiteral("Clip '") + localClip.displayName() + QStringLiteral("' edited on both devices");
}

std::set<Uuid> modifiedIDs(const ClipDiff& diff) {
    std::set<Uuid> ids;
    for (const auto& change : diff.modified)
        ids.insert(change.newClip.id);
    return ids;
}

// The two versions hold the same items and properties; only their sync fields (change tag,
// clock, last modifier) may differ.
template <class T> bool sameContent(const T& local, T remote) {
    // The parameter is a copy, so it can take over local's sync fields before the full comparison.
    // A field added to the type counts as content unless it is also copied here.
    remote.cloudRecordChangeTag = local.cloudRecordChangeTag;
    remote.vectorClock = local.vectorClock;
    remote.lastModifiedBy = local.lastModifiedBy;
    return local == remote;
}

// The shared stretch has to be longer than the tolerance, so clips that meet at a cut with a tiny
// rounding overlap count as neighbours.
bool overlap(const Clip& a, const Clip& b) {
    return a.timelineStart < b.timelineEnd() - overlapTolerance &&
           b.timelineStart < a.timelineEnd() - overlapTolerance;
}

bool overlapIn(const std::vector<Clip>& clips, const Uuid& a, const Uuid& b) {
    const Clip* first = findByID(clips, a);
    const Clip* second = findByID(clips, b);
    // A clip missing on this side gives false, which is how a pair brought together by the merge
    // is told from one that existed before.
    return first && second && overlap(*first, *second);
}

// Two merged clips that cover each other where neither side had them do: a clip each side put
// into the same gap, or one moved where the other side added one.
bool mergeMadeOverlap(const std::vector<Clip>& merged, const Track& local, const Track& remote) {
    for (std::size_t i = 0; i < merged.size(); ++i) {
        // Starting after i visits each pair once and keeps a clip from being compared with itself.
        for (std::size_t j = i + 1; j < merged.size(); ++j) {
            const Clip& a = merged[i];
            const Clip& b = merged[j];
            if (!overlap(a, b)) continue;
            // An overlap that one side already had does not block the merge. If local added a clip
            // at 4 to 6 and remote another at 5 to 7, neither side holds the pair, so it is
            // reported.
            if (!overlapIn(local.clips, a.id, b.id) && !overlapIn(remote.clips, a.id, b.id)) return true;
        }
    }
    return false;
}

} // namespace

// Coarser than ==: a changed label, or an effect setting changed without altering the number of
// effects, still matches. The diff below uses == and does see such edits.
bool clipsMatch(const Clip& a, const Clip& b) {
    return a.id == b.id && !timingDiffers(a, b) && a.speed == b.speed && a.volume == b.volume &&
           a.effects.size() == b.effects.size() && !transitionIDDiffers(a, b);
}

bool clipListsMatch(const std::vector<Clip>& a, const std::vector<Clip>& b) {
    // With both end iterators given, lists of different length compare unequal. Order counts as
    // well.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), clipsMatch);
}

// Clips are paired by id, so a changed order alone is not a difference. From base A, B to current
// A', C the result is B removed, A modified and C added.
ClipDiff diffClips(const std::vector<Clip>& base, const std::vector<Clip>& current) {
    ClipDiff diff;
    const std::set<Uuid> currentIDs = idsOf(current);
    for (const Clip& clip : base) {
        if (!currentIDs.count(clip.id)) diff.removed.push_back(clip.id);
    }
    for (const Clip& clip : current) {
        // The old clip is copied next to the new one in a modified entry, so the diff does not
        // depend on the two lists staying alive.
        const Clip* old = findByID(base, clip.id);
        if (!old)
            diff.added.push_back(clip);
        else if (*old == clip)
            diff.unchanged.push_back(clip);
        else
            diff.modified.push_back({*old, clip});
    }
    return diff;
}

// True means that none of these four groups changed on both sides. Two sides setting the same new
// speed are still refused, since each is compared with the base and not with the other.
bool canMergeClipEdits(const Clip& base, const Clip& local, const Clip& remote) {
    const bool timing = timingDiffers(local, base) && timingDiffers(remote, base);
    const bool effects =
        local.effects.size() != base.effects.size() && remote.effects.size() != base.effects.size();
    const bool speed = local.speed != base.speed && remote.speed != base.speed;
    const bool volume = local.volume != base.volume && remote.volume != base.volume;
    return !timing && !effects && !speed && !volume;
}

Clip mergeClipFields(const Clip& base, const Clip& local, const Clip& remote) {
    // Fields outside the groups stay the base's; mergeWholeClip supplies those afterwards. From
    // base start 0 and speed 1, local start 2 and remote speed 2 give start 2 and speed 2.
    Clip out = base;
    // Local is asked first, here and for the groups below, so a group changed on both sides would
    // quietly take local's value. Call canMergeClipEdits beforehand to rule that out.
    if (const Clip* side = timingDiffers(local, base)    ? &local
                           : timingDiffers(remote, base) ? &remote
                                                         : nullptr) {
        // The three values are taken from one side together, so a trimmed start keeps the duration
        // that belongs to it.
        out.timelineStart = side->timelineStart;
        out.mediaStart = side->mediaStart;
        out.mediaDuration = side->mediaDuration;
    }
    if (local.effects.size() != base.effects.size())
        out.effects = local.effects;
    else if (remote.effects.size() != base.effects.size())
        out.effects = remote.effects;
    if (local.speed != base.speed)
        out.speed = local.speed;
    else if (remote.speed != base.speed)
        out.speed = remote.speed;
    if (local.volume != base.volume)
        out.volume = local.volume;
    else if (remote.volume != base.volume)
        out.volume = remote.volume;
    if (transitionIDDiffers(local, base))
        out.inTransition = local.inTransition;
    else if (transitionIDDiffers(remote, base))
        out.inTransition = remote.inTransition;
    return out;
}

MergeResult mergeClips(const Track& base, const Track& local, const Track& remote, const ClipDiff& localDiff,
                       const ClipDiff& remoteDiff) {
    // Both diffs must have been made from these same three tracks: the lookups below dereference
    // their results without a check. Every conflict over edits and deletions is settled before the
    // new list is built.
    const std::set<Uuid> localModified = modifiedIDs(localDiff);
    const std::set<Uuid> remoteModified = modifiedIDs(remoteDiff);
    const std::set<Uuid> bothModified = intersection(localModified, remoteModified);

    // Ids examined in sorted order, so the clip a description names does not depend on list order.
    std::map<Uuid, Clip> mergedClips;
    for (const Uuid& id : bothModified) {
        const Clip& localClip = *findByID(local.clips.items(), id);
        auto merged =
            mergeWholeClip(*findByID(base.clips.items(), id), localClip, *findByID(remote.clips.items(), id));
        // The first clip that cannot be merged ends the whole merge, so the text names one clip
        // even if several collide.
        if (!merged) return MergeResult::conflicting(local, remote, editedOnBothDevices(localClip));
        mergedClips.emplace(id, std::move(*merged));
    }
    // A clip both sides added under one id has no base to merge against: kept once when the two
    // agree, a conflict when they differ.
    const std::set<Uuid> bothAdded = intersection(idsOf(localDiff.added), idsOf(remoteDiff.added));
    for (const Uuid& id : bothAdded) {
        const Clip& localClip = *findByID(localDiff.added, id);
        if (localClip != *findByID(remoteDiff.added, id)) {
            return MergeResult::conflicting(local, remote, editedOnBothDevices(localClip));
        }
    }

    const std::set<Uuid> localRemoved(localDiff.removed.begin(), localDiff.removed.end());
    const std::set<Uuid> remoteRemoved(remoteDiff.removed.begin(), remoteDiff.removed.end());
    // A clip deleted on both sides is no conflict, nor is one deleted on one side and untouched on
    // the other; both are simply left out.
    if (intersects(remoteRemoved, localModified) || intersects(localRemoved, remoteModified)) {
        return MergeResult::conflicting(local, remote,
                                        QStringLiteral("One device edited a clip while another deleted it"));
    }

    // The list is put together in three steps: base clips that neither side removed, then local's
    // additions, then remote's. At this stage the surviving clips still have their base content.
    std::vector<Clip> clips;
    for (const Clip& clip : base.clips) {
        if (!localRemoved.count(clip.id) && !remoteRemoved.count(clip.id)) clips.push_back(clip);
    }
    clips.insert(clips.end(), localDiff.added.begin(), localDiff.added.end());
    for (const Clip& clip : remoteDiff.added) {
        // Clips added on both sides came in with local's additions and were found equal above, so
        // a second copy would repeat the id.
        if (!bothAdded.count(clip.id)) clips.push_back(clip);
    }
    for (Clip& clip : clips) {
        // The merged version must be looked up first. An id edited on both sides is also in
        // localModified, and testing that set earlier would lose remote's part.
        if (auto merged = mergedClips.find(clip.id); merged != mergedClips.end())
            clip = merged->second;
        else if (localModified.count(clip.id))
            clip = *findByID(local.clips.items(), clip.id);
        else if (remoteModified.count(clip.id))
            clip = *findByID(remote.clips.items(), clip.id);
    }
    // Sorting waits until the edited versions are in, since an edit may have moved a clip. Clips
    // with equal starts keep the order of assembly: base, local, remote.
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip& a, const Clip& b) { return a.timelineStart < b.timelineStart; });
    // A track never holds clips that cover each other, and trimming one of them here would drop
    // part of a side's edit unseen: the user decides.
    if (mergeMadeOverlap(clips, local, remote)) {
        return MergeResult::conflicting(local, remote,
                                        QStringLiteral("Clips placed on both devices overlap on track '") +
                                            local.name + QStringLiteral("'"));
    }

    // The properties start from local's track, clips included, so the next line has to replace
    // that list.
    Track merged = mergedTrackProperties(&base, local, remote);
    merged.clips = std::move(clips);

    // A union, so that a clip removed on both sides counts once in the log.
    std::set<Uuid> removed = localRemoved;
    removed.insert(remoteRemoved.begin(), remoteRemoved.end());
    logger().info("Auto-merged track '%s': %ld+%ld adds, %ld removes, %ld+%ld mods", local.name,
                  long(localDiff.added.size()), long(remoteDiff.added.size()), long(removed.size()),
                  long(localDiff.modified.size()), long(remoteDiff.modified.size()));
    return MergeResult::merged(std::move(merged));
}

MergeResult mergeTrack(const std::optional<Track>& base, const Track& local, const Track& remote) {
    if (!base) {
        // Without a base nothing tells which side changed what: any difference is the user's to
        // resolve, so neither side's edit is dropped unseen.
        if (!sameContent(local, remote)) {
            return MergeResult::conflicting(local, remote,
                                            QStringLiteral("Cannot determine merge base for track '") +
                                                local.name + QStringLiteral("'"));
        }
        // Sync tag and last modifier remain local's; the content is equal, so the clock is the one
        // thing left to combine.
        Track kept = local;
        kept.vectorClock = mergeClocks(local.vectorClock, remote.vectorClock);
        return MergeResult::kept(std::move(kept));
    }
    const ClipDiff localDiff = diffClips(base->clips, local.clips);
    const ClipDiff remoteDiff = diffClips(base->clips, remote.clips);
    // The clip-by-clip merge is needed when both sides changed clips. Otherwise one side's list
    // can be used whole, without assembly, sorting or an overlap test.
    if (!localDiff.isEmpty() && !remoteDiff.isEmpty())
        return mergeClips(*base, local, remote, localDiff, remoteDiff);

    // Properties are merged even if no clip changed. The result already holds local's clips, which
    // is right unless remote is the side that changed them.
    Track merged = mergedTrackProperties(&*base, local, remote);
    if (!remoteDiff.isEmpty()) {
        merged.clips = remote.clips;
        return MergeResult::merged(std::move(merged));
    }
    // With no clip change on either side the outcome is "kept", yet the track it carries has
    // merged properties and a merged clock, so read the track from the result.
    return localDiff.isEmpty() ? MergeResult::kept(std::move(merged))
                               : MergeResult::merged(std::move(merged));
}

// Compares a chosen set of fields, while the merge below compares overlays with ==, so the two can
// disagree about the same pair.
bool overlaysMatch(const TextOverlay& a, const TextOverlay& b) {
    return a.id == b.id && a.text == b.text && a.timelineStart == b.timelineStart &&
           a.duration == b.duration && a.positionX == b.positionX && a.positionY == b.positionY &&
           a.fontSize == b.fontSize && a.fontFamily == b.fontFamily;
}

TextTrackMergeResult mergeTextTrack(const std::optional<TextTrack>& base, const TextTrack& local,
                                    const TextTrack& remote) {
    if (!base) {
        if (!sameContent(local, remote)) {
            return TextTrackMergeResult::conflicting(
                local, remote,
                QStringLiteral("Cannot determine merge base for text track '") + local.name +
                    QStringLiteral("'"));
        }
        TextTrack kept = local;
        kept.vectorClock = mergeClocks(local.vectorClock, remote.vectorClock);
        return TextTrackMergeResult::kept(std::move(kept));
    }

    const std::set<Uuid> baseIDs = idsOf(base->overlays);
    const std::set<Uuid> localIDs = idsOf(local.overlays);
    const std::set<Uuid> remoteIDs = idsOf(remote.overlays);
    const auto changedIDs = [&](const TextTrack& side) {
        std::set<Uuid> ids;
        // An overlay without a counterpart in the base is skipped here: it counts as added, not as
        // modified.
        for (const auto& overlay : side.overlays) {
            const TextOverlay* old = findByID(base->overlays, overlay.id);
            if (old && *old != overlay) ids.insert(overlay.id);
        }
        return ids;
    };
    const auto notIn = [](const std::set<Uuid>& ids, const std::set<Uuid>& others) {
        std::set<Uuid> out;
        std::set_difference(ids.begin(), ids.end(), others.begin(), others.end(),
                            std::inserter(out, out.end()));
        return out;
    };
    // With base ids 1, 2 and local ids 1, 3, overlay 3 is added and 2 is removed. Overlay 1 is
    // modified if its content differs.
    const std::set<Uuid> localAdded = notIn(localIDs, baseIDs);
    const std::set<Uuid> remoteAdded = notIn(remoteIDs, baseIDs);
    const std::set<Uuid> localRemoved = notIn(baseIDs, localIDs);
    const std::set<Uuid> remoteRemoved = notIn(baseIDs, remoteIDs);
    const std::set<Uuid> localModified = changedIDs(local);
    const std::set<Uuid> remoteModified = changedIDs(remote);

    // An id both sides added counts as changed on both sides unless the two overlays agree.
    std::size_t collisions = intersection(localModified, remoteModified).size();
    for (const Uuid& id : intersection(localAdded, remoteAdded)) {
        if (*findByID(local.overlays, id) != *findByID(remote.overlays, id)) ++collisions;
    }
    // All collisions are counted before returning, because the text gives their number, unlike the
    // clip merge, which stops at the first.
    if (collisions > 0) {
        return TextTrackMergeResult::conflicting(
            local, remote,
            QString::number(collisions) + QStringLiteral(" text overlay(s) modified on both devices"));
    }
    if (intersects(remoteRemoved, localModified) || intersects(localRemoved, remoteModified)) {
        return TextTrackMergeResult::conflicting(
            local, remote, QStringLiteral("One device edited a text overlay while another deleted it"));
    }

    TextTrack merged = mergedTextTrackProperties(&*base, local, remote);
    // Without this, local's overlays would stay in the copy and appear a second time when the base
    // and added ones are appended.
    merged.overlays.clear();
    // The order is base overlays, local's additions, then remote's. It is not sorted by time
    // afterwards.
    for (const auto& overlay : base->overlays) {
        if (!localRemoved.count(overlay.id) && !remoteRemoved.count(overlay.id))
            merged.overlays.push_back(overlay);
    }
    for (const auto& overlay : local.overlays) {
        if (localAdded.count(overlay.id)) merged.overlays.push_back(overlay);
    }
    for (const auto& overlay : remote.overlays) {
        // An id added on both sides has equal content by now, so local's copy stands for both.
        if (remoteAdded.count(overlay.id) && !localAdded.count(overlay.id))
            merged.overlays.push_back(overlay);
    }
    for (auto& overlay : merged.overlays) {
        // No id is in both sets here, since that would have returned as a collision, so the order
        // of the two tests does not matter.
        if (localModified.count(overlay.id))
            overlay = *findByID(local.overlays, overlay.id);
        else if (remoteModified.count(overlay.id))
            overlay = *findByID(remote.overlays, overlay.id);
    }
    // Once a base exists the outcome is "merged" even if nothing changed; mergeTrack tells the two
    // cases apart.
    return TextTrackMergeResult::merged(std::move(merged));
}

} // namespace cutova::TrackMergeEngine
