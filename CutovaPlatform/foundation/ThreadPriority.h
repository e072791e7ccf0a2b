// The priority of threads that do background work (stills, waveforms), so that work someone is
// waiting for (a seek's picture, the window's painting, playback) has the cores first. Any thread.
#pragma once

namespace cutova {

// How much lower than the rest of the process background threads run: the scheduler then gives a
// thread of the process's own priority about ten times the time of a background one on a shared
// core, while a core nothing else wants still runs background work at full speed.
inline constexpr int kBackgroundNiceness = 10;
// The lowest priority a niceness gives.
inline constexpr int kLowestNiceness = 19;

// Lowers the calling thread to the background priority (once; later calls do nothing): the
// process's niceness plus kBackgroundNiceness, and where that passes kLowestNiceness (a process
// run under `nice`) the idle scheduling policy as well. The threads it starts afterwards inherit
// it. Where the system refuses, the thread keeps its own.
void runAtBackgroundPriority();

// The calling thread's niceness relative to the process's own (0 for a thread never lowered).
int currentThreadNiceness();

} // namespace cutova
