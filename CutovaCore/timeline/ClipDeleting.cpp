#include "timeline/ClipDeleting.h"

#include "timeline/ClipLookup.h"
#include "timeline/MainTrack.h"

#include <algorithm>
#include <optional>

namespace cutova {
namespace {

// The clip after `clipID` in start order loses its in-transition.
void clearFollowingTransition(Track& track, const Uuid& clipID) {
    const auto order = timeOrder(track.clips);
    const auto position =
        std::find_if(order.begin(), order.end(), [&](std::size_t i) { return track.clips[i].id == clipID; });
    if (position == order.end() || position + 1 == order.end()) return;
    const Uuid nextID = track.clips[*(position + 1)].id;
    // Looked up by id in the stored list: the first clip with that id.
    for (Clip& clip : track.clips)
        if (clip.id == nextID) {
            clip.inTransition.reset();
            return;
        }
}

} // namespace

EditResult<Project> deleteClip(const Project& project, const Uuid& clipID, bool magnetEnabled) {
    if (!project.timeline.findClip(clipID)) return refuse(EditRefusal::clipNotFound);

    struct Span {
        double start;
        double duration;
    };
    std::optional<Span> mainTrackSpan;
    if (!project.timeline.videoTracks.empty()) {
        for (const Clip& clip : project.timeline.videoTracks.front().clips)
            if (clip.id == clipID) {
                mainTrackSpan = Span{clip.timelineStart, clip.timelineDuration()};
                break;
            }
    }

    Project edited = project;
    for (auto* tracks : {&edited.timeline.videoTracks, &edited.timeline.audioTracks})
        for (Track& track : *tracks)
            clearFollowingTransition(track, clipID);
    for (auto* tracks : {&edited.timeline.videoTracks, &edited.timeline.audioTracks})
        for (Track& track : *tracks)
            track.clips.eraseIf([&](const Clip& c) { return c.id == clipID; });
    if (mainTrackSpan)
        closeMainTrackGap(edited.timeline, mainTrackSpan->start, mainTrackSpan->duration, magnetEnabled);
    return edited;
}

} // namespace cutova
