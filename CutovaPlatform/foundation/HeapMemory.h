// How the process's heap keeps the memory it frees, and how an idle program gives that memory
// back. The settings are made once, when the program starts, for every thread; the release is
// asked for by whatever goes idle (a paused player, the still-frame work running dry).
#pragma once

namespace cutova {

// Whether the heap settings below are in force (they are set at program start; a caller also
// links them in by naming this).
//
// Every edit copies the project and the undo history keeps what it changed, and memory the
// process has not used before is slow to touch (tens of microseconds a page on virtual
// machines): blocks up to 32 MB come from the heap instead of mappings of their own, and up to
// 256 MB of free heap top is kept for the next copies. Threads keep their own heaps: with one
// shared heap every thread's blocks came under one lock, and a 10,000-clip project took 0.9 s
// longer to paint after launch on two CPUs.
bool heapSettingsInForce();

// Gives the heap's free memory back to the system, keeping what is in use: for a program gone
// idle, whose next blocks then touch new memory once instead of the process holding it
// meanwhile: the free pages inside each thread's heap and the free top of the main thread's.
// Takes milliseconds (each heap is walked under its lock). Any thread.
void releaseFreedHeap();

// releaseFreedHeap on a worker thread, a moment (kFreedHeapDelayMs) after the last of a
// burst of calls: each call moves the release later, so work that comes in bursts (pictures
// made while the timeline scrolls) reuses its memory meanwhile. Main thread; the delay runs on
// the application's main scheduler.
void releaseFreedHeapSoon();
constexpr int kFreedHeapDelayMs = 2000;

} // namespace cutova
