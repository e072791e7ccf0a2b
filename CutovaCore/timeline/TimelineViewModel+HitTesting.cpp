// TimelineViewModel: the marquee and lane questions of the timeline views.
#include "timeline/TimelineViewModel.h"

namespace cutova {

// Answers geometry questions about the current project's timeline by handing it to free functions
// of the same names, together with the track heights where marquee and drag targets need them.
// Nothing here changes state. Without a project the answers are empty, false or 0, so a caller
// must not read a lane position of 0 as proof that the lane exists.
MarqueeHits TimelineViewModel::marqueeHits(const QRectF& rect, double zoom) const {
    return project() ? cutova::marqueeHits(project()->timeline, trackHeights.get(), rect, zoom)
                     : MarqueeHits{};
}

std::optional<Uuid> TimelineViewModel::dragTargetTrack(double y, TrackType kind) const {
    return project() ? cutova::dragTargetTrack(project()->timeline, trackHeights.get(), y, kind)
                     : std::nullopt;
}

std::optional<Uuid> TimelineViewModel::textTrackID(double y) const {
    return project() ? cutova::textTrackID(project()->timeline, y) : std::nullopt;
}

bool TimelineViewModel::textDropWillCreateTrack(double y) const {
    return project() && cutova::textDropWillCreateTrack(project()->timeline, y);
}

double TimelineViewModel::textLaneY(const Uuid& textTrackID) const {
    return project() ? cutova::textLaneY(project()->timeline, textTrackID) : 0;
}

double TimelineViewModel::textLanesBottom() const {
    return project() ? geometry::textLanesBottom(project()->timeline) : 0;
}

} // namespace cutova
