#include "timeline/PreviewBuild.h"

#include <cmath>

namespace cutova {
namespace {

std::int64_t scaledSide(std::int64_t side, double factor) {
    auto scaled = std::int64_t(std::trunc(double(side) * factor));
    scaled -= scaled % 2;
    return scaled < 2 ? 2 : scaled;
}

} // namespace

Timeline soloView(Timeline view, const UuidSet& soloedTrackIDs) {
    if (soloedTrackIDs.empty()) return view;
    for (auto* tracks : {&view.videoTracks, &view.audioTracks})
        for (Track& track : *tracks)
            if (!soloedTrackIDs.contains(track.id)) track.isMuted = true;
    return view;
}

ProjectSettings previewRenderSize(const ProjectSettings& settings, PreviewQuality quality) {
    ProjectSettings scaled = settings;
    if (quality == PreviewQuality::full) return scaled;
    const double factor = scaleFactor(quality);
    scaled.width = scaledSide(settings.width, factor);
    scaled.height = scaledSide(settings.height, factor);
    return scaled;
}

} // namespace cutova
