// TimelineViewModel: adding, deleting, duplicating and copying text overlays, their lock, hiding
// and colour label, and the automatic captions.
#include "timeline/TimelineViewModel.h"

#include "timeline/TextOverlayOperations.h"

#include <algorithm>

namespace cutova {

// The gate in front of edits to a single overlay. A returned id also proves that the overlay
// exists in the current project, which lets callers dereference later lookups without testing
// them.
std::optional<Uuid> TimelineViewModel::editableTextTrack(const Uuid& overlayID, bool refuseLocked) {
    const Project* current = project();
    if (!current) return std::nullopt;
    const auto location = locateTextOverlay(overlayID, current->timeline);
    if (!location) return std::nullopt;
    // The lock is tested before canEditTrack, so a locked overlay is turned down without asking
    // about its track.
    if (refuseLocked && isTextOverlayLocked(overlayID)) return std::nullopt;
    const Uuid trackID = current->timeline.textTracks[location->trackIndex].id;
    if (!canEditTrack(trackID)) return std::nullopt;
    return trackID;
}

// Asks about the tracks that hold at least one listed overlay. Ids found in no track count for
// nothing, so a set that matches nothing answers true and callers must handle that case
// themselves.
bool TimelineViewModel::canEditTextTracks(const UuidSet& overlayIDs) {
    const Project* current = project();
    if (!current) return false;
    UuidSet tracks;
    for (const TextTrack& track : current->timeline.textTracks) {
        // A track holding three of the listed overlays is still asked about once.
        const bool holds = std::any_of(track.overlays.begin(), track.overlays.end(),
                                       [&](const TextOverlay& o) { return overlayIDs.contains(o.id); });
        if (holds) tracks.insert(track.id);
    }
    // Stops at the first track that refuses; the remaining ones are not asked.
    return std::all_of(tracks.begin(), tracks.end(), [&](const Uuid& id) { return canEditTrack(id); });
}

void TimelineViewModel::addText(std::optional<double> start) {
    const Project* current = project();
    if (!current) return;
    // An explicit start wins; otherwise the overlay goes to the playhead.
    const double at = start.value_or(appState_->currentTime());
    // An empty target means that there is no existing track to ask about, and the edit may go
    // ahead.
    if (const auto target = receivingTextTrackID(current->timeline); target && !canEditTrack(*target)) return;
    Uuid added;
    const bool done = commit(QStringLiteral("Add Text"), [&](const Project& p) -> EditResult<Project> {
        // Tested inside the edit, so a bad time reaches commit as a refusal with a reason instead
        // of a silent return.
        if (!isFiniteTime(at)) return refuse(EditRefusal::invalidTime);
        Project edited = p;
        TextOverlay overlay(QStringLiteral("Text"), at, 5);
        // The id has to be read before the next line moves the overlay away.
        added = overlay.id;
        receivingTextTrack(edited.timeline).overlays.push_back(std::move(overlay));
        return edited;
    });
    if (done && appState_) appState_->selectTextOverlay(added);
}

void TimelineViewModel::deleteText(const Uuid& overlayID) {
    if (!editableTextTrack(overlayID, true)) return;
    const bool done = commit(QStringLiteral("Delete Text"), [&](const Project& p) -> EditResult<Project> {
        Project edited = p;
        // The track is dereferenced untested because editableTextTrack has found the overlay in
        // it.
        std::erase_if(textTrackOf(edited.timeline, overlayID)->overlays,
                      [&](const TextOverlay& o) { return o.id == overlayID; });
        return edited;
    });
    // Only the deleted id leaves the selection; other selected overlays stay selected.
    if (done && appState_)
        appState_->selectedTextOverlayIDs.modify([&](UuidSet& ids) { ids.erase(overlayID); });
}

void TimelineViewModel::deleteTextOverlays(const UuidSet& overlayIDs) {
    if (!project()) return;
    UuidSet ids;
    // Locked overlays are left out before anything else, so of three ids with one locked the other
    // two are deleted and the step's name says 2.
    for (const Uuid& id : overlayIDs) {
        if (!isTextOverlayLocked(id)) ids.insert(id);
    }
    // Asks only about tracks of the overlays that remain; a track whose listed overlays are all
    // locked has no say.
    if (ids.empty() || !canEditTextTracks(ids)) return;
    const QString action = QStringLiteral("Delete %1 Text Overlays").arg(ids.size());
    const bool done = commit(action, [&](const Project& p) -> EditResult<Project> {
        Project edited = p;
        std::size_t removed = 0;
        for (TextTrack& track : edited.timeline.textTracks)
            removed +=
                std::erase_if(track.overlays, [&](const TextOverlay& o) { return ids.contains(o.id); });
        // No step is recorded when none of the ids is in the project.
        if (removed == 0) return refuse(EditRefusal::nothingToDo);
        return edited;
    });
    if (done && appState_) {
        appState_->selectedTextOverlayIDs.modify([&](UuidSet& selected) {
            for (const Uuid& id : ids)
                selected.erase(id);
        });
    }
}

void TimelineViewModel::duplicateText(const Uuid& overlayID) {
    // False lets a locked overlay be duplicated.
    if (!editableTextTrack(overlayID, false)) return;
    std::vector<Uuid> copies;
    const bool done = commit(QStringLiteral("Duplicate Text"), [&](const Project& p) -> EditResult<Project> {
        Project edited = p;
        copies = cutova::duplicateTextOverlays(edited.timeline, {overlayID});
        // Besides refusing an empty result, this guarantees that front() below has an element to
        // return.
        if (copies.empty()) return refuse(EditRefusal::textOverlayNotFound);
        return edited;
    });
    if (done && appState_) appState_->selectTextOverlay(copies.front());
}

void TimelineViewModel::copyTextOverlay(const Uuid& overlayID) {
    const Project* current = project();
    if (!current) return;
    // An unknown id leaves the earlier clipboard in place, whereas copying a selection always
    // replaces it, even with an empty list.
    if (const auto location = locateTextOverlay(overlayID, current->timeline))
        textOverlayClipboard = {
            current->timeline.textTracks[location->trackIndex].overlays[location->overlayIndex]};
}

void TimelineViewModel::copySelectedTextOverlays(const UuidSet& overlayIDs) {
    const Project* current = project();
    if (!current) return;
    textOverlayClipboard = textOverlaysWithIDs(current->timeline, overlayIDs);
}

void TimelineViewModel::cutTextOverlay(const Uuid& overlayID) {
    // Copying has to come first, since the overlay cannot be found once it is deleted. If the
    // deletion is refused, for instance by a lock, the copy stays on the clipboard.
    copyTextOverlay(overlayID);
    deleteText(overlayID);
}

// Only what reached the clipboard is deleted: a cut never removes an overlay it did not copy.
void TimelineViewModel::cutSelectedTextOverlays(const UuidSet& overlayIDs) {
    copySelectedTextOverlays(overlayIDs);
    UuidSet copied;
    for (const TextOverlay& overlay : textOverlayClipboard)
        copied.insert(overlay.id);
    // Locked overlays are skipped here, so they remain on the timeline although they were copied.
    deleteTextOverlays(copied);
}

void TimelineViewModel::pasteText() {
    const Project* current = project();
    if (!current || textOverlayClipboard.empty()) return;
    // The same test as in addText: only a track that already exists can refuse the paste.
    if (const auto target = receivingTextTrackID(current->timeline); target && !canEditTrack(*target)) return;
    const double playhead = appState_->currentTime();
    std::vector<Uuid> pasted;
    const bool done = commit(QStringLiteral("Paste Text"), [&](const Project& p) -> EditResult<Project> {
        if (!isFiniteTime(playhead)) return refuse(EditRefusal::invalidTime);
        Project edited = p;
        // Returns the ids of the pasted overlays, which become the new selection once the commit
        // succeeds.
        pasted = pasteTextOverlays(edited.timeline, textOverlayClipboard, playhead);
        return edited;
    });
    if (done && appState_) appState_->selectedTextOverlayIDs = UuidSet(pasted.begin(), pasted.end());
}

void TimelineViewModel::toggleTextOverlayLock(const Uuid& overlayID) {
    // Must be false: refusing locked overlays here would make it impossible to unlock one.
    if (!editableTextTrack(overlayID, false)) return;
    const bool toggled = applyLive(
        [&](const Project& p) -> EditResult<Project> {
            Project edited = stamped(p);
            // The reference is taken untested because the gate above has found the overlay.
            TextOverlay& overlay = *findTextOverlay(edited.timeline, overlayID);
            overlay.isLocked = !overlay.isLocked;
            return edited;
        },
        Refresh::saveOnly);
    if (toggled) finishLiveEdit(); // no step, but a change the saves must carry
}

void TimelineViewModel::toggleTextOverlayHidden(const Uuid& overlayID) {
    if (!editableTextTrack(overlayID, false)) return;
    // Keeps applyLive's default refresh, where the lock toggle asks for saveOnly.
    const bool toggled = applyLive([&](const Project& p) -> EditResult<Project> {
        Project edited = p;
        TextOverlay& overlay = *findTextOverlay(edited.timeline, overlayID);
        overlay.isHidden = !overlay.isHidden;
        return edited;
    });
    if (toggled) finishLiveEdit();
}

void TimelineViewModel::setTextColor(const Uuid& overlayID, std::optional<TimelineColor> color) {
    if (!editableTextTrack(overlayID, false)) return;
    commit(
        QStringLiteral("Set Text Color"),
        [&](const Project& p) -> EditResult<Project> {
            Project edited = stamped(p);
            // An empty colour is stored as such and so clears the label.
            findTextOverlay(edited.timeline, overlayID)->color = color;
            return edited;
        },
        Refresh::saveOnly);
}

void TimelineViewModel::setTextColors(const UuidSet& overlayIDs, std::optional<TimelineColor> color) {
    // Only the tracks are asked: overlays with their own lock are coloured too.
    if (!canEditTextTracks(overlayIDs)) return;
    commit(
        QStringLiteral("Set Text Colors"),
        [&](const Project& p) -> EditResult<Project> {
            Project edited = stamped(p);
            bool found = false;
            for (TextTrack& track : edited.timeline.textTracks) {
                for (TextOverlay& overlay : track.overlays) {
                    if (!overlayIDs.contains(overlay.id)) continue;
                    overlay.color = color;
                    // Counts an overlay as found even when it already had this colour, so only a
                    // set without a match is refused.
                    found = true;
                }
            }
            if (!found) return refuse(EditRefusal::nothingToDo);
            return edited;
        },
        Refresh::saveOnly);
}

void TimelineViewModel::addAutoCaptions(const std::vector<TextOverlay>& captions) {
    const Project* current = project();
    if (!current || captions.empty()) return;
    // When no caption track exists yet there is nothing to ask about.
    if (const auto target = captionTrackID(current->timeline); target && !canEditTrack(*target)) return;
    const bool done =
        commit(QStringLiteral("Add Auto Captions"), [&](const Project& p) -> EditResult<Project> {
            // One caption with a number that could not be saved refuses the whole batch, so
            // captions are never added in part.
            if (!std::all_of(captions.begin(), captions.end(), hasOnlyFiniteNumbers))
                return refuse(EditRefusal::invalidValue);
            Project edited = p;
            auto& overlays = captionTrack(edited.timeline).overlays;
            // Appended in the given order behind what the track already holds, with nothing
            // removed or merged.
            overlays.insert(overlays.end(), captions.begin(), captions.end());
            return edited;
        });
    // Captions leave the selection alone; the toast appears only after a successful commit.
    if (done && appState_)
        appState_->showToast(QStringLiteral("Added %1 captions").arg(captions.size()), ToastStyle::success);
}

} // namespace cutova
