// AudioMeterService: puts a processing tap on every audio track of a mix. Each tap carries its
// track's clip audio effects (a left and a right chain of AudioSampleProcessors per clip range).
// Stand-in: the taps run each chain over its range and measure nothing yet. Construction and
// installTap belong to the main thread; taps run on the audio render thread.
#pragma once

#include "foundation/Scheduler.h"
#include "media/AudioMix.h"
#include "media/MediaTime.h"
#include "playback/AudioSampleProcessor.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace cutova {

class AudioMeterService {
  public:
    using ProcessorList = std::vector<std::shared_ptr<AudioSampleProcessor>>;

    // The processors of one clip on a track, one list per channel. No instance may appear in two
    // lists or two chains: each keeps the running state of one channel.
    struct AudioProcessorChain {
        ProcessorList left;
        ProcessorList right;
        // The composition time the chain processes; none: the track's whole length. The ranges
        // of one track's chains do not overlap.
        std::optional<TimeRange> timeRange;
    };
    // Chains by composition track ID; a track without an entry is only measured.
    using TrackChains = std::map<int32_t, std::vector<AudioProcessorChain>>;

    explicit AudioMeterService(Scheduler& scheduler = Scheduler::main());
    AudioMeterService(const AudioMeterService&) = delete;
    AudioMeterService& operator=(const AudioMeterService&) = delete;

    // A new mix whose every track carries a tap: the tracks of `mix` keep copies of their
    // parameters (the given mix untouched, since it may be playing), and every ID of `trackIDs`
    // without parameters gets new ones. One tap per track, on its first parameters object.
    std::shared_ptr<AudioMix> installTap(const AudioMix* mix, const std::vector<int32_t>& trackIDs,
                                         const TrackChains& chains);

  private:
    Scheduler& scheduler_;
};

} // namespace cutova
