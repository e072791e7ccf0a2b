/*
 * Changes the project's canvas ratio or background on a copy, leaving the given project as it was,
 * and refuses a value already set before any copy is made. A ratio change also rewrites the pixel
 * size.
 */
#include "timeline/CanvasSettings.h"

#include <algorithm>

namespace cutova {
namespace {

inline constexpr CanvasSize defaultCanvas{1920, 1080};

// Only the first video clip counts: when it has no size, later ones are not tried.
CanvasSize originalCanvas(const Timeline& timeline) {
    for (const Track& track : timeline.videoTracks)
        for (const Clip& clip : track.clips) {
            const MediaReference& media = clip.mediaReference;
            if (media.mediaType != MediaType::video) continue;
            if (media.width && media.height && *media.width >= 1 && *media.height >= 1)
                return {*media.width, *media.height};
            return defaultCanvas;
        }
    return defaultCanvas;
}

} // namespace

EditResult<Project> setCanvasRatio(const Project& project, CanvasRatio ratio) {
    if (project.settings.canvasRatio == ratio) return refuse(EditRefusal::unchanged);
    Project edited = project;
    ProjectSettings& settings = edited.settings;
    settings.canvasRatio = ratio;
    // The size is worked out before either side is overwritten. Going through the original ratio
    // can change the shorter side that later ratios keep: a 640x360 clip leaves 360 where 1080
    // stood.
    const CanvasSize size = ratio == CanvasRatio::original
                                ? originalCanvas(project.timeline)
                                : canvasSize(ratio, std::min(settings.width, settings.height));
    settings.width = size.width;
    settings.height = size.height;
    return edited;
}

EditResult<Project> setCanvasBackground(const Project& project, CanvasBackground background) {
    if (project.settings.canvasBackground == background) return refuse(EditRefusal::unchanged);
    Project edited = project;
    edited.settings.canvasBackground = background;
    return edited;
}

} // namespace cutova
