// Finding the colour-match settings: the five effects a match writes are searched together
// (one tone map, a saturation factor, a white balance) for the ones whose picture of the target's
// samples has the reference's spread of L*, a* and b* (each channel's sorted values, so the whole
// distribution and not only its mean and deviation). The candidates are drawn by the effect chain
// itself, so the fit sees the very clipping and order the clip will show. One fit per match;
// any thread.
#pragma once

#include "analysis/ColorMatchLook.h"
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
    // would take highlights past 1 at the exposure step, for the offset to bring back (the
    // colour effects limit to 0…1 once, after the last of a run, but an effect of the user's
    // standing between two of them would cut there). Each value is then held to its effect's range.
    ColorMatchResult settings() const;
};

class ColorMatchFit {
  public:
    // `look`: how the clip shows its frame (its own colour effects), into which settings are
    // written.
    ColorMatchFit(const ColorStats& reference, const ColorStats& target, ColorMatchLook look = {});

    // False when a statistic is not a number: nothing can be fitted.
    bool isUsable() const { return usable_; }
    // How far the target's samples drawn with `settings` are from the reference, in L*a*b* units:
    // with the reference's samples, the mean distance of each channel's sorted values from the
    // reference's at the same ranks, summed over L*, a* and b*; with statistics made by hand, the
    // root of the summed squared differences of the three means and three deviations.
    double distance(const ColorMatchResult& settings) const;
    // The same of the clip's samples as the clip shows them now.
    double distanceNow() const;
    // The settings of least distance, a little pulled towards no change where the samples do not
    // tell (a black target says nothing about gain).
    ColorMatchResult bestSettings() const;
    // The mean a* of the target's samples drawn with `settings` less the reference's: below 0 the
    // clip is greener than the reference, above 0 more magenta.
    double tintDifference(const ColorMatchResult& settings) const;
    double tintDifferenceNow() const;

  private:
    double cost(const ColorTransform& transform) const;
    std::vector<std::array<double, 3>> drawnLab(const std::vector<Effect>& effects) const;
    double distanceOf(const std::vector<std::array<double, 3>>& colours) const;
    double tintOf(const std::vector<std::array<double, 3>>& colours) const;
    // The summed differences (or squared differences) of the channels' values at the same ranks.
    double spreadDistance(const std::vector<std::array<double, 3>>& colours, bool squared) const;

    LabMoments reference_;
    // Each channel's values of the reference at kRanks evenly spaced ranks (empty without samples).
    std::array<std::vector<double>, 3> referenceRanks_;
    std::vector<ColorStats::Sample> samples_;
    ColorMatchLook look_;
    QImage frame_; // the samples as an opaque float frame for the effect chain
    bool usable_ = true;
};

} // namespace cutova
