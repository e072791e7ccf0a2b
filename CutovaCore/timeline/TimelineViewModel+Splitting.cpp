// TimelineViewModel: splitting a clip in two.
#include "timeline/TimelineViewModel.h"

#include "timeline/ClipSplitting.h"

#include <cmath>

namespace cutova {

void TimelineViewModel::splitClip(const Uuid& clipID, double time) {
    std::optional<SplitClipParts> parts;
    // Handed the open project itself; the id is copied, since a caller's may point into it.
    const bool split =
        commit(QStringLiteral("Split Clip"), [&, id = clipID](Project&& edited) -> EditResult<Project> {
            if (!isFiniteTime(time)) return refuse(EditRefusal::invalidTime);
            // Neither part may be shorter than one frame of the project.
            const double rate = edited.settings.frameRate;
            const double frame = rate >= 1 && std::isfinite(rate) ? 1 / rate - 1e-6 : splitMargin;
            parts = splitClipCore(edited.timeline.videoTracks, id, time, frame);
            if (!parts) parts = splitClipCore(edited.timeline.audioTracks, id, time, frame);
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
