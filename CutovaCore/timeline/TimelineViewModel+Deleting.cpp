// TimelineViewModel: deleting one clip.
#include "timeline/TimelineViewModel.h"

#include "timeline/ClipDeleting.h"

namespace cutova {

void TimelineViewModel::deleteClip(const Uuid& clipID) {
    const bool magnet = isMagnetEnabled();
    const bool deleted =
        commit(QStringLiteral("Delete Clip"), [&](const Project& p) -> EditResult<TimelineEdit> {
            auto edited = cutova::deleteClip(p, clipID, magnet);
            if (!edited) return refuse(edited.error());
            UuidSet selection = appState_->selectedClipIDs.get();
            selection.erase(clipID);
            return TimelineEdit(std::move(edited).value(), std::move(selection));
        });
    // The waveform stays cached: an undo brings the clip back with the same media range.
    if (deleted) thumbnailCache.modify([&](auto& cache) { cache.erase(clipID); });
}

} // namespace cutova
