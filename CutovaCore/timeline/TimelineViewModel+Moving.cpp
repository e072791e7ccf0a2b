// TimelineViewModel: moving clips, and the lane geometry a clip drag asks about.
#include "timeline/TimelineViewModel.h"

#include "timeline/ClipDragLanes.h"
#include "timeline/ClipMoving.h"

namespace cutova {

// The edits below are handed the open project itself: the ids are copied first, since a caller's
// may point into it.
void TimelineViewModel::moveClip(const Uuid& clipID, double time) {
    const bool magnet = isMagnetEnabled();
    commit(QStringLiteral("Move Clip"),
           [=](Project&& p) { return cutova::moveClip(std::move(p), clipID, time, magnet); });
}

void TimelineViewModel::moveClipToTrack(const Uuid& clipID, const Uuid& targetTrackID, double time) {
    const bool magnet = isMagnetEnabled();
    commit(QStringLiteral("Move Clip to Track"), [=](Project&& p) {
        return cutova::moveClipToTrack(std::move(p), clipID, targetTrackID, time, magnet);
    });
}

void TimelineViewModel::moveClipToNewTrack(const Uuid& clipID, double time) {
    const bool magnet = isMagnetEnabled();
    commit(QStringLiteral("Move Clip to New Track"),
           [=](Project&& p) { return cutova::moveClipToNewTrack(std::move(p), clipID, time, magnet); });
}

double TimelineViewModel::laneCenterY(const Uuid& trackID) const {
    return project() ? cutova::laneCenterY(project()->timeline, trackHeights.get(), trackID) : 0;
}

double TimelineViewModel::laneAreaEndY(TrackType kind) const {
    return project() ? cutova::laneAreaEndY(project()->timeline, trackHeights.get(), kind) : 0;
}

bool TimelineViewModel::dragWillCreateTrackAt(double y, TrackType kind) const {
    return project() && cutova::dragWillCreateTrack(project()->timeline, trackHeights.get(), y, kind);
}

} // namespace cutova
