// TransitionFilterMapper: the picture of a transition between the outgoing frame A and the
// incoming frame B at a progress from 0 to 1, one fixed recipe per TransitionType: a dissolve, a
// move of one or both frames, a blend of B over A through a generated mask, or a named
// transition filter. Every recipe shows A at progress 0 and B at progress 1. A named filter that
// is missing or yields nothing never fails the frame: the recipe falls back to a dissolve, whose
// own last resort is a cut at half-way. Stateless; any thread, several frames at once.
#pragma once

#include "image/Image.h"
#include "model/Transition.h"

namespace cutova {

struct TransitionFilterMapper {
    // The transition picture, always cropped to (0, 0, width, height). A progress above 1 or not a
    // number counts as 1, below 0 as 0; no easing.
    static Image transitionImage(const Image& a, const Image& b, TransitionType type, double progress,
                                 double width, double height);
    // White where B shows: a wedge from the centre, starting straight down and sweeping
    // counter-clockwise over the share `progress` of a full turn, on black, drawn on an 8-bit grey
    // bitmap of the whole pixels of the size. White over the frame when no bitmap can be had.
    static Image clockWipeMask(double progress, double width, double height);
    // "CIDissolveTransition" of `from` into `to` at `time`, cropped to `rect`; a cut at 0.5 when
    // the filter is missing, `to` when it yields nothing.
    static Image dissolve(const Image& from, const Image& to, double time, const ImageRect& rect);
};

} // namespace cutova
