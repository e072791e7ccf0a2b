// What the sources of an export spend on their pictures, for the size estimate: noisy or
// detailed footage that its camera or encoder stored at a high rate re-encodes large at the same
// quality setting, which the estimate's fixed bits per pixel does not see. Main thread (the
// export and publish sheets); the media are probed through the process-wide probe cache.
#pragma once

#include "model/Timeline.h"

#include <optional>

namespace cutova {

// The average video bits per pixel of one frame over the clips of the visible video tracks that
// overlap timeline seconds [start, end), weighted by how long each plays there: a clip's stream
// bit rate ÷ (its width × height × frame rate). Stills, audio, unreadable media and media whose
// rate is unknown count not at all; none when nothing counts.
//   a 1920×1080 30 fps clip at 12.4 Mb/s → 0.2 bits per pixel
std::optional<double> sourceVideoBitsPerPixel(const Timeline& timeline, double start, double end);

} // namespace cutova
