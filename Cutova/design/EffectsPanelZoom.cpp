#include "design/EffectsPanelZoom.h"

#include "foundation/UserDefaults.h"

#include <algorithm>

namespace cutova {

double storedEffectsPanelZoom(const UserDefaults& defaults) {
    const QString key = QStringLiteral("effectsPanelZoom");
    if (!defaults.contains(key)) return 1.0;
    // doubleValue gives 0 for a value that is no finite number; the clamp covers it like any other.
    return std::clamp(defaults.doubleValue(key), kEffectsPanelZoomMin, kEffectsPanelZoomMax);
}

} // namespace cutova
