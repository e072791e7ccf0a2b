#include "image/Filter.h"
#include "image/FilterCatalogue.h"

namespace cutova {

void FilterRegistry::registerBuiltins() {
    registerCompositingFilters(*this);
    registerBasicFilters(*this);
    registerTransitionFilters(*this);
}

} // namespace cutova
