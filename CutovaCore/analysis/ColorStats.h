// The values colour matching works with: the statistics of one frame; the settings that move one
// frame's statistics towards another's (`ColorMatchService::MatchResult`) are the model's
// `ColorMatchResult` (model/ColorMatchEffects.h), so the timeline engine takes a result without
// the frame grabbing. Plain values; any thread.
#pragma once

#include "model/ColorMatchEffects.h"

#include <array>
#include <vector>

namespace cutova {

// Statistics of one frame, colour components on a 0...1 scale.
struct ColorStats {
    using Sample = std::array<float, 3>; // red, green, blue, 0...1

    double meanR = 0.5;
    double meanG = 0.5;
    double meanB = 0.5;
    double meanLuma = 0.5; // 0.299 R + 0.587 G + 0.114 B per pixel
    double stdR = 0.1;     // population standard deviations
    double stdG = 0.1;
    double stdB = 0.1;
    double stdLuma = 0.1;
    double meanSaturation = 0.5; // (max − min) / max per pixel, 0 for black
    // Means and population deviations of L*, a* and b* (LabColor.h): what matching compares.
    std::array<double, 3> meanLab{53.39, 0, 0};
    std::array<double, 3> stdLab{10, 0, 0};
    // An even sparse grid of the measured pixels, enough to tell how a correction would move the
    // statistics. Empty for statistics made by hand.
    std::vector<Sample> samples;
    // How many samples make one row of the grid (0 for statistics made by hand).
    int sampleColumns = 0;

    // What a frame that cannot be measured counts as: mid grey with a little spread.
    static ColorStats neutral() { return {}; }
    bool operator==(const ColorStats&) const = default;
};

} // namespace cutova
