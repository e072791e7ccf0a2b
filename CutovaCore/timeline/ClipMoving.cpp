#include "timeline/ClipMoving.h"

#include "timeline/ClipGroups.h"
#include "timeline/ClipLookup.h"
#include "timeline/MainTrack.h"
#include "timeline/OverlapResolution.h"

#include <cmath>

namespace cutova {
namespace {

double clampedStart(double time) {
    return time >= 0 ? time : 0;
}

} // namespace

EditResult<Project> moveClip(const Project& project, const Uuid& clipID, double time, bool magnetEnabled) {
    return moveClip(Project(project), clipID, time, magnetEnabled);
}

EditResult<Project> moveClip(Project&& project, const Uuid& clipID, double time, bool magnetEnabled) {
    if (!isFiniteTime(time)) return refuse(EditRefusal::invalidTime);
    const Clip* clip = project.timeline.findClip(clipID);
    if (!clip) return refuse(EditRefusal::clipNotFound);
    const double newStart = clampedStart(time);
    if (std::abs(newStart - clip->timelineStart) <= moveTolerance) return refuse(EditRefusal::unchanged);
    const double shift = newStart - clip->timelineStart;
    // A clip in no group moves alone; only a grouped one needs its members looked for.
    const UuidSet members = clip->groupID ? groupMemberIDs(project.timeline, clipID) : UuidSet{clipID};

    Project& edited = project;
    bool moved = false;
    bool mainTrackMoved = false;
    // Most clips are in no group: one id to compare is cheaper than a set to look in.
    const bool alone = members.size() == 1;
    for (const bool isAudio : {false, true}) {
        auto& tracks = trackList(edited.timeline, isAudio);
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            if (tracks[t].isLocked) continue;
            // Looked through without writing, so the list counts only the moved clips as changed.
            const ClipList& clips = tracks[t].clips;
            for (std::size_t i = 0; i < clips.size(); ++i) {
                const Uuid& id = clips[i].id;
                if (alone ? id != *members.begin() : !members.contains(id)) continue;
                Clip& c = tracks[t].clips[i];
                c.timelineStart = clampedStart(c.timelineStart + shift);
                moved = true;
                mainTrackMoved |= !isAudio && t == 0;
            }
        }
    }
    if (!moved) return refuse(EditRefusal::trackLocked);
    if (mainTrackMoved) applyMagnet(edited.timeline, magnetEnabled);
    resolveOverlaps(edited.timeline, members);
    return std::move(edited);
}

EditResult<Project> moveClipToTrack(const Project& project, const Uuid& clipID, const Uuid& targetTrackID,
                                    double time, bool magnetEnabled) {
    return moveClipToTrack(Project(project), clipID, targetTrackID, time, magnetEnabled);
}

EditResult<Project> moveClipToTrack(Project&& project, const Uuid& clipID, const Uuid& targetTrackID,
                                    double time, bool magnetEnabled) {
    if (!isFiniteTime(time)) return refuse(EditRefusal::invalidTime);
    const auto source = locateClip(clipID, project.timeline);
    if (!source) return refuse(EditRefusal::clipNotFound);
    const auto target = locateTrack(targetTrackID, project.timeline);
    if (!target) return refuse(EditRefusal::trackNotFound);
    if (target->isAudio != source->isAudio) return refuse(EditRefusal::wrongTrackKind);
    if (target->trackIndex == source->trackIndex) return refuse(EditRefusal::sameTrack);
    const TrackLocation sourceTrack{source->trackIndex, source->isAudio};
    if (trackAt(project.timeline, sourceTrack).isLocked || trackAt(project.timeline, *target).isLocked)
        return refuse(EditRefusal::trackLocked);

    Project& edited = project;
    auto& sourceClips = trackAt(edited.timeline, sourceTrack).clips;
    Clip clip = std::move(sourceClips[source->clipIndex]);
    sourceClips.erase(sourceClips.begin() + std::ptrdiff_t(source->clipIndex));
    clip.timelineStart = clampedStart(time);
    trackAt(edited.timeline, *target).clips.push_back(std::move(clip));
    resolveOverlaps(edited.timeline, UuidSet{clipID});
    if (!source->isAudio && (source->trackIndex == 0 || target->trackIndex == 0))
        applyMagnet(edited.timeline, magnetEnabled);
    return std::move(edited);
}

EditResult<Project> moveClipToNewTrack(const Project& project, const Uuid& clipID, double time,
                                       bool magnetEnabled) {
    return moveClipToNewTrack(Project(project), clipID, time, magnetEnabled);
}

EditResult<Project> moveClipToNewTrack(Project&& project, const Uuid& clipID, double time,
                                       bool magnetEnabled) {
    if (!isFiniteTime(time)) return refuse(EditRefusal::invalidTime);
    const auto source = locateClip(clipID, project.timeline);
    if (!source) return refuse(EditRefusal::clipNotFound);
    const TrackLocation sourceTrack{source->trackIndex, source->isAudio};
    if (trackAt(project.timeline, sourceTrack).isLocked) return refuse(EditRefusal::trackLocked);

    Project& edited = project;
    auto& sourceClips = trackAt(edited.timeline, sourceTrack).clips;
    Clip clip = std::move(sourceClips[source->clipIndex]);
    sourceClips.erase(sourceClips.begin() + std::ptrdiff_t(source->clipIndex));
    clip.timelineStart = clampedStart(time);
    Track& track = source->isAudio ? edited.timeline.addAudioTrack() : edited.timeline.addVideoTrack();
    track.clips.push_back(std::move(clip));
    if (!source->isAudio && source->trackIndex == 0) applyMagnet(edited.timeline, magnetEnabled);
    return std::move(edited);
}

} // namespace cutova
