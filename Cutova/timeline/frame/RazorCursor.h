// The razor tool's one pointer cursor: the "scissors" symbol at 18 px, white with a dark shadow,
// its hot spot at the picture's centre. Built on first use and kept; main thread only.
#pragma once

#include <QCursor>

namespace cutova {

const QCursor& razorCursor();

} // namespace cutova
