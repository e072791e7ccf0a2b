// The caption generator's options: how timed words are grouped into caption lines and how those
// overlays look. Filled from a caption style preset and the auto-caption sheet; never encoded.
// Plain value; any thread.
#pragma once

#include "model/TextOverlayEnums.h"
#include "model/WordTiming.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace cutova {

struct CaptionGeneratorOptions {
    std::int64_t maxWordsPerLine = 7;
    double pauseThreshold = 0.5; // seconds of silence between words that start a new line
    CaptionHighlightStyle highlightStyle = CaptionHighlightStyle::none;
    CaptionHighlightColor highlightColor{1, 1, 1, 1};
    double positionY = 0.88; // normalised, as an overlay's positionY
    QString fontFamily = QStringLiteral("Helvetica Neue");
    double fontSize = 56;
    FontWeight fontWeight = FontWeight::regular;
    bool hasStroke = false;
    double strokeColorRed = 0;
    double strokeColorGreen = 0;
    double strokeColorBlue = 0;
    double strokeWidth = 3;
    TextBackgroundStyle backgroundColor = TextBackgroundStyle::rounded;
    double bgColorRed = 0;
    double bgColorGreen = 0;
    double bgColorBlue = 0;
    std::optional<double> textBoxWidth; // fraction of the frame width, as an overlay's
    double colorRed = 1;
    double colorGreen = 1;
    double colorBlue = 1;

    bool operator==(const CaptionGeneratorOptions&) const = default;
};

} // namespace cutova
