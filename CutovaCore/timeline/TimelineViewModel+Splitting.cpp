// TimelineViewModel: splitting a clip in two.
#include "timeline/TimelineViewModel.h"

#include "timeline/ClipSplitting.h"

namespace cutova {

void TimelineViewModel::splitClip(const Uuid& clipID, double time) {
    std::optional<SplitClipParts> parts;
    // Handed the open project itself; the id is copied, since a caller's may point into it.
    const bool split =
        commit(QStringLiteral("Split Clip"), [&, id = clipID](Project&& edited) -> EditResult<Project> {
            if (!isFiniteTime(time)) return refuse(EditRefusal::invalidTime);
            parts = splitClipCore(edited.timeline.videoTracks, id, time);
            if (!parts) parts = splitClipCore(edited.timeline.audioTracks, id, time);
            if (!parts) return refuse(EditRefusal::unchanged);
            return std::move(edited);
        });
    if (!split) return;
    // Filmstrips of both parts first, then their waveforms: video clips get both, audio clips
    // waveforms, stills neither.
    const MediaType type = parts->first.mediaReference.mediaType;
    if (type == MediaType::video) {
        loadThumbnails(parts->first);
        loadThumbnails(parts->second);
    }
    if (type != MediaType::image) {
        loadWaveform(parts->first);
        loadWaveform(parts->second);
    }
}

} // namespace cutova
