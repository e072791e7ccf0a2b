// TimelineViewModel: adding, deleting and editing markers, and jumping to them.
#include "timeline/TimelineViewModel.h"

#include "timeline/MarkerOperations.h"

#include <algorithm>

namespace cutova {

// Adds, deletes and edits markers and moves the playhead to them, keeping the marker selection in
// the app state in step. Adding and deleting are named commits, while updateMarker goes through
// applyLive without a name. Each edit changes a copy of the project and returns a refusal instead
// when the time is invalid or the marker is missing.
void TimelineViewModel::addMarker(const std::optional<QString>& name, const std::optional<double>& time) {
    if (!project()) return;
    const double at = time.value_or(appState_->currentTime());
    std::optional<Marker> added;
    const bool done = commit(QStringLiteral("Add Marker"), [&](const Project& p) -> EditResult<Project> {
        if (!isFiniteTime(at)) return refuse(EditRefusal::invalidTime);
        Project edited = p;
        added = cutova::addMarker(edited.timeline, name, at);
        return edited;
    });
    // added is filled only once the lambda has passed its time check, so it may be read only after
    // commit reports success.
    if (done && appState_) appState_->selectMarker(added->id);
}

void TimelineViewModel::deleteMarker(const Uuid& markerID) {
    commit(QStringLiteral("Delete Marker"), [&](const Project& p) -> EditResult<Project> {
        Project edited = p;
        if (!cutova::deleteMarker(edited.timeline, markerID)) return refuse(EditRefusal::unchanged);
        return edited;
    });
    // Runs whatever the commit returned, so a selection left on a marker that was already gone is
    // cleared too.
    if (appState_ && appState_->selectedMarkerID.get() == markerID)
        appState_->selectedMarkerID = std::nullopt;
}

void TimelineViewModel::updateMarker(const Uuid& markerID, const std::function<void(Marker&)>& change) {
    applyLive([&](const Project& p) -> EditResult<Project> {
        Project edited = p;
        auto& markers = edited.timeline.markers;
        const auto marker =
            std::find_if(markers.begin(), markers.end(), [&](const Marker& m) { return m.id == markerID; });
        if (marker == markers.end()) return refuse(EditRefusal::unchanged);
        change(*marker);
        return edited;
    });
}

void TimelineViewModel::jumpToMarker(const Uuid& markerID) {
    const Project* current = project();
    if (!current) return;
    const auto& markers = current->timeline.markers;
    const auto marker =
        std::find_if(markers.begin(), markers.end(), [&](const Marker& m) { return m.id == markerID; });
    if (marker == markers.end()) return;
    // The iterator points into the current project, which code run by the seek could replace, so
    // the id is copied first and the iterator is not used afterwards.
    const Uuid id = marker->id;
    seek(markerJumpTime(*marker));
    if (appState_) appState_->selectMarker(id);
}

void TimelineViewModel::jumpToNextMarker() {
    const Project* current = project();
    if (!current) return;
    // Without a next marker both playhead and selection stay as they are.
    if (const auto next = nextMarker(current->timeline, appState_->currentTime())) jumpToMarker(next->id);
}

} // namespace cutova
