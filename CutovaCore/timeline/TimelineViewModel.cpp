// TimelineViewModel: construction, lane heights and the lookups in the open project.
#include "timeline/TimelineViewModel.h"

#include <cassert>

namespace cutova {

// Sets up the engine and answers lookups in the open project. They go through project(), which is
// null without an app state or an open project, and then answer with an empty timeline, no clip or
// not locked. The scheduler, clock and composition builder must be given at construction.
TimelineViewModel::TimelineViewModel(TimelineServices services, QObject* parent)
    : QObject(parent), services_(services) {
    assert(services_.scheduler && services_.clock && services_.compositionBuilder);
}

// The deferred cache reload is cancelled by its ScopedTask before the rest is released.
TimelineViewModel::~TimelineViewModel() {
    deferredReloadTasks.clear();
}

void TimelineViewModel::setTrackHeight(double height, const Uuid& trackID) {
    trackHeights.modify(
        [&](TrackHeights& heights) { heights[trackID] = geometry::clampedLaneHeight(height); });
}

const Project* TimelineViewModel::project() const {
    if (!appState_) return nullptr;
    const auto& current = appState_->currentProject.get();
    return current ? &*current : nullptr;
}

const Timeline& TimelineViewModel::timelineOrEmpty() const {
    // Static, so the returned reference outlives the call.
    static const Timeline empty;
    const Project* p = project();
    return p ? p->timeline : empty;
}

std::optional<Clip> TimelineViewModel::findClip(const Uuid& clipID) const {
    const Project* p = project();
    if (!p) return std::nullopt;
    const Clip* clip = p->timeline.findClip(clipID);
    // Handed out as a copy, which a later edit of the project cannot change or leave dangling.
    return clip ? std::optional<Clip>(*clip) : std::nullopt;
}

bool TimelineViewModel::isTextOverlayLocked(const Uuid& overlayID) const {
    const Project* p = project();
    return p && cutova::isTextOverlayLocked(p->timeline, overlayID);
}

} // namespace cutova
