// The playhead position of the open project, in timeline seconds, as an observable of its own so
// that the many writes during playback reach only the views drawing from it, never every observer
// of the app state. Owned by `AppState` for its whole life; main thread only.
//
// The clock stores what it is given: no clamping, no frame quantising, no equality check; every
// write notifies. Writers that need a floor at 0 (the engine's seeks) clamp themselves. Writing
// allocates nothing, since it happens once per frame while playing.
#pragma once

#include "foundation/Published.h"

namespace cutova {

class PlayheadClock {
  public:
    PlayheadClock() = default;
    PlayheadClock(const PlayheadClock&) = delete;
    PlayheadClock& operator=(const PlayheadClock&) = delete;

    Published<double> time{0.0};
};

} // namespace cutova
