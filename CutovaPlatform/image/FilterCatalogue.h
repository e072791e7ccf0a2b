// The built-in filter families, each registering its names into a registry. Internal to the
// image layer; FilterRegistry::registerBuiltins calls them all.
#pragma once

namespace cutova {

class FilterRegistry;

// Source-over, the 21 blend-mode filters, dissolve and blend-with-mask.
void registerCompositingFilters(FilterRegistry& registry);
// Gaussian blur, colour invert, colour matrix and channel shift.
void registerBasicFilters(FilterRegistry& registry);
// Colour controls, exposure, white balance, vibrance, highlights and shadows, sepia, photo looks,
// posterize, false colour, vignette and the random generator.
void registerColorFilters(FilterRegistry& registry);
// Colour cubes, with and without a colour space.
void registerColorCubeFilters(FilterRegistry& registry);
// Bloom, sharpening, pixellate, halftone, edges, crystallize, motion and zoom blur, kaleidoscope.
void registerStylizeFilters(FilterRegistry& registry);
// Radial gradient and the page-curl, ripple, swipe and bars-swipe transitions.
void registerTransitionFilters(FilterRegistry& registry);

} // namespace cutova
