// Finding the colour-match settings: the five effects a match writes are searched together
// (one tone map, a saturation factor, a white balance) for the ones whose picture of the target's
// samples has the reference's L*a*b* statistics. The candidates are drawn by the effect chain
// itself, so the fit sees the very clipping and order the clip will show. One fit per match;
// any thread.
#pragma once

#include "analysis/ColorStats.h"

#include <QImage>

#include <array>
#include <vector>

namespace cutova {

// Means and population deviations of L*, a* and b* over some colours.
struct LabMoments {
    std::array<double, 3> mean{0, 0, 0};
    std::array<double, 3> deviation{0, 0, 0};
};
LabMoments labMoments(const std::vector<ColorStats::Sample>& colours);

// The whole correction as a photographer thinks of it; `settings()` spreads it over the effects.
struct ColorTransform {
    double gain = 1;         // y = gain·x + offset on red, green and blue
    double offset = 0;
    double saturation = 1;   // around each pixel's luma
    double temperature = 6500; // the white-balance effect's neutral

    // Exposure carries the gain and brightness the offset; only when a lifted picture is also
    // pulled down (gain above 1, offset below 0) does contrast take the part of the gain that
    // would clip highlights at the exposure step which the offset would bring back. Each value is
    // then held to its effect's range.
    ColorMatchResult settings() const;
};

class ColorMatchFit {
  public:
    ColorMatchFit(const ColorStats& reference, const ColorStats& target);

    // False when a statistic is not a number: nothing can be fitted.
    bool isUsable() const { return usable_; }
    // How far the target's samples drawn with `settings` are from the reference's statistics:
    // the squared differences of the three means and three deviations, in L*a*b* units.
    double distance(const ColorMatchResult& settings) const;
    // The settings of least distance, a little pulled towards no change where the samples do not
    // tell (a black target says nothing about gain).
    ColorMatchResult bestSettings() const;

  private:
    double cost(const ColorTransform& transform) const;

    LabMoments reference_;
    std::vector<ColorStats::Sample> samples_;
    QImage frame_; // the samples as an opaque float frame for the effect chain
    bool usable_ = true;
};

} // namespace cutova
