// The choices of the new-project sheet and the projects they make: resolution, frame rate and
// aspect ratio options, their presets from a template, and the settings of a blank project or the
// adjusted project from a template. Pure functions of their arguments; any thread.
#pragma once

#include "foundation/DateTime.h"
#include "model/Project.h"
#include "model/ProjectTemplate.h"

#include <QString>

#include <cstdint>

namespace cutova {

enum class ResolutionOption { hd720, hd1080, uhd4k };
enum class FrameRateOption { fps24, fps30, fps60 };
enum class AspectRatioOption { landscape, portrait, square };

inline constexpr ResolutionOption allResolutionOptions[] = {ResolutionOption::hd720, ResolutionOption::hd1080,
                                                            ResolutionOption::uhd4k};
inline constexpr FrameRateOption allFrameRateOptions[] = {FrameRateOption::fps24, FrameRateOption::fps30,
                                                          FrameRateOption::fps60};
inline constexpr AspectRatioOption allAspectRatioOptions[] = {
    AspectRatioOption::landscape, AspectRatioOption::portrait, AspectRatioOption::square};

// "720p", "1080p", "4K"; 1280x720, 1920x1080, 3840x2160 (landscape sizes).
QString label(ResolutionOption option);
std::int64_t width(ResolutionOption option);
std::int64_t height(ResolutionOption option);
// "24 fps", "30 fps", "60 fps".
QString label(FrameRateOption option);
double frameRate(FrameRateOption option);
// "16:9", "9:16", "1:1".
QString label(AspectRatioOption option);

struct NewProjectChoices {
    ResolutionOption resolution = ResolutionOption::hd1080;
    FrameRateOption frameRate = FrameRateOption::fps30;
    AspectRatioOption aspectRatio = AspectRatioOption::landscape;
    bool operator==(const NewProjectChoices&) const = default;
};

// The three choices a template presets: 1280x720 gives 720p, 3840x2160 4K, anything else 1080p;
// exactly 24 or 60 frames per second give those, anything else 30; ratio 9:16 gives portrait,
// 1:1 square, every other ratio landscape.
NewProjectChoices presetFromTemplate(const TemplateSettings& settings);

// The aspect choice a canvas ratio falls under (the same rule as the preset above).
AspectRatioOption aspectRatioOption(CanvasRatio ratio);

// The canvas a new project gets: a landscape choice is the resolution's own size; portrait and
// square take the ratio's canvas for the resolution's height (1080p portrait is 1080x1920,
// square 1080x1080). A blank landscape project has the ratio `original`; a template keeps its
// own ratio when it falls under the chosen aspect, else takes the chosen one, and its size is
// the ratio's canvas for the resolution's height (16:9 and original: the resolution's size).
struct CanvasChoice {
    std::int64_t width = 1920;
    std::int64_t height = 1080;
    CanvasRatio ratio = CanvasRatio::original;
    bool operator==(const CanvasChoice&) const = default;
};
CanvasChoice canvasFor(const NewProjectChoices& choices,
                       std::optional<CanvasRatio> templateRatio = std::nullopt);

// The typed name, or "Untitled Project" when nothing was typed (blanks count as a name).
QString newProjectName(const QString& typed);

// Settings of a blank project: the canvas of the choices, the chosen rate, 48000 Hz, dark grey.
ProjectSettings blankProjectSettings(const NewProjectChoices& choices);

// The template's project under the name, with the chosen rate and canvas; it keeps the
// template's background, markers and texts.
Project projectFromTemplate(const ProjectTemplate& projectTemplate, const QString& name,
                            const NewProjectChoices& choices, const WallClock& clock = WallClock::system());

} // namespace cutova
