// The effect panels' stored zoom, "effectsPanelZoom": 1.0 when absent, and always within the
// 0.7 to 1.6 its slider sets, so a damaged settings file (0, negative, huge) never gives the
// panels zero, negative or runaway sizes. Main thread only, like the defaults it reads.
#pragma once

namespace cutova {

class UserDefaults;

inline constexpr double kEffectsPanelZoomMin = 0.7;
inline constexpr double kEffectsPanelZoomMax = 1.6;

double storedEffectsPanelZoom(const UserDefaults& defaults);

} // namespace cutova
