// AppState: the selection commands and what is derived from the selection.
#include "state/AppState.h"

namespace cutova {

namespace {

// Nothing comes back for an empty set and also for two or more elements, so a caller that needs
// one item never gets an arbitrary pick from several.
template <class Set> std::optional<Uuid> onlyElement(const Set& set) {
    if (set.size() != 1) return std::nullopt;
    return *set.begin();
}

} // namespace

std::optional<Uuid> AppState::selectedClipID() const {
    return onlyElement(*selectedClipIDs);
}

// Returns a copy, so changing it does not change the project. An id can be selected while its clip
// is gone from the timeline; then this is empty although selectedClipID() has a value.
std::optional<Clip> AppState::selectedClip() const {
    const auto id = selectedClipID();
    if (!id || !hasProject()) return std::nullopt;
    if (const Clip* clip = currentProject.get()->timeline.findClip(*id)) return *clip;
    return std::nullopt;
}

// One selected clip on a locked track is enough for true, however many others are on unlocked
// ones. Only video and audio tracks are searched; selected text overlays do not count.
bool AppState::hasSelectedClipOnLockedTrack() const {
    if (selectedClipIDs->empty() || !hasProject()) return false;
    const Timeline& timeline = currentProject.get()->timeline;
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (const Track& track : *tracks)
            if (track.isLocked)
                for (const Clip& clip : track.clips)
                    if (selectedClipIDs->contains(clip.id)) return true;
    return false;
}

std::optional<Uuid> AppState::selectedTextOverlayID() const {
    return onlyElement(*selectedTextOverlayIDs);
}

std::optional<TextOverlay> AppState::selectedTextOverlay() const {
    const auto id = selectedTextOverlayID();
    if (!id || !hasProject()) return std::nullopt;
    for (const TextOverlay& overlay : currentProject.get()->timeline.allTextOverlays())
        if (overlay.id == *id) return overlay;
    return std::nullopt;
}

// The result follows the timeline's overlay order, not the order of selection, and ids without a
// matching overlay are left out, so it can be shorter than the selected set.
std::vector<TextOverlay> AppState::selectedTextOverlays() const {
    std::vector<TextOverlay> out;
    if (selectedTextOverlayIDs->empty() || !hasProject()) return out;
    for (const TextOverlay& overlay : currentProject.get()->timeline.allTextOverlays())
        if (selectedTextOverlayIDs->contains(overlay.id)) out.push_back(overlay);
    return out;
}

std::optional<Marker> AppState::selectedMarker() const {
    if (!selectedMarkerID.get() || !hasProject()) return std::nullopt;
    for (const Marker& marker : currentProject.get()->timeline.markers)
        if (marker.id == *selectedMarkerID.get()) return marker;
    return std::nullopt;
}

// While a colour match reference is being picked, a call with an id is used up by the pick and the
// selection stays as it was. A call without an id goes on and empties the selection.
void AppState::selectClip(std::optional<Uuid> id) {
    if (colorMatchSelectingReference.get() && id) {
        // A selected clip cannot be its own reference: tapping it only ends the pick.
        if (!selectedClipIDs->contains(*id)) colorMatchReferenceClipID = id;
        colorMatchSelectingReference = false;
        return;
    }
    selectedTextOverlayIDs.set({});
    selectedTransitionClipID = std::nullopt;
    selectedMarkerID = std::nullopt;
    isEditingTextOverlay = false;
    clearKeyboardFocus();
    selectedClipIDs = id ? UuidSet{*id} : UuidSet{};
}

// Selects the clip together with every clip sharing its groupID on video and audio tracks. A
// pending colour match pick takes the click first, as in selectClip, and then neither group nor
// selection is touched.
void AppState::selectClipGroup(const Uuid& id, bool toggle) {
    if (colorMatchSelectingReference.get()) {
        if (!selectedClipIDs->contains(id)) colorMatchReferenceClipID = id;
        colorMatchSelectingReference = false;
        return;
    }
    selectedTextOverlayIDs.set({});
    selectedTransitionClipID = std::nullopt;
    selectedMarkerID = std::nullopt;
    isEditingTextOverlay = false;
    clearKeyboardFocus();

    // Starting with the clicked id means that a clip without a group, or one not found, still
    // forms a group of one.
    UuidSet group{id};
    if (hasProject()) {
        const Timeline& timeline = currentProject.get()->timeline;
        const Clip* clip = timeline.findClip(id);
        if (clip && clip->groupID) {
            for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
                for (const Track& track : *tracks)
                    for (const Clip& member : track.clips)
                        if (member.groupID == clip->groupID) group.insert(member.id);
        }
    }
    if (!toggle) {
        selectedClipIDs = std::move(group);
        return;
    }
    // Decided once, before the set changes, so the group moves as a whole. With A and B grouped
    // and only A selected, a toggle adds B; the next toggle finds both and removes both.
    const bool allSelected = std::all_of(group.begin(), group.end(),
                                         [this](const Uuid& g) { return selectedClipIDs->contains(g); });
    selectedClipIDs.modify([&](UuidSet& selection) {
        for (const Uuid& g : group) {
            if (allSelected)
                selection.erase(g);
            else
                selection.insert(g);
        }
    });
}

// Clips, transition and marker are deselected in every case. After that a missing id clears the
// overlays too, and extend takes precedence over toggle; with nothing selected yet, extend falls
// through to the other two forms.
void AppState::selectTextOverlay(std::optional<Uuid> id, bool toggle, bool extend) {
    selectedClipIDs.set({});
    selectedTransitionClipID = std::nullopt;
    selectedMarkerID = std::nullopt;
    isEditingTextOverlay = false;
    clearKeyboardFocus();
    if (!id) {
        selectedTextOverlayIDs.set({});
        return;
    }
    if (extend && !selectedTextOverlayIDs->empty() && hasProject()) {
        // The anchor is whichever element the set yields first, not the one selected last.
        const Uuid anchor = *selectedTextOverlayIDs->begin();
        // Kept in one local list because both positions must be iterators into the same sequence
        // to be compared below.
        const auto overlays = currentProject.get()->timeline.allTextOverlays();
        const auto position = [&](const Uuid& wanted) {
            return std::find_if(overlays.begin(), overlays.end(),
                                [&](const TextOverlay& o) { return o.id == wanted; });
        };
        const auto from = position(anchor);
        const auto to = position(*id);
        selectedTextOverlayIDs.modify([&](UuidSet& selection) {
            // Without both ends there is no range, so the clicked id alone is added.
            if (from == overlays.end() || to == overlays.end()) {
                selection.insert(*id);
                return;
            }
            // The click may lie before the anchor, so the ends are put in order first. With
            // overlays 0 to 4, anchor 3 and a click on 1, overlays 1, 2 and 3 are added; anything
            // selected outside that range stays.
            const auto [low, high] = std::minmax(from, to);
            for (auto it = low; it <= high; ++it)
                selection.insert(it->id);
        });
        return;
    }
    if (toggle) {
        selectedTextOverlayIDs.modify([&](UuidSet& selection) {
            // erase returns 0 when the id was absent, and only then is it inserted.
            if (!selection.erase(*id)) selection.insert(*id);
        });
        return;
    }
    selectedTextOverlayIDs = UuidSet{*id};
}

void AppState::selectMarker(std::optional<Uuid> id) {
    selectedClipIDs.set({});
    selectedTransitionClipID = std::nullopt;
    selectedTextOverlayIDs.set({});
    isEditingTextOverlay = false;
    clearKeyboardFocus();
    selectedMarkerID = id;
}

void AppState::deselectAll() {
    selectedClipIDs.set({});
    selectedTextOverlayIDs.set({});
    selectedTransitionClipID = std::nullopt;
    selectedMarkerID = std::nullopt;
    isEditingTextOverlay = false;
    colorMatchSelectingReference = false;
    clearKeyboardFocus();
}

// Clips and text overlays end up selected together here, whereas selecting one kind through the
// commands above clears the other. Clips on locked tracks are included.
void AppState::selectAll() {
    if (!hasProject()) return;
    isEditingTextOverlay = false;
    const Timeline& timeline = currentProject.get()->timeline;
    UuidSet clips;
    for (const auto* tracks : {&timeline.videoTracks, &timeline.audioTracks})
        for (const Track& track : *tracks)
            for (const Clip& clip : track.clips)
                clips.insert(clip.id);
    selectedClipIDs = std::move(clips);
    UuidSet overlays;
    for (const TextTrack& track : timeline.textTracks)
        for (const TextOverlay& overlay : track.overlays)
            overlays.insert(overlay.id);
    selectedTextOverlayIDs = std::move(overlays);
}

void AppState::clearKeyboardFocus() {
    if (!services_.keyboardFocus) return;
    KeyboardFocus* focus = services_.keyboardFocus;
    // Handed to the scheduler, not called within the selection command. The lambda holds the raw
    // pointer, so the focus object must still exist when it runs.
    services_.scheduler->post([focus] { focus->resignFirstResponder(); }, this);
}

} // namespace cutova
