/*
 * Maps the new-project choices to labels, pixel sizes, rates and finished project data.
 * `presetFromTemplate` goes from a template's numbers to choices, and `canvasFor` goes back from
 * choices to a concrete size and ratio. `blankProjectSettings` and `projectFromTemplate` both take
 * their canvas from `canvasFor`, so a change to the sizing rule there reaches blank and template
 * projects alike. No state is kept between calls.
 */
#include "start/NewProjectOptions.h"

namespace cutova {

QString label(ResolutionOption option) {
    switch (option) {
    case ResolutionOption::hd720:
        return QStringLiteral("720p");
    case ResolutionOption::hd1080:
        return QStringLiteral("1080p");
    case ResolutionOption::uhd4k:
        return QStringLiteral("4K");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new option is not handled.
    return {};
}

std::int64_t width(ResolutionOption option) {
    switch (option) {
    case ResolutionOption::hd720:
        return 1280;
    case ResolutionOption::hd1080:
        return 1920;
    case ResolutionOption::uhd4k:
        return 3840;
    }
    // Pairs with the 1080 that `height` falls back to, so an out-of-range option still gives a
    // consistent 1920x1080.
    return 1920;
}

std::int64_t height(ResolutionOption option) {
    switch (option) {
    case ResolutionOption::hd720:
        return 720;
    case ResolutionOption::hd1080:
        return 1080;
    case ResolutionOption::uhd4k:
        return 2160;
    }
    return 1080;
}

QString label(FrameRateOption option) {
    switch (option) {
    case FrameRateOption::fps24:
        return QStringLiteral("24 fps");
    case FrameRateOption::fps30:
        return QStringLiteral("30 fps");
    case FrameRateOption::fps60:
        return QStringLiteral("60 fps");
    }
    return {};
}

double frameRate(FrameRateOption option) {
    switch (option) {
    case FrameRateOption::fps24:
        return 24.0;
    case FrameRateOption::fps30:
        return 30.0;
    case FrameRateOption::fps60:
        return 60.0;
    }
    return 30.0;
}

QString label(AspectRatioOption option) {
    switch (option) {
    case AspectRatioOption::landscape:
        return QStringLiteral("16:9");
    case AspectRatioOption::portrait:
        return QStringLiteral("9:16");
    case AspectRatioOption::square:
        return QStringLiteral("1:1");
    }
    return {};
}

// `canvasFor` compares this grouping with the chosen aspect, so changing it also changes which
// templates keep their own ratio.
AspectRatioOption aspectRatioOption(CanvasRatio ratio) {
    if (ratio == CanvasRatio::r9_16) return AspectRatioOption::portrait;
    if (ratio == CanvasRatio::r1_1) return AspectRatioOption::square;
    return AspectRatioOption::landscape;
}

NewProjectChoices presetFromTemplate(const TemplateSettings& settings) {
    NewProjectChoices choices;
    // Both sides must match in this orientation: a 720x1280 template fails the first test on its
    // width and ends as 1080p.
    if (settings.width == 1280 && settings.height == 720)
        choices.resolution = ResolutionOption::hd720;
    else if (settings.width == 3840 && settings.height == 2160)
        choices.resolution = ResolutionOption::uhd4k;
    else
        choices.resolution = ResolutionOption::hd1080;
    // Rates are matched, not rounded to the nearest option: a template at 25 becomes 30, not 24.
    if (settings.frameRate == 24)
        choices.frameRate = FrameRateOption::fps24;
    else if (settings.frameRate == 60)
        choices.frameRate = FrameRateOption::fps60;
    else
        choices.frameRate = FrameRateOption::fps30;
    choices.aspectRatio = aspectRatioOption(settings.canvasRatio);
    return choices;
}

CanvasChoice canvasFor(const NewProjectChoices& choices, std::optional<CanvasRatio> templateRatio) {
    const std::int64_t base = height(choices.resolution);
    CanvasRatio ratio = CanvasRatio::original;
    // The template's ratio is kept as long as its group is still the chosen one, so an `original`
    // template left on landscape stays `original`.
    if (templateRatio && aspectRatioOption(*templateRatio) == choices.aspectRatio) {
        ratio = *templateRatio;
    } else {
        switch (choices.aspectRatio) {
        case AspectRatioOption::landscape:
            // A 9:16 template switched to landscape gets an explicit 16:9; a blank project has no
            // template ratio and stays `original`.
            ratio = templateRatio ? CanvasRatio::r16_9 : CanvasRatio::original;
            break;
        case AspectRatioOption::portrait:
            ratio = CanvasRatio::r9_16;
            break;
        case AspectRatioOption::square:
            ratio = CanvasRatio::r1_1;
            break;
        }
    }
    // `canvasSize` gives 1920x1080 for `original` whatever the base; the landscape choice is the
    // resolution's own size instead.
    if (ratio == CanvasRatio::original || ratio == CanvasRatio::r16_9)
        return {width(choices.resolution), base, ratio};
    // Portrait, square and the remaining landscape-group template ratios get here; `base` is 720,
    // 1080 or 2160.
    const CanvasSize size = canvasSize(ratio, base);
    return {size.width, size.height, ratio};
}

QString newProjectName(const QString& typed) {
    return typed.isEmpty() ? QStringLiteral("Untitled Project") : typed;
}

ProjectSettings blankProjectSettings(const NewProjectChoices& choices) {
    const CanvasChoice canvas = canvasFor(choices);
    ProjectSettings settings;
    settings.width = canvas.width;
    settings.height = canvas.height;
    settings.canvasRatio = canvas.ratio;
    settings.frameRate = frameRate(choices.frameRate);
    settings.sampleRate = 48000;
    settings.canvasBackground = CanvasBackground::darkGray;
    return settings;
}

Project projectFromTemplate(const ProjectTemplate& projectTemplate, const QString& name,
                            const NewProjectChoices& choices, const WallClock& clock) {
    // The template fills the project first and the four assignments below then override it; in the
    // other order the template's values would win.
    Project project = projectTemplate.createProject(name, clock);
    const CanvasChoice canvas = canvasFor(choices, projectTemplate.settings.canvasRatio);
    project.settings.frameRate = frameRate(choices.frameRate);
    project.settings.width = canvas.width;
    project.settings.height = canvas.height;
    project.settings.canvasRatio = canvas.ratio;
    return project;
}

} // namespace cutova
