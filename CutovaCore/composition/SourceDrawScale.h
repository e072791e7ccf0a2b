// How small a source picture may be drawn: the factor by which the filter handler or the
// compositor scales a track's picture at a time (see VideoComposition::sourceDrawScale), so that
// a source larger than the render size is scaled down in YUV before it becomes float. Pure
// functions over the build's entries; any thread.
#pragma once

#include "rendering/CompositionRecords.h"
#include "media/VideoComposition.h"

#include <QSizeF>

#include <vector>

namespace cutova {

// Whether the effect draws the picture it is given no larger than it comes, so that the picture
// may as well arrive at the size it is fitted to: colour work, the filters that keep the pixel
// grid, opacity, position and rotation. Scale, shakes, stabilisation, zooming filters and the
// like enlarge it, and anything not known to keep it counts as enlarging.
bool keepsPictureScale(const Effect& effect);
bool keepsPictureScale(TransitionType type);

// The factor fitImage scales a picture of `size` by to fit `render` (both sides above 0), or 0.
double fitScale(QSizeF size, QSizeF render);

// The filter handler's factor at `time`: the fit into the render size when every clip effect and
// adjustment layer holding the time keeps the picture's scale, else 0.
double filterDrawScale(const InstructionSharedLists& lists, const MediaTime& time, QSizeF displayedSize,
                       QSizeF renderSize);

// The compositor's factor for `trackID` at `time` under the composition's instructions: the fit
// when the effects drawn on the track then (its clip's, or a transition's on both sides, whose
// kind must keep the scale too) and the adjustment layers holding the time all keep it, else 0.
double compositorDrawScale(const std::vector<VideoCompositionInstructionPtr>& instructions, const MediaTime& time,
                           int32_t trackID, QSizeF displayedSize, QSizeF renderSize);

} // namespace cutova
