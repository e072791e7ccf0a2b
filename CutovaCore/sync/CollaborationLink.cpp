/*
 * Turns changes of the app state into calls on the session: a change of the project starts, stops
 * or moves it, while playhead, selection and lock changes share one debouncer that ends in a
 * single presence update.
 */
#include "sync/CollaborationLink.h"

#include "state/AppState.h"
#include "sync/CollaborationSession.h"
#include "sync/TrackLockManager.h"

namespace cutova {

CollaborationLink::CollaborationLink(AppState& appState, CollaborationSession& session, TrackLockManager* locks,
                                     Scheduler& scheduler, QObject* parent)
    : QObject(parent), appState_(appState), session_(session), locks_(locks), updates_(scheduler, updateDelay) {
    appState_.currentProject.subscribe(this, [this](const auto&) { followProject(); }, Delivery::currentThenChanges);
    auto request = [this] {
        if (session_.isActive.get()) updates_.request([this] { announce(); }, this);
    };
    appState_.playheadClock.time.subscribe(this, [request](double) { request(); });
    appState_.selectedClipIDs.subscribe(this, [request](const UuidSet&) { request(); });
    if (locks_) locks_->activeLocks.subscribe(this, [request](const auto&) { request(); });
}

CollaborationLink::~CollaborationLink() { session_.stopSession(); }

void CollaborationLink::followProject() {
    const std::optional<Project>& project = appState_.currentProject.get();
    const std::optional<Uuid> wanted = project && project->isCloudEnabled ? std::optional<Uuid>(project->id) : std::nullopt;
    // A change that leaves the wanted id as it was ends here, so the running session keeps its
    // presence record. Switching cloud sync off empties the wanted id, which stops the session.
    if (session_.activeProjectID.get() == wanted) return;
    // startSession does nothing while a session is active, so the old one has to end first.
    session_.stopSession();
    if (wanted) session_.startSession(*wanted);
}

void CollaborationLink::announce() {
    session_.updatePresence(appState_.playheadClock.time.get(), appState_.selectedClipIDs.get(),
                            locks_ ? locks_->locallyLockedTrackIDs() : UuidSet{});
}

} // namespace cutova
