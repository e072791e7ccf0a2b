// fitImage: an image scaled uniformly to fit inside a render rectangle (origin (0, 0)),
// centred, and cropped to it. Used by the composition's filter handler and the compositor alike.
// Pure; any thread.
#pragma once

#include "image/Image.h"

namespace cutova {

// The image moved so that its extent starts at (0, 0), scaled by the rectangle's height over the
// image's when its width-to-height ratio is not greater than the rectangle's (then moved right
// to centre it), else by the widths (then moved up), and cropped to the rectangle. An enlarged
// image keeps its edge pixels' colour out to its edges. An empty or infinite image, or a side of
// either that is not greater than 0, gives the empty image.
Image fitImage(const Image& image, const ImageRect& rect);

} // namespace cutova
