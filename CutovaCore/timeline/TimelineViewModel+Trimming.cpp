// TimelineViewModel: trimming a clip's edges, and reloading the caches of a re-timed clip.
#include "timeline/TimelineViewModel.h"

#include "timeline/ClipTrimming.h"
#include "timeline/OverlapResolution.h"

namespace cutova {

void TimelineViewModel::trimClipLeading(const Uuid& clipID, double travel, double zoom) {
    trimClip(clipID, TrimEdge::leading, travel, zoom);
}

void TimelineViewModel::trimClipTrailing(const Uuid& clipID, double travel, double zoom) {
    trimClip(clipID, TrimEdge::trailing, travel, zoom);
}

void TimelineViewModel::trimClip(const Uuid& clipID, TrimEdge edge, double travel, double zoom) {
    const bool magnet = isMagnetEnabled();
    // Handed the open project itself; the id is copied, since a caller's may point into it.
    const bool trimmed =
        commit(QStringLiteral("Trim Clip"), [&, id = clipID](Project&& edited) -> EditResult<Project> {
            const double delta = trimDeltaSeconds(travel, zoom);
            if (!isFiniteTime(delta)) return refuse(EditRefusal::invalidTime);
            const auto trimEdge = edge == TrimEdge::leading ? trimLeadingEdge : trimTrailingEdge;
            if (!trimEdge(edited.timeline.videoTracks, id, delta) &&
                !trimEdge(edited.timeline.audioTracks, id, delta))
                return refuse(EditRefusal::clipNotFound);
            // The magnet keeps a trimmed main track packed; on other tracks an edge drawn over a
            // neighbour pushes the neighbour's edge back (the handles stop at it on their own).
            auto& video = edited.timeline.videoTracks;
            if (magnet && !video.empty() && !video.front().isLocked &&
                cutova::isOnMainTrack(edited.timeline, id))
                packMainTrack(video.front().clips);
            resolveOverlaps(edited.timeline, UuidSet{id});
            return std::move(edited);
        });
    if (!trimmed) return;
    reloadWaveform(clipID);
    scheduleDeferredReload(clipID);
}

void TimelineViewModel::reloadWaveform(const Uuid& clipID) {
    if (const auto clip = findClip(clipID)) loadWaveform(*clip);
}

void TimelineViewModel::reloadMediaCaches(const Uuid& clipID) {
    loadMediaCaches(clipID);
}

void TimelineViewModel::scheduleDeferredReload(const Uuid& clipID) {
    // Assigning cancels the clip's pending reload: only the last of a burst of trims reloads, and
    // a trim of another clip meanwhile does not take this clip's reload away.
    deferredReloadTasks[clipID] = services_.scheduler->after(
        deferredReloadDelay,
        [this, clipID] {
            deferredReloadTasks.erase(clipID);
            reloadMediaCaches(clipID);
        },
        this);
}

} // namespace cutova
