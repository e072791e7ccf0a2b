// CIE L*a*b* (1976) of the display's colours: sRGB values on a 0...1 scale, D65 white. Colour
// matching measures and compares frames in it because equal steps in it look about equally
// large, where equal steps of red, green and blue do not. Pure functions; any thread.
//   labFromRGB(1, 1, 1) ≈ {100, 0, 0};  labFromRGB(0.5, 0.5, 0.5) ≈ {53.4, 0, 0}
#pragma once

#include <array>

namespace cutova {

using LabColor = std::array<double, 3>; // L* 0...100, a* green − / red +, b* blue − / yellow +

LabColor labFromRGB(double r, double g, double b);
// The sRGB values of a colour; one outside the display's range comes back outside 0...1.
std::array<double, 3> rgbFromLab(const LabColor& lab);
// The CIE 1976 difference of two colours: about 2.3 is the smallest a person notices.
double labDifference(const LabColor& a, const LabColor& b);

} // namespace cutova
