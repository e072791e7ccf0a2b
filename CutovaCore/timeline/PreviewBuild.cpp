/*
 * Prepares copies of the timeline and settings for the preview. The size comes in two stages: the
 * quality's factor sets an upper bound with sides rounded down to even, then the size on screen
 * may lower it with sides rounded up. Solo works through the copy's mute flags.
 */
#include "timeline/PreviewBuild.h"

#include <algorithm>
#include <cmath>

namespace cutova {
namespace {

std::int64_t scaledSide(std::int64_t side, double factor) {
    auto scaled = std::int64_t(std::trunc(double(side) * factor));
    scaled -= scaled % 2;
    return scaled < 2 ? 2 : scaled;
}

// A side scaled by `factor`, rounded up to an even number.
std::int64_t shownSide(std::int64_t side, double factor) {
    // Without the small subtraction, a product meant to be 720 that lands a hair above it would
    // become 721 and then 722.
    auto scaled = std::int64_t(std::ceil(double(side) * factor - 1e-9));
    scaled += scaled % 2;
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

ProjectSettings previewRenderSize(const ProjectSettings& settings, PreviewQuality quality, QSize shown) {
    ProjectSettings scaled = previewRenderSize(settings, quality);
    if (shown.isEmpty() || settings.width <= 0 || settings.height <= 0) return scaled;
    const double fit =
        std::min(double(shown.width()) / double(settings.width), double(shown.height()) / double(settings.height));
    if (!(fit < scaleFactor(quality))) return scaled;
    // Rounding up can pass the quality's size: 1350 at a quarter is 336, but a fit of 0.2495 gives
    // 336.8, then 338, so the smaller is kept.
    scaled.width = std::min(scaled.width, shownSide(settings.width, fit));
    scaled.height = std::min(scaled.height, shownSide(settings.height, fit));
    return scaled;
}

} // namespace cutova
