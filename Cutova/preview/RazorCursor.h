// The razor tool's pointer: white scissors with a soft dark shadow, the hot spot at the centre
// of the picture (margins included) so the blades' middle sits on the pointer. One cursor for the
// process, built on first use. Main thread only (the first use is guarded all the same).
#pragma once

#include <QCursor>

namespace cutova {

const QCursor& razorCursor();
// How many times the cursor was built (once, after the first use).
int razorCursorBuildCount();

} // namespace cutova
