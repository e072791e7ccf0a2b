// TimelineViewModel: duplicating, ripple-deleting, copying, cutting and pasting clips.
#include "timeline/TimelineViewModel.h"

#include "timeline/ClipDuplicating.h"
#include "timeline/RippleDelete.h"

#include <algorithm>

namespace cutova {

namespace {

// Duplicating, ripple deleting and pasting each hand the commit path an edited copy together with
// its selection, so both change in one undo step. The thumbnail and waveform caches are touched
// only after that commit has succeeded. Copying fills the clipboard entries that pasting reads,
// and cutting is a copy followed by a delete.
bool anyClipOf(const Timeline& timeline, const UuidSet& clipIDs) {
    return std::any_of(clipIDs.begin(), clipIDs.end(),
                       [&](const Uuid& id) { return timeline.findClip(id) != nullptr; });
}

UuidSet idsOf(const std::vector<Clip>& clips) {
    UuidSet ids;
    for (const Clip& clip : clips)
        ids.insert(clip.id);
    return ids;
}

} // namespace

// A video clip gets thumbnails and a waveform, an image neither, and other media the waveform
// alone.
void TimelineViewModel::loadCachesOfNewClip(const Clip& clip) {
    if (clip.mediaReference.mediaType == MediaType::video) loadThumbnails(clip);
    if (clip.mediaReference.mediaType != MediaType::image) loadWaveform(clip);
}

void TimelineViewModel::duplicateClips(const UuidSet& clipIDs) {
    if (clipIDs.empty()) return;
    // Filled inside the edit and read after it, because the caches are loaded for the copies and
    // not for their originals.
    std::vector<Clip> copies;
    const bool duplicated =
        commit(QStringLiteral("Duplicate Clips"), [&](const Project& p) -> EditResult<TimelineEdit> {
            Project edited = p;
            copies = cutova::duplicateClips(edited.timeline, clipIDs);
            if (copies.empty()) return refuse(EditRefusal::clipNotFound);
            return TimelineEdit(std::move(edited), idsOf(copies));
        });
    if (!duplicated) return;
    for (const Clip& copy : copies)
        loadCachesOfNewClip(copy);
}

void TimelineViewModel::rippleDelete(const UuidSet& clipIDs) {
    if (clipIDs.empty()) return;
    const bool deleted =
        commit(QStringLiteral("Ripple Delete"), [&](const Project& p) -> EditResult<TimelineEdit> {
            // The ripple delete reports nothing back here, so ids that match no clip are refused
            // beforehand; one match among them is enough to go on.
            if (!anyClipOf(p.timeline, clipIDs)) return refuse(EditRefusal::clipNotFound);
            Project edited = p;
            rippleDeleteClips(edited.timeline, clipIDs);
            // Only the deleted clips leave the selection: with A, B and C selected, deleting B
            // leaves A and C.
            UuidSet selection = appState_->selectedClipIDs.get();
            for (const Uuid& id : clipIDs)
                selection.erase(id);
            return TimelineEdit(std::move(edited), std::move(selection));
        });
    // The waveforms stay cached: an undo brings the clips back with the same media ranges.
    if (deleted)
        thumbnailCache.modify([&](auto& cache) {
            for (const Uuid& id : clipIDs)
                cache.erase(id);
        });
}

void TimelineViewModel::copyClips(const UuidSet& clipIDs) {
    const Project* current = project();
    // Without a project the earlier clipboard entries stay as they are.
    if (!current) return;
    clipboardEntries = clipboardEntriesFor(current->timeline, clipIDs);
}

void TimelineViewModel::cutClips(const UuidSet& clipIDs) {
    // The copy has to come first, as it looks the clips up in the timeline the delete takes them
    // from.
    copyClips(clipIDs);
    deleteClips(clipIDs);
}

void TimelineViewModel::pasteClips() {
    if (!project() || clipboardEntries.empty()) return;
    const double pasteTime = appState_->currentTime();
    std::vector<Clip> placed;
    const bool pasted =
        commit(QStringLiteral("Paste Clips"), [&](const Project& p) -> EditResult<TimelineEdit> {
            // A playhead time that is not finite is refused before the project is copied.
            if (!isFiniteTime(pasteTime)) return refuse(EditRefusal::invalidTime);
            Project edited = p;
            placed = pasteClipboardEntries(edited.timeline, clipboardEntries, pasteTime);
            // An empty clipboard was turned away above, so when nothing could be placed the
            // refusal is given as a locked track.
            if (placed.empty()) return refuse(EditRefusal::trackLocked);
            return TimelineEdit(std::move(edited), idsOf(placed));
        });
    if (!pasted) return;
    for (const Clip& clip : placed)
        loadCachesOfNewClip(clip);
}

} // namespace cutova
