// TimelineViewModel: adding, removing and resizing transitions.
#include "timeline/TimelineViewModel.h"

#include "timeline/OverlapResolution.h"
#include "timeline/TransitionOperations.h"

namespace cutova {

// Adds, removes and resizes the transition between an outgoing and an incoming clip. Adding and
// removing are undo steps: the edit inside commit notes the clips it touched in a local optional,
// which is read after a successful commit to reload their media caches. The two duration setters
// write live without a step and differ only in their refresh.
bool TimelineViewModel::canAddTransition(const Uuid& clipID) const {
    const Project* current = project();
    return current && cutova::canAddTransition(current->timeline, clipID);
}

void TimelineViewModel::addTransition(TransitionType type, const Uuid& clipID, double duration) {
    if (!appState_) return;
    // commit would do nothing without a project, but silently; this check is there for the toast.
    if (!project()) {
        appState_->showToast(QStringLiteral("You don't have edit permission"), ToastStyle::info);
        return;
    }
    // Holds a value whenever commit returns true, since the edit refuses when it is empty; the
    // reloads below rely on that.
    std::optional<AddedTransition> added;
    const bool done = commit(QStringLiteral("Add Transition"), [&](const Project& p) -> EditResult<Project> {
        if (!isFiniteTime(duration)) return refuse(EditRefusal::invalidTime);
        Project edited = p;
        added = cutova::addTransition(edited.timeline, type, clipID, duration);
        if (!added) return refuse(EditRefusal::clipNotFound);
        // The incoming clip may have moved onto later clips; they give way as after any move.
        resolveOverlaps(edited.timeline, {added->incomingClipID});
        return edited;
    });
    if (!done) return;
    // The reloads get only an id, so they wait until the trimmed clip has been written back to the
    // open project.
    if (added->outgoingTrimmed) reloadMediaCaches(added->outgoingClipID);
    if (added->incomingTrimmed) reloadMediaCaches(added->incomingClipID);
}

void TimelineViewModel::removeTransition(const Uuid& clipID) {
    std::optional<RemovedTransition> removed;
    const bool done = commit(QStringLiteral("Remove Transition"), [&](const Project& p) -> EditResult<Project> {
        const Clip* clip = p.timeline.findClip(clipID);
        // Tested on the project as it stands, so a clip without a transition costs no copy of the
        // project.
        if (!clip || !clip->inTransition) return refuse(EditRefusal::unchanged);
        Project edited = p;
        // The clip that holds it is the first with the id; the media adding took goes back.
        removed = cutova::removeTransition(edited.timeline, clipID);
        if (!removed) return refuse(EditRefusal::unchanged);
        return edited;
    });
    if (!done) return;
    if (removed->outgoingClipID) reloadMediaCaches(*removed->outgoingClipID);
    if (removed->incomingTrimmed) reloadMediaCaches(removed->incomingClipID);
}

void TimelineViewModel::updateTransitionDuration(const Uuid& clipID, double duration) {
    applyLive([&](const Project& p) -> EditResult<Project> {
        Project edited = p;
        if (!cutova::setTransitionDuration(edited.timeline, clipID, duration))
            return refuse(EditRefusal::unchanged);
        return edited;
    });
}

void TimelineViewModel::setTransitionDuration(const Uuid& clipID, double duration) {
    // Leaves the preview as it was while a handle is dragged; endLiveDrag brings the one rebuild
    // at the end.
    applyLive(
        [&](const Project& p) -> EditResult<Project> {
            Project edited = p;
            if (!cutova::setTransitionDuration(edited.timeline, clipID, duration))
                return refuse(EditRefusal::unchanged);
            return edited;
        },
        Refresh::saveOnly);
}

} // namespace cutova
