/*
 * Each operation has a copying overload that forwards to the one taking the project by rvalue,
 * where the work is done. That one checks its arguments first, edits the timeline in place, then
 * runs the magnet and, for moves among existing tracks, overlap resolution, before moving the
 * project into the result. A refusal is decided before any clip has been changed. Main-track
 * handling applies only to index 0 of the non-audio list.
 */
#include "timeline/ClipMoving.h"

#include "timeline/ClipGroups.h"
#include "timeline/ClipLookup.h"
#include "timeline/MainTrack.h"
#include "timeline/OverlapResolution.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace cutova {
namespace {

double clampedStart(double time) {
    return time >= 0 ? time : 0;
}

} // namespace

EditResult<Project> moveClip(const Project& project, const Uuid& clipID, double time, bool magnetEnabled) {
    // The copy is a temporary, so this picks the rvalue overload and the caller's project stays as
    // it was.
    return moveClip(Project(project), clipID, time, magnetEnabled);
}

EditResult<Project> moveClip(Project&& project, const Uuid& clipID, double time, bool magnetEnabled) {
    if (!isFiniteTime(time)) return refuse(EditRefusal::invalidTime);
    // Every clip with the id, looked up in each list's index without writing, so the track lists
    // count only the moved clips as changed.
    struct Place {
        bool isAudio;
        std::size_t track;
        std::size_t index;
    };
    // Filled from the video lists first, then audio, so the front entry is a video clip whenever a
    // video track holds the id.
    std::vector<Place> places;
    for (const bool isAudio : {false, true}) {
        const auto& tracks = trackList(std::as_const(project.timeline), isAudio);
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            for (const std::size_t i : tracks[t].clips.positionsOf(clipID))
                places.push_back({isAudio, t, i});
        }
    }
    if (places.empty()) return refuse(EditRefusal::clipNotFound);
    // If several clips share the id, this one alone sets the shift that the others then follow.
    const Place& first = places.front();
    const Clip& clip = trackList(std::as_const(project.timeline), first.isAudio)[first.track].clips[first.index];
    // Clamped before the comparison, so dragging a clip that already sits at 0 to -3 s is refused
    // as unchanged.
    const double newStart = clampedStart(time);
    if (std::abs(newStart - clip.timelineStart) <= moveTolerance) return refuse(EditRefusal::unchanged);
    // Taken as a value before anything is written, because `clip` refers into a list that the
    // moves below change.
    const double shift = newStart - clip.timelineStart;
    const UuidSet members = clip.groupID ? groupMemberIDs(project.timeline, clipID) : UuidSet{clipID};

    Project& edited = project;
    bool moved = false;
    bool mainTrackMoved = false;
    // Each start is clamped separately, so a clip stopped at 0 loses its spacing: a shift of -3
    // takes members at 2 s and 5 s to 0 s and 2 s, and their distance falls from 3 to 2.
    const auto move = [&](bool isAudio, std::size_t t, std::size_t i) {
        Clip& c = trackList(edited.timeline, isAudio)[t].clips[i];
        c.timelineStart = clampedStart(c.timelineStart + shift);
        moved = true;
        mainTrackMoved |= !isAudio && t == 0;
    };
    // The stored places are still valid here, as no clip has been inserted or erased since the
    // search.
    if (members.size() == 1) {
        // A clip in no group moves alone (with any clip sharing its id), where it was found.
        for (const Place& p : places) {
            const Track& track = trackList(std::as_const(edited.timeline), p.isAudio)[p.track];
            if (!track.isLocked) move(p.isAudio, p.track, p.index);
        }
    } else {
        // Each member is looked up in each list's index, and the clips found move in list order,
        // as reading every clip would meet them.
        std::vector<std::size_t> positions;
        for (const bool isAudio : {false, true}) {
            const auto& tracks = trackList(std::as_const(edited.timeline), isAudio);
            for (std::size_t t = 0; t < tracks.size(); ++t) {
                if (tracks[t].isLocked) continue;
                // The buffer is shared by the tracks; positions left from the previous one would
                // index the wrong list.
                positions.clear();
                for (const Uuid& member : members) {
                    const auto found = tracks[t].clips.positionsOf(member);
                    positions.insert(positions.end(), found.begin(), found.end());
                }
                std::sort(positions.begin(), positions.end());
                for (const std::size_t i : positions)
                    move(isAudio, t, i);
            }
        }
    }
    // The clip was found earlier, so its absence cannot be the reason that nothing moved.
    if (!moved) return refuse(EditRefusal::trackLocked);
    if (mainTrackMoved) applyMagnet(edited.timeline, magnetEnabled);
    // The whole member set is passed, not just the dragged clip, since each shifted member may
    // have landed on a neighbour.
    resolveOverlaps(edited.timeline, members);
    // `edited` is an lvalue reference, so without std::move the result would be built from a copy
    // of the project.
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
    // Comparing indices is enough only because the kinds were found equal just above; video track
    // 0 and audio track 0 share an index.
    if (target->trackIndex == source->trackIndex) return refuse(EditRefusal::sameTrack);
    const TrackLocation sourceTrack{source->trackIndex, source->isAudio};
    if (trackAt(project.timeline, sourceTrack).isLocked || trackAt(project.timeline, *target).isLocked)
        return refuse(EditRefusal::trackLocked);

    Project& edited = project;
    auto& sourceClips = trackAt(edited.timeline, sourceTrack).clips;
    // The clip is moved out first and its emptied slot erased after, while the index from the
    // lookup still points at it.
    Clip clip = std::move(sourceClips[source->clipIndex]);
    sourceClips.erase(sourceClips.begin() + std::ptrdiff_t(source->clipIndex));
    clip.timelineStart = clampedStart(time);
    trackAt(edited.timeline, *target).clips.push_back(std::move(clip));
    resolveOverlaps(edited.timeline, UuidSet{clipID});
    // Either end counts: a clip leaving the main track opens a gap there, and one arriving has to
    // be packed in with the rest.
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
    // `sourceClips` must not be used from here on, since adding a track can relocate the track
    // list it refers into.
    Track& track = source->isAudio ? edited.timeline.addAudioTrack() : edited.timeline.addVideoTrack();
    track.clips.push_back(std::move(clip));
    // Only the source is tested, because the main track is affected here only by losing the clip.
    if (!source->isAudio && source->trackIndex == 0) applyMagnet(edited.timeline, magnetEnabled);
    return std::move(edited);
}

} // namespace cutova
