/*
 * Fills the registry by passing it to the family functions in turn, from compositing to
 * transitions.
 */
#include "image/Filter.h"
#include "image/FilterCatalogue.h"

namespace cutova {

void FilterRegistry::registerBuiltins() {
    registerCompositingFilters(*this);
    registerBasicFilters(*this);
    registerColorFilters(*this);
    registerColorCubeFilters(*this);
    registerStylizeFilters(*this);
    registerTransitionFilters(*this);
}

} // namespace cutova
