/*
 * Names the canvas size for display, works out its ratio and moves the settings to and from JSON.
 * The decoder's lower bound of 1 on both sides is what keeps the ratio's divisor above zero for a
 * project read from a document.
 */
#include "model/ProjectSettings.h"

namespace cutova {

QString ProjectSettings::resolutionLabel() const {
    struct Named {
        std::int64_t width;
        std::int64_t height;
        const char* label;
    };
    static constexpr Named kNamed[] = {
        {1280, 720, "720p"}, {1920, 1080, "1080p"}, {2560, 1440, "1440p"}, {3840, 2160, "4K UHD"}};
    // Both sides must match, so 1080 by 1920 misses the 1080p row and falls through to the number
    // form.
    for (const auto& named : kNamed)
        if (named.width == width && named.height == height) return QString::fromLatin1(named.label);
    return QString::number(width) + QLatin1Char('x') + QString::number(height);
}

// The casts come before the division: whole-number division would turn 1920 / 1080 into 1 instead
// of about 1.78.
double ProjectSettings::aspectRatio() const { return double(width) / double(height); }

JsonValue toJson(const ProjectSettings& settings) {
    return JsonObjectBuilder()
        .add("width", settings.width)
        .add("height", settings.height)
        .add("frameRate", settings.frameRate)
        .add("sampleRate", settings.sampleRate)
        .add("canvasRatio", settings.canvasRatio)
        .add("canvasBackground", settings.canvasBackground);
}

void fromJson(const JsonNode& node, ProjectSettings& out) {
    JsonObjectReader r(node);
    out.width = r.requiredInRange<std::int64_t>("width", 1, ProjectSettings::maxCanvasSide);
    out.height = r.requiredInRange<std::int64_t>("height", 1, ProjectSettings::maxCanvasSide);
    out.frameRate = r.requiredInRange<double>("frameRate", ProjectSettings::minFrameRate,
                                              ProjectSettings::maxFrameRate);
    out.sampleRate = r.required<std::int64_t>("sampleRate");
    out.canvasRatio = r.withDefault("canvasRatio", CanvasRatio::original);
    out.canvasBackground = r.withDefault("canvasBackground", CanvasBackground::darkGray);
}

} // namespace cutova
