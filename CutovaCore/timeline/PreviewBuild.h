// How a rebuild turns the project into what the preview builds from: the solo view of the
// timeline and the render size for the preview quality. Pure functions; any thread.
#pragma once

#include "foundation/Uuid.h"
#include "model/PreviewQuality.h"
#include "model/ProjectSettings.h"
#include "model/Timeline.h"

#include <QSize>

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

// The same, but no larger than the canvas as the preview shows it: fitted, aspect kept, into
// `shown` (the preview's size in device pixels; empty: not shown, no limit), each side rounded up
// to an even number. The quality's size stays the upper bound, so what the preview shows is the
// same picture, drawn at the pixels it is shown at rather than at the canvas's.
//   3840x2160 full in 1280x800 -> 1280x720;  1920x1080 quarter in 1280x720 -> 480x270
ProjectSettings previewRenderSize(const ProjectSettings& settings, PreviewQuality quality, QSize shown);

} // namespace cutova
