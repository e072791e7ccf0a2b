// TimelineViewModel: canvas ratio and background.
#include "timeline/TimelineViewModel.h"

#include "timeline/CanvasSettings.h"

namespace cutova {

// Both canvas settings are edited as a new project handed to the commit path, so each change is
// one undo step and nothing happens without an open project.
void TimelineViewModel::setCanvasRatio(CanvasRatio ratio) {
    commit(QStringLiteral("Change Canvas Ratio"),
           [&](const Project& p) { return cutova::setCanvasRatio(p, ratio); });
}

void TimelineViewModel::setCanvasBackground(CanvasBackground background) {
    commit(QStringLiteral("Change Canvas Background"),
           [&](const Project& p) { return cutova::setCanvasBackground(p, background); });
}

} // namespace cutova
