// DeviceAudioOutput: the player's sound on the system's default output device through
// QAudioSink, pulling float stereo from the player's ring as the device asks. Its clock is what
// the device has consumed. Main thread only (the sink pulls on the main thread).
#pragma once

#include "media/AudioOutput.h"

#include <memory>

namespace cutova {

// The default device's output, or null when the system has no output device (a server, CI), in
// which case the player keeps its NullAudioOutput.
std::unique_ptr<AudioOutput> makeDeviceAudioOutput();

} // namespace cutova
