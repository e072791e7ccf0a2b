// The output format of a project: canvas size, frame rate, audio sample rate, canvas ratio and
// background. Held by value in `Project`. Plain value; any thread.
#pragma once

#include "foundation/Json.h"
#include "model/CanvasBackground.h"
#include "model/CanvasRatio.h"

#include <QString>

#include <cstdint>

namespace cutova {

struct ProjectSettings {
    // What a document may hold: sides no video format exceeds (a canvas takes its first video's
    // size), rates any player shows. Outside these a document is refused as damaged rather than
    // opened into an editor that cannot draw it.
    static constexpr std::int64_t maxCanvasSide = 65536;
    static constexpr double minFrameRate = 1;
    static constexpr double maxFrameRate = 1000;

    std::int64_t width = 1920;  // pixels
    std::int64_t height = 1080; // pixels
    double frameRate = 30;
    std::int64_t sampleRate = 48000; // hertz
    CanvasRatio canvasRatio = CanvasRatio::original;
    CanvasBackground canvasBackground = CanvasBackground::darkGray;

    // "720p", "1080p", "1440p" and "4K UHD" for those exact landscape sizes, otherwise
    // "<width>x<height>" (a 1080x1920 portrait canvas reads "1080x1920").
    QString resolutionLabel() const;

    // Width over height as doubles.
    double aspectRatio() const;

    bool operator==(const ProjectSettings&) const = default;
};

// The four numbers are required; a missing or null ratio reads `original` and a missing or null
// background `darkGray`, but an unknown raw string in either still fails.
JsonValue toJson(const ProjectSettings& settings);
void fromJson(const JsonNode& node, ProjectSettings& out);

} // namespace cutova
