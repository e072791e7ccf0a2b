// How a rebuild turns the project into what the preview builds from: the solo view of the
// timeline and the render size for the preview quality. Pure functions; any thread.
#pragma once

#include "foundation/Uuid.h"
#include "model/PreviewQuality.h"
#include "model/ProjectSettings.h"
#include "model/Timeline.h"

namespace cutova {

// A copy in which, while some tracks are soloed, every other video and audio track is muted; a
// soloed track keeps its own mute flag. Text and adjustment tracks and markers are copied as they
// are. The project itself is never soloed.
Timeline soloView(Timeline timeline, const UuidSet& soloedTrackIDs);

// The settings scaled for the preview: each side times the quality's factor, cut toward zero,
// then down to an even number, at least 2 (full keeps the canvas as it is). Everything else is
// passed unchanged.
//   1920x1080 half -> 960x540;  1080x1350 quarter -> 270x336 (337.5 -> 337 -> 336)
ProjectSettings previewRenderSize(const ProjectSettings& settings, PreviewQuality quality);

} // namespace cutova
