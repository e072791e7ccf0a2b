/*
 * Turns a request on one text overlay into a new project value or a refusal. The given project is
 * never written: the checks run first, and only then is a copy made and edited. Changes that leave
 * the overlay in its place go through changeUnlocked, moves between tracks go through moveOverlay,
 * and splitText swaps one list entry for two itself. Overlays are addressed by track and list
 * index, found in the source project and used in its copy while the lists still match.
 */
#include "timeline/TextOverlayEdits.h"

#include "timeline/TextOverlayOperations.h"

#include <algorithm>
#include <cmath>

namespace cutova {

namespace {

// The indices are not range-checked, so the location must come from this timeline or one with the
// same layout.
TextOverlay& overlayAt(Timeline& timeline, const TextOverlayLocation& at) {
    return timeline.textTracks[at.trackIndex].overlays[at.overlayIndex];
}

// A change of one unlocked overlay in a copy of the project.
template <class Change>
EditResult<Project> changeUnlocked(const Project& project, const Uuid& overlayID, Change change) {
    const auto at = unlockedTextOverlay(project.timeline, overlayID);
    if (!at) return refuse(at.error());
    Project edited = project;
    change(overlayAt(edited.timeline, at.value()));
    return edited;
}

// Takes the overlay off its track and appends it, at `start` (0 at the least), to the track that
// `target` gives once the overlay has left.
template <class Target>
Project moveOverlay(Project edited, const TextOverlayLocation& at, double start, Target target) {
    auto& from = edited.timeline.textTracks[at.trackIndex].overlays;
    // The overlay is moved out before the erase, which would otherwise destroy it.
    TextOverlay moved = std::move(from[at.overlayIndex]);
    from.erase(from.begin() + std::ptrdiff_t(at.overlayIndex));
    moved.timelineStart = std::max(start, 0.0);
    // `target` may add a track, which can reallocate the track list and leave `from` dangling, so
    // `from` must not be used from here on.
    target(edited.timeline).overlays.push_back(std::move(moved));
    return edited;
}

} // namespace

EditResult<TextOverlayLocation> unlockedTextOverlay(const Timeline& timeline, const Uuid& overlayID) {
    const auto at = locateTextOverlay(overlayID, timeline.textTracks);
    if (!at) return refuse(EditRefusal::textOverlayNotFound);
    if (isTextOverlayLocked(timeline, overlayID)) return refuse(EditRefusal::textOverlayLocked);
    return *at;
}

EditResult<Project> nudgeText(const Project& project, const Uuid& overlayID, bool forward) {
    return changeUnlocked(project, overlayID, [&](TextOverlay& o) {
        // A backward nudge from 0.02 s would pass 0 and stops there, so that step is shorter than
        // textNudgeStep.
        o.timelineStart = std::max(o.timelineStart + (forward ? textNudgeStep : -textNudgeStep), 0.0);
    });
}

EditResult<Project> moveText(const Project& project, const Uuid& overlayID, double start) {
    // The time is tested before the overlay is looked up, so a bad time is reported even when the
    // id is unknown. The moves between tracks test in the opposite order.
    if (!isFiniteTime(start)) return refuse(EditRefusal::invalidTime);
    return changeUnlocked(project, overlayID,
                          [&](TextOverlay& o) { o.timelineStart = std::max(start, 0.0); });
}

EditResult<Project> trimTextLeading(const Project& project, const Uuid& overlayID, double distance,
                                    double zoom) {
    // A NaN would pass through the min and max clamps of the trim and end up in the overlay's
    // start and duration.
    if (!std::isfinite(distance) || !std::isfinite(zoom)) return refuse(EditRefusal::invalidTime);
    return changeUnlocked(project, overlayID,
                          [&](TextOverlay& o) { trimTextLeading(o, textDragSeconds(distance, zoom)); });
}

EditResult<Project> trimTextTrailing(const Project& project, const Uuid& overlayID, double distance,
                                     double zoom) {
    if (!std::isfinite(distance) || !std::isfinite(zoom)) return refuse(EditRefusal::invalidTime);
    return changeUnlocked(project, overlayID,
                          [&](TextOverlay& o) { trimTextTrailing(o, textDragSeconds(distance, zoom)); });
}

EditResult<TextSplit> splitText(const Project& project, const Uuid& overlayID, double time) {
    if (!isFiniteTime(time)) return refuse(EditRefusal::invalidTime);
    const auto at = unlockedTextOverlay(project.timeline, overlayID);
    if (!at) return refuse(at.error());
    const TextOverlay& source = project.timeline.textTracks[at->trackIndex].overlays[at->overlayIndex];
    // splitTextOverlay counts from the overlay's own start: for an overlay starting at 2 s, a
    // split at timeline time 5 s is offset 3.
    auto parts = splitTextOverlay(source, time - source.timelineStart);
    if (!parts) return refuse(EditRefusal::nothingToDo);
    // The second part's id is read here, before that part is moved into the list below.
    TextSplit split{project, parts->second.id};
    auto& overlays = split.project.timeline.textTracks[at->trackIndex].overlays;
    // The first part takes over the old entry, so the index stays valid for inserting the second
    // part right behind it.
    overlays[at->overlayIndex] = std::move(parts->first);
    overlays.insert(overlays.begin() + std::ptrdiff_t(at->overlayIndex) + 1, std::move(parts->second));
    return split;
}

EditResult<Project> moveTextToTrack(const Project& project, const Uuid& overlayID, const Uuid& targetTrackID,
                                    double start) {
    const auto at = unlockedTextOverlay(project.timeline, overlayID);
    if (!at) return refuse(at.error());
    const auto& tracks = project.timeline.textTracks;
    const auto target =
        std::find_if(tracks.begin(), tracks.end(), [&](const TextTrack& t) { return t.id == targetTrackID; });
    if (target == tracks.end()) return refuse(EditRefusal::trackNotFound);
    if (target->isLocked) return refuse(EditRefusal::trackLocked);
    // An overlay whose own track is locked was already refused above, so this case is reached only
    // for an unlocked track.
    if (target->id == tracks[at->trackIndex].id) return refuse(EditRefusal::sameTrack);
    if (!isFiniteTime(start)) return refuse(EditRefusal::invalidTime);
    // Looked up again by id because `target` points into the source project, not the copy. The
    // lookup cannot fail: the track was found above, and taking an overlay off a track removes no
    // track.
    return moveOverlay(project, at.value(), start,
                       [&](Timeline& t) -> TextTrack& { return *findTextTrack(t, targetTrackID); });
}

EditResult<Project> moveTextToNewTrack(const Project& project, const Uuid& overlayID, double start) {
    const auto at = unlockedTextOverlay(project.timeline, overlayID);
    if (!at) return refuse(at.error());
    if (!isFiniteTime(start)) return refuse(EditRefusal::invalidTime);
    return moveOverlay(project, at.value(), start,
                       [](Timeline& t) -> TextTrack& { return t.addTextTrack(); });
}

} // namespace cutova
