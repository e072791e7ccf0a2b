// BlendModeMapper: one image laid over another with a track blend mode's filter, cropped to a
// rectangle. The filter form of a blend mode (the compositor blends its layers in the
// compositing kernel instead). Stateless; any thread.
#pragma once

#include "image/Image.h"
#include "model/BlendMode.h"

namespace cutova {

struct BlendModeMapper {
    // `normal` is plain source-over; other modes run their named filter on both images cropped
    // to `rect`. A filter that is missing or yields nothing degrades to source-over. The
    // result's extent never exceeds `rect`.
    static Image composite(const Image& foreground, const Image& background, BlendMode mode,
                           const ImageRect& rect);
};

} // namespace cutova
