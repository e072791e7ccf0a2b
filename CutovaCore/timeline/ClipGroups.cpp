/*
 * Reads and rewrites the group ids of clips on video and audio tracks. Grouping and ungrouping run
 * forEachClip over a copy of the project and return that copy, or refuse when the pass changed
 * nothing, so the caller's project is untouched either way.
 */
#include "timeline/ClipGroups.h"

namespace cutova {
namespace {

template <class F> void forEachClip(Timeline& timeline, F&& fn) {
    for (auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (Track& track : *tracks)
            for (Clip& clip : track.clips)
                fn(clip);
}

} // namespace

UuidSet groupMemberIDs(const Timeline& timeline, const Uuid& clipID) {
    const Clip* clip = timeline.findClip(clipID);
    // Clips without a group must leave here: below, two empty group ids would compare equal and
    // pass for one group.
    if (!clip || !clip->groupID) return UuidSet{clipID};
    UuidSet members;
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& c : track.clips)
                if (c.groupID == clip->groupID) members.insert(c.id);
    return members;
}

EditResult<Project> groupClips(const Project& project, const UuidSet& selectedClipIDs,
                               const Uuid& newGroupID) {
    // Counts ids, not clips found: two ids of which one names a clip still go through.
    if (selectedClipIDs.size() < 2) return refuse(EditRefusal::nothingToDo);
    Project edited = project;
    bool matched = false;
    forEachClip(edited.timeline, [&](Clip& clip) {
        if (!selectedClipIDs.contains(clip.id)) return;
        clip.groupID = newGroupID;
        matched = true;
    });
    if (!matched) return refuse(EditRefusal::nothingToDo);
    return edited;
}

EditResult<Project> ungroupClips(const Project& project, const UuidSet& selectedClipIDs) {
    if (selectedClipIDs.empty()) return refuse(EditRefusal::nothingToDo);
    Project edited = project;
    bool changed = false;
    forEachClip(edited.timeline, [&](Clip& clip) {
        // Skipping ungrouped clips before `changed` is set lets a selection without groups end in
        // a refusal.
        if (!selectedClipIDs.contains(clip.id) || !clip.groupID) return;
        clip.groupID.reset();
        changed = true;
    });
    if (!changed) return refuse(EditRefusal::nothingToDo);
    return edited;
}

} // namespace cutova
