// TimelineViewModel: the operations of a text track's header, and moving a text overlay onto
// another text track or a new one.
#include "timeline/TimelineViewModel.h"

#include "timeline/TextOverlayEdits.h"
#include "timeline/TextOverlayOperations.h"

#include <algorithm>

namespace cutova {

namespace {

// An edit of the first text track with the id; refused when there is none.
template <class Change>
EditResult<Project> changeTextTrack(Project edited, const Uuid& trackID, Change change) {
    // The project comes in by value: callers pass either a stamped copy or the plain project, and
    // a refusal discards it without touching the original.
    TextTrack* track = findTextTrack(edited.timeline, trackID);
    if (!track) return refuse(EditRefusal::trackNotFound);
    change(*track);
    return edited;
}

} // namespace

// Looks at text tracks only, so the id of a track of another kind answers false.
bool TimelineViewModel::hasTextTrack(const Uuid& trackID) const {
    const Project* current = project();
    if (!current) return false;
    const auto& tracks = current->timeline.textTracks;
    return std::any_of(tracks.begin(), tracks.end(), [&](const TextTrack& t) { return t.id == trackID; });
}

void TimelineViewModel::addTextTrack() {
    // No canEditTrack here, since no existing track is changed.
    commit(QStringLiteral("Add Text Track"), [](const Project& p) -> EditResult<Project> {
        Project edited = p;
        edited.timeline.addTextTrack();
        return edited;
    });
}

void TimelineViewModel::deleteTextTrack(const Uuid& trackID) {
    // Unlike the other header operations this does not call hasTextTrack; an unknown id is refused
    // inside the edit.
    if (!project() || !canEditTrack(trackID)) return;
    UuidSet removed;
    const bool done =
        commit(QStringLiteral("Delete Text Track"), [&](const Project& p) -> EditResult<Project> {
            Project edited = p;
            // The overlay ids must be gathered before the track is erased, because the overlays go
            // with it and the selection still has to be cleared of them.
            for (const TextTrack& track : edited.timeline.textTracks) {
                if (track.id != trackID) continue;
                for (const TextOverlay& overlay : track.overlays)
                    removed.insert(overlay.id);
            }
            // erase_if returns the number erased, so zero means that no track had the id.
            if (!std::erase_if(edited.timeline.textTracks,
                               [&](const TextTrack& t) { return t.id == trackID; }))
                return refuse(EditRefusal::trackNotFound);
            return edited;
        });
    if (done && appState_) {
        appState_->selectedTextOverlayIDs.modify([&](UuidSet& selected) {
            // Drops the overlays that went with the track and keeps the rest of the selection.
            for (const Uuid& id : removed)
                selected.erase(id);
        });
    }
}

// Renaming, locking and hiding record no step; like the adjustment-track toggles they mark the
// project changed, so a failed write is retried by the periodic save and a shared project reaches
// sync.
void TimelineViewModel::renameTextTrack(const Uuid& trackID, const QString& name) {
    // hasTextTrack comes first, so canEditTrack is asked only about a track that is there.
    if (!hasTextTrack(trackID) || !canEditTrack(trackID)) return;
    const bool renamed = applyLive(
        [&](const Project& p) {
            return changeTextTrack(stamped(p), trackID, [&](TextTrack& t) { t.name = name; });
        },
        Refresh::saveOnly);
    if (renamed) finishLiveEdit();
}

void TimelineViewModel::toggleTextTrackLock(const Uuid& trackID) {
    if (!hasTextTrack(trackID) || !canEditTrack(trackID)) return;
    commit(
        QStringLiteral("Toggle Track Lock"),
        [&](const Project& p) {
            // Flips the value held by the project being edited. The track's own lock is not tested
            // in this function, as the same call has to unlock it again.
            return changeTextTrack(stamped(p), trackID, [](TextTrack& t) { t.isLocked = !t.isLocked; });
        },
        Refresh::saveOnly);
}

void TimelineViewModel::toggleTextTrackHidden(const Uuid& trackID) {
    if (!hasTextTrack(trackID) || !canEditTrack(trackID)) return;
    // Passes the project unstamped and keeps commit's default refresh, unlike the lock and colour
    // edits beside it.
    commit(QStringLiteral("Toggle Track Visibility"), [&](const Project& p) {
        return changeTextTrack(p, trackID, [](TextTrack& t) { t.isHidden = !t.isHidden; });
    });
}

void TimelineViewModel::setTextTrackColor(const Uuid& trackID, std::optional<TimelineColor> color) {
    if (!hasTextTrack(trackID) || !canEditTrack(trackID)) return;
    commit(
        QStringLiteral("Set Text Track Color"),
        [&](const Project& p) {
            // Colours the track alone; its overlays keep their labels until assignTrackColorToText
            // copies the colour to them. An empty colour clears the track's.
            return changeTextTrack(stamped(p), trackID, [&](TextTrack& t) { t.color = color; });
        },
        Refresh::saveOnly);
}

void TimelineViewModel::assignTrackColorToText(const Uuid& trackID) {
    if (!hasTextTrack(trackID) || !canEditTrack(trackID)) return;
    commit(
        QStringLiteral("Assign Track Color to Text"),
        [&](const Project& p) -> EditResult<Project> {
            Project edited = stamped(p);
            TextTrack& track = *findTextTrack(edited.timeline, trackID);
            // Without this refusal, a track with no colour would wipe the labels of all its
            // overlays.
            if (!track.color) return refuse(EditRefusal::unchanged);
            // Overlays with their own lock are labelled as well.
            for (TextOverlay& overlay : track.overlays)
                overlay.color = track.color;
            return edited;
        },
        Refresh::saveOnly);
}

bool TimelineViewModel::canEditAllTextTracks() {
    const Project* current = project();
    if (!current) return false;
    const auto& tracks = current->timeline.textTracks;
    // One refusing track blocks the toggles for all of them. A project without text tracks answers
    // true.
    return std::all_of(tracks.begin(), tracks.end(), [&](const TextTrack& t) { return canEditTrack(t.id); });
}

void TimelineViewModel::toggleAllTextTracksLock() {
    if (!canEditAllTextTracks()) return;
    // The project is dereferenced untested because canEditAllTextTracks answers false without one.
    const auto& tracks = project()->timeline.textTracks;
    // Any locked track makes the toggle unlock: locked, open, open becomes open throughout, and
    // the next call locks all three. Settled before the edit, so each track gets the same value
    // instead of being flipped on its own.
    const bool anyLocked =
        std::any_of(tracks.begin(), tracks.end(), [](const TextTrack& t) { return t.isLocked; });
    applyLive(
        [&](const Project& p) -> EditResult<Project> {
            Project edited = stamped(p);
            for (TextTrack& track : edited.timeline.textTracks)
                track.isLocked = !anyLocked;
            return edited;
        },
        Refresh::saveOnly);
}

void TimelineViewModel::toggleAllTextTracksHidden() {
    if (!canEditAllTextTracks()) return;
    const auto& tracks = project()->timeline.textTracks;
    // The same rule as for locks: one hidden track is enough to show them all, and only when none
    // is hidden are all hidden.
    const bool anyHidden =
        std::any_of(tracks.begin(), tracks.end(), [](const TextTrack& t) { return t.isHidden; });
    applyLive([&](const Project& p) -> EditResult<Project> {
        Project edited = p;
        for (TextTrack& track : edited.timeline.textTracks)
            track.isHidden = !anyHidden;
        return edited;
    });
}

void TimelineViewModel::moveTextToTrack(const Uuid& overlayID, const Uuid& targetTrackID, double start) {
    // Needed first, since the refusal below reports through a toast.
    if (!appState_) return;
    const Project* current = project();
    if (!current) {
        appState_->showToast(QStringLiteral("You don't have edit permission"), ToastStyle::info);
        return;
    }
    // The local refusals are silent and come first; only a move that would happen asks whether
    // another device holds either track.
    auto moved = cutova::moveTextToTrack(*current, overlayID, targetTrackID, start);
    if (!moved) return;
    // Dereferenced untested: the move above succeeded, so the overlay was found in this project.
    const auto from = locateTextOverlay(overlayID, current->timeline);
    // The overlay leaves one track and enters another, so both must agree.
    if (!canEditTrack(current->timeline.textTracks[from->trackIndex].id) || !canEditTrack(targetTrackID))
        return;
    // The result is already computed, so the edit ignores the project it is given. It moves that
    // result out and may therefore run only once.
    commit(QStringLiteral("Move Text to Track"), [&](const Project&) { return std::move(moved); });
}

void TimelineViewModel::moveTextToNewTrack(const Uuid& overlayID, double start) {
    // Only the track the overlay leaves is asked, as the one it goes to does not exist yet.
    if (!editableTextTrack(overlayID, true)) return;
    commit(QStringLiteral("Move Text to New Track"),
           [&](const Project& p) { return cutova::moveTextToNewTrack(p, overlayID, start); });
}

} // namespace cutova
