// TimelineViewModel: the main-track questions the trim handles ask.
#include "timeline/TimelineViewModel.h"

namespace cutova {

bool TimelineViewModel::isOnMainTrack(const Uuid& clipID) const {
    return project() && cutova::isOnMainTrack(project()->timeline, clipID);
}

TrimLimits TimelineViewModel::trimLimits(const Uuid& clipID) const {
    return project() ? cutova::trimLimits(project()->timeline, clipID) : TrimLimits{};
}

} // namespace cutova
