#include "timeline/ClipDeleting.h"

#include "timeline/ClipLookup.h"
#include "timeline/MainTrack.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace cutova {
namespace {

// The clip after `clipID` in start order loses its in-transition. Read without writing, so the
// track's list counts only that clip as changed.
void clearFollowingTransition(Track& track, const Uuid& clipID) {
    const ClipList& clips = track.clips;
    if (!clips.firstPositionOf(clipID)) return;
    const auto order = timeOrder(clips);
    const auto position =
        std::find_if(order.begin(), order.end(), [&](std::size_t i) { return clips[i].id == clipID; });
    if (position == order.end() || position + 1 == order.end()) return;
    // Looked up by id in the stored list: the first clip with that id.
    if (const auto next = clips.firstPositionOf(clips[*(position + 1)].id)) track.clips[*next].inTransition.reset();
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
        const ClipList& mainClips = project.timeline.videoTracks.front().clips;
        if (const auto i = mainClips.firstPositionOf(clipID))
            mainTrackSpan = Span{mainClips[*i].timelineStart, mainClips[*i].timelineDuration()};
    }

    Project edited = project;
    for (auto* tracks : {&edited.timeline.videoTracks, &edited.timeline.audioTracks})
        for (Track& track : *tracks)
            clearFollowingTransition(track, clipID);
    for (auto* tracks : {&edited.timeline.videoTracks, &edited.timeline.audioTracks})
        for (Track& track : *tracks)
            if (std::as_const(track.clips).firstPositionOf(clipID))
                track.clips.eraseIf([&](const Clip& c) { return c.id == clipID; });
    if (mainTrackSpan)
        closeMainTrackGap(edited.timeline, mainTrackSpan->start, mainTrackSpan->duration, magnetEnabled);
    return edited;
}

} // namespace cutova
