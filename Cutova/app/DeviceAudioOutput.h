// DeviceAudioOutput: the player's sound on the system's default output device through
// QAudioSink. On each of the player's ticks it hands the device the float stereo the player has
// rendered, as far as the device has room; its clock is what the device reports as played, so
// the picture follows what is heard. Stopping (a pause, a seek, a new rate) drops what the
// device still holds. When the device goes while in use (its server stops, it fails or it
// stalls), the clock goes on from what was played, on the scheduler's clock, and the sound is
// discarded. Main thread only.
#pragma once

#include "media/AudioOutput.h"

#include <memory>

namespace cutova {

// The default device's output, or null when the system has no output device (a server, CI), in
// which case the player keeps its NullAudioOutput.
std::unique_ptr<AudioOutput> makeDeviceAudioOutput();

} // namespace cutova
