// The resolution at which the editor's preview renders, as a fraction of the canvas.
// Never stored in documents. Plain value; any thread.
#pragma once

#include "foundation/Json.h"

#include <QString>

namespace cutova {

enum class PreviewQuality { full, half, quarter };

CUTOVA_ENUM_RAW_VALUES(PreviewQuality, {PreviewQuality::full, "full"}, {PreviewQuality::half, "half"},
                       {PreviewQuality::quarter, "quarter"})

// "Full", "1/2", "1/4".
QString displayName(PreviewQuality quality);

// 1.0, 0.5, 0.25: the factor applied to the canvas size for the preview render size.
double scaleFactor(PreviewQuality quality);

} // namespace cutova
