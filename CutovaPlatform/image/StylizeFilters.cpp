// Filters that read neighbouring pixels: bloom, luminance sharpening, pixellate, CMYK halftone,
// edges, crystallize, motion blur, zoom blur and kaleidoscope. The patterns of pixellate,
// crystallize, halftone and zoom blur are anchored at their centre input (150, 150 by
// default), not at the frame's centre. Sizes are limited so that no input asks for unbounded
// work, and a non-finite input reads as its default.
#include "image/FilterCatalogue.h"
#include "image/StylizeSupport.h"

namespace cutova {

void registerStylizeFilters(FilterRegistry& registry) {
    registerBloomFilter(registry);
    registerSharpenLuminanceFilter(registry);
    registerPixellateFilter(registry);
    registerHalftoneFilter(registry);
    registerEdgesFilter(registry);
    registerCrystallizeFilter(registry);
    registerMotionBlurFilter(registry);
    registerZoomBlurFilter(registry);
    registerKaleidoscopeFilter(registry);
}

} // namespace cutova
