// TimelineViewModel: splitting at the playhead, deleting and moving several items at once.
#include "timeline/TimelineViewModel.h"

#include "timeline/ClipMoving.h"
#include "timeline/ClipRemoval.h"
#include "timeline/OverlapResolution.h"
#include "timeline/PlayheadNavigation.h"
#include "timeline/SelectionCommands.h"

#include <algorithm>
#include <cmath>

namespace cutova {

// A selected clip takes precedence: the split is tried on it alone, with no fallback to the clip
// under the playhead if it cannot be cut there.
void TimelineViewModel::splitSelectionAtPlayhead() {
    const Project* current = project();
    if (!current) return;
    // The cut lands on the frame the timecode shows, wherever between frames playback stopped.
    const double playhead = frameStartTime(appState_->currentTime(), current->settings.frameRate);
    if (const auto selected = appState_->selectedClipID()) {
        splitClip(*selected, playhead);
        return;
    }
    if (const auto underPlayhead = clipToSplitAtPlayhead(current->timeline, playhead))
        splitClip(*underPlayhead, playhead);
}

// A single id goes through deleteClip. Several ids are removed in one commit, so they form one
// edit together with the closed gaps and the changed selection.
void TimelineViewModel::deleteClips(const UuidSet& clipIDs) {
    if (clipIDs.empty()) return;
    if (clipIDs.size() == 1) {
        deleteClip(*clipIDs.begin());
        return;
    }
    const bool magnet = isMagnetEnabled();
    const bool deleted =
        commit(QStringLiteral("Delete Clips"), [&](const Project& p) -> EditResult<TimelineEdit> {
            const bool anyFound = std::any_of(clipIDs.begin(), clipIDs.end(), [&](const Uuid& id) {
                return p.timeline.findClip(id) != nullptr;
            });
            // Ids that no longer exist are tolerated as long as at least one is found; the edit is
            // refused only when none is.
            if (!anyFound) return refuse(EditRefusal::clipNotFound);
            Project edited = p;
            // Read before the removal, since the times of the deleted clips cannot be looked up
            // afterwards.
            std::vector<TimeSpan> spans = mainTrackSpans(edited.timeline, clipIDs);
            for (auto* tracks : {&edited.timeline.videoTracks, &edited.timeline.audioTracks}) {
                dropTransitionsAfter(*tracks, clipIDs);
                removeClips(*tracks, clipIDs);
            }
            // Latest first, so each close moves only what lay behind its own clip.
            std::stable_sort(spans.begin(), spans.end(),
                             [](const TimeSpan& a, const TimeSpan& b) { return a.start > b.start; });
            // Say clips at 2-4 s and 6-9 s are deleted and another starts at 10 s. Where gaps are
            // closed, the later one brings it to 7 s and the earlier one then to 5 s. In the other
            // order the second gap would already have moved to 4 s while its span still said 6.
            for (const TimeSpan& span : spans)
                closeMainTrackGap(edited.timeline, span.start, span.duration, magnet);
            // Only the deleted ids leave the selection, so other selected clips stay selected. The
            // new selection travels with the edit and takes effect only if that is accepted.
            UuidSet selection = appState_->selectedClipIDs.get();
            for (const Uuid& id : clipIDs)
                selection.erase(id);
            return TimelineEdit(std::move(edited), std::move(selection));
        });
    if (!deleted) return;
    thumbnailCache.modify([&](auto& cache) {
        for (const Uuid& id : clipIDs)
            cache.erase(id);
    });
}

// The comparison is negated so that a NaN delta also returns here, as do moves within the
// tolerance. An infinite delta passes it and is refused by the finite check inside the edit.
void TimelineViewModel::moveItems(const UuidSet& clipIDs, const UuidSet& overlayIDs, double delta) {
    if ((clipIDs.empty() && overlayIDs.empty()) || !(std::fabs(delta) > moveTolerance)) return;
    commit(QStringLiteral("Move Items"), [&](const Project& p) -> EditResult<Project> {
        if (!isFiniteTime(delta)) return refuse(EditRefusal::invalidTime);
        Project edited = p;
        if (!shiftItems(edited.timeline, clipIDs, overlayIDs, delta)) return refuse(EditRefusal::nothingToDo);
        // Overlaps are settled once everything has moved, on the copy, so clips moved together are
        // judged at their final places. Only the clip ids are passed on, not the overlays.
        resolveOverlaps(edited.timeline, clipIDs);
        return edited;
    });
}

// Unlike moveItems, this has no tolerance check up front: whether a tiny delta counts as a move is
// left to shiftItems, whose false answer refuses the edit.
void TimelineViewModel::moveClips(const UuidSet& clipIDs, double delta) {
    if (clipIDs.empty()) return;
    commit(QStringLiteral("Move Clips"), [&](const Project& p) -> EditResult<Project> {
        if (!isFiniteTime(delta)) return refuse(EditRefusal::invalidTime);
        Project edited = p;
        if (!shiftItems(edited.timeline, clipIDs, {}, delta)) return refuse(EditRefusal::nothingToDo);
        resolveOverlaps(edited.timeline, clipIDs);
        return edited;
    });
}

} // namespace cutova
