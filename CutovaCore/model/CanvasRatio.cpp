/*
 * Gives each canvas ratio a label and a number, and works out a canvas size from that number.
 * canvasSize gets the number from aspectRatio, keeps one side as given and passes only the
 * computed side through evenSide.
 */
#include "model/CanvasRatio.h"

#include <cmath>

namespace cutova {

QString displayName(CanvasRatio ratio) {
    switch (ratio) {
    case CanvasRatio::original: return QStringLiteral("Original");
    case CanvasRatio::r16_9: return QStringLiteral("16:9");
    case CanvasRatio::r4_3: return QStringLiteral("4:3");
    case CanvasRatio::r2_35_1: return QStringLiteral("2.35:1");
    case CanvasRatio::r2_1: return QStringLiteral("2:1");
    case CanvasRatio::r1_85_1: return QStringLiteral("1.85:1");
    case CanvasRatio::r9_16: return QStringLiteral("9:16");
    case CanvasRatio::r3_4: return QStringLiteral("3:4");
    case CanvasRatio::r1_1: return QStringLiteral("1:1");
    }
    return {};
}

std::optional<double> aspectRatio(CanvasRatio ratio) {
    switch (ratio) {
    case CanvasRatio::original: return std::nullopt;
    case CanvasRatio::r16_9: return 16.0 / 9.0;
    case CanvasRatio::r4_3: return 4.0 / 3.0;
    case CanvasRatio::r2_35_1: return 2.35;
    case CanvasRatio::r2_1: return 2.0;
    case CanvasRatio::r1_85_1: return 1.85;
    case CanvasRatio::r9_16: return 0.5625;
    case CanvasRatio::r3_4: return 0.75;
    case CanvasRatio::r1_1: return 1.0;
    }
    return std::nullopt;
}

namespace {

// Half away from zero (std::llround), then odd values go up by one.
std::int64_t evenSide(double exact) {
    std::int64_t side = std::llround(exact);
    // Testing against 0 rather than 1 also catches negative odd values, whose remainder is -1.
    if (side % 2 != 0) ++side;
    return side;
}

} // namespace

CanvasSize canvasSize(CanvasRatio ratio, std::int64_t forHeight) {
    const auto aspect = aspectRatio(ratio);
    // There is no number for `original` or for a value outside the enum; the given base is then
    // ignored.
    if (!aspect) return {1920, 1080};
    const double base = static_cast<double>(forHeight);
    // For the portrait ratios the base is the width, despite the parameter's name: r3_4 with 1080
    // gives 1080 / 0.75 = 1440, so 1080x1440. An odd base is returned odd.
    if (ratio == CanvasRatio::r9_16 || ratio == CanvasRatio::r3_4) return {forHeight, evenSide(base / *aspect)};
    return {evenSide(base * *aspect), forHeight};
}

} // namespace cutova
