// TimelineViewModel: the operations of a track's header.
#include "timeline/TimelineViewModel.h"

#include "timeline/TrackOperations.h"

namespace cutova {

// Applies the edits of a track's header to the open project. Mute, audio mute, lock and blend mode
// first ask canEditTrack, which refuses with a toast when no project is open or another user holds
// the track; colour, rename, delete and reorder skip that question. These edits change a copy of
// the project, inside commit or just before it, and a refusal leaves no undo step. The solo set
// lives in the app state, so toggling it is no undo step either.
bool TimelineViewModel::canEditTrack(const std::optional<Uuid>& trackID) {
    if (!appState_) return false;
    if (!project()) {
        appState_->showToast(QStringLiteral("You don't have edit permission"), ToastStyle::info);
        return false;
    }
    TrackLockQuery* locks = services_.trackLocks;
    // Without a track id or a lock service there is nobody to ask, so the edit is allowed.
    if (!trackID || !locks || !locks->isLockedByOther(*trackID)) return true;
    const auto lock = locks->activeLock(*trackID);
    const QString holder = lock ? lock->userName : QStringLiteral("another user");
    appState_->showToast(QStringLiteral("Track is being edited by ") + holder, ToastStyle::info);
    return false;
}

namespace {

// An edit of one video or audio track found by id; refused when no track has it.
template <class Change> EditResult<Project> changeTrack(Project edited, const Uuid& trackID, Change change) {
    // The pointer leads into this function's own copy, so the project commit passed in stays as it
    // was.
    Track* track = findTrack(edited.timeline, trackID);
    if (!track) return refuse(EditRefusal::trackNotFound);
    change(*track);
    return edited;
}

} // namespace

void TimelineViewModel::toggleTrackMute(const Uuid& trackID) {
    if (!canEditTrack(trackID)) return;
    commit(QStringLiteral("Toggle Track Mute"), [&](const Project& p) {
        return changeTrack(p, trackID, [](Track& t) { t.isMuted = !t.isMuted; });
    });
}

void TimelineViewModel::toggleTrackAudioMute(const Uuid& trackID) {
    if (!canEditTrack(trackID)) return;
    commit(
        QStringLiteral("Toggle Track Audio Mute"),
        [&](const Project& p) {
            return changeTrack(p, trackID, [](Track& t) { t.isAudioMuted = !t.isAudioMuted; });
        },
        Refresh::audioMix);
}

void TimelineViewModel::toggleTrackLock(const Uuid& trackID) {
    if (!canEditTrack(trackID)) return;
    commit(
        QStringLiteral("Toggle Track Lock"),
        [&](const Project& p) {
            // Refresh::saveOnly runs no rebuild, which would otherwise set the modification date,
            // so the copy is stamped here.
            return changeTrack(stamped(p), trackID, [](Track& t) { t.isLocked = !t.isLocked; });
        },
        Refresh::saveOnly);
}

void TimelineViewModel::setTrackBlendMode(const Uuid& trackID, BlendMode mode) {
    if (!canEditTrack(trackID)) return;
    commit(QStringLiteral("Set Track Blend Mode"), [&](const Project& p) -> EditResult<Project> {
        // Blend modes are a video matter: audio tracks are not looked at.
        const auto location = locateTrack(trackID, p.timeline);
        if (!location || location->isAudio) return refuse(EditRefusal::trackNotFound);
        Project edited = p;
        // The location was found in p but fits the copy too, which has the same tracks in the same
        // order.
        trackAt(edited.timeline, *location).blendMode = mode;
        return edited;
    });
}

void TimelineViewModel::setTrackColor(const Uuid& trackID, std::optional<TimelineColor> color) {
    commit(
        QStringLiteral("Set Track Color"),
        [&](const Project& p) {
            return changeTrack(stamped(p), trackID, [&](Track& t) { t.color = color; });
        },
        Refresh::saveOnly);
}

void TimelineViewModel::assignTrackColorToClips(const Uuid& trackID) {
    commit(
        QStringLiteral("Assign Track Color to Clips"),
        [&](const Project& p) -> EditResult<Project> {
            Project edited = stamped(p);
            if (!cutova::assignTrackColorToClips(edited.timeline, trackID))
                return refuse(EditRefusal::unchanged);
            return edited;
        },
        Refresh::saveOnly);
}

void TimelineViewModel::renameTrack(const Uuid& trackID, const QString& name) {
    commit(
        QStringLiteral("Rename Track"),
        [&](const Project& p) { return changeTrack(stamped(p), trackID, [&](Track& t) { t.name = name; }); },
        Refresh::saveOnly);
}

// Deletes on a copy before commit, because the solo set must be corrected between a successful
// deletion and the rebuild. A refused deletion returns before anything shared has changed.
bool TimelineViewModel::deleteTrack(const Uuid& trackID) {
    const Project* current = project();
    if (!current) return false;
    Project edited = *current;
    const auto removedClipIDs = cutova::deleteTrack(edited.timeline, trackID);
    if (!removedClipIDs) return false;
    // Before the commit: its rebuild plays the timeline under the solo set, and a soloed track
    // that no longer exists would silence every other track.
    if (appState_->soloedTrackIDs.get().contains(trackID))
        appState_->soloedTrackIDs.modify([&](UuidSet& soloed) { soloed.erase(trackID); });
    // The edit ignores the project it is given and moves out the copy made above, so it may run
    // only once.
    return commit(QStringLiteral("Delete Track"), [&](const Project&) -> EditResult<TimelineEdit> {
        // With A, B and C selected and B and D removed, A and C stay selected; erasing D does
        // nothing.
        UuidSet selection = appState_->selectedClipIDs.get();
        for (const Uuid& id : *removedClipIDs)
            selection.erase(id);
        return TimelineEdit(std::move(edited), std::move(selection));
    });
}

void TimelineViewModel::reorderTrack(const Uuid& trackID, int destination) {
    commit(QStringLiteral("Reorder Track"), [&](const Project& p) -> EditResult<Project> {
        Project edited = p;
        if (!cutova::reorderTrack(edited.timeline, trackID, destination))
            return refuse(EditRefusal::unchanged);
        return edited;
    });
}

void TimelineViewModel::toggleSolo(const Uuid& trackID) {
    if (!appState_) return;
    appState_->soloedTrackIDs.modify([&](UuidSet& soloed) {
        // erase returns 1 for a soloed track, which is then out of the set, and 0 for another,
        // which is inserted.
        if (!soloed.erase(trackID)) soloed.insert(trackID);
    });
    // No commit refreshes the preview here, so the rebuild is asked for directly.
    rebuildComposition();
}

} // namespace cutova
