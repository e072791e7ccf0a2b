// Pictures someone is waiting to see: the first frame of a player's run (a seek, a step, an item's
// first picture) is marked while it is drawn, and background stills (image generator requests,
// waveform reads) do not start meanwhile, so that the picture has the cores to itself rather than
// queueing behind work nobody is looking at. A still already being made goes on; it runs at the
// background priority (ThreadPriority.h), so it takes little of the cores the picture uses.
// Any thread.
#pragma once

namespace cutova {

class AwaitedPicture {
  public:
    // Marks one picture as awaited while it lives.
    AwaitedPicture();
    ~AwaitedPicture();
    AwaitedPicture(const AwaitedPicture&) = delete;
    AwaitedPicture& operator=(const AwaitedPicture&) = delete;

    // How many pictures are being drawn for someone waiting.
    static int count();
    // Returns once no picture is awaited (at once when none is). Background threads only: it
    // may wait as long as a seek takes.
    static void waitUntilNone();
};

} // namespace cutova
